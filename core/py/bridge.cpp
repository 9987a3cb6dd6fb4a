#include "core/py/bridge.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/args.h"

namespace core::py {

namespace {
// The key table of the innermost live SharedKeys of this thread.
thread_local std::unordered_map<std::string, PyObject*>* shared_keys = nullptr;
constexpr std::size_t kSharedKeyMax = 32;  // longer keys (ids) rarely repeat

// A new str of UTF-8 text. The lone surrogates of file names (see
// text::fsdecode) pass, so such a name reaches the host as os.fsdecode gives it.
PyObject* new_str(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  if (!o) throw pyb::error_already_set();
  return o;
}

PyObject* dict_key(const std::string& key) {
  if (shared_keys && key.size() <= kSharedKeyMax) {
    auto it = shared_keys->find(key);
    if (it != shared_keys->end()) {
      Py_INCREF(it->second);
      return it->second;
    }
  }
  PyObject* k = new_str(key);
  if (shared_keys && key.size() <= kSharedKeyMax) {
    Py_INCREF(k);
    shared_keys->emplace(key, k);
  }
  return k;
}
}  // namespace

SharedKeys::SharedKeys() : owner_(shared_keys == nullptr) {
  if (owner_) shared_keys = new std::unordered_map<std::string, PyObject*>();
}

SharedKeys::~SharedKeys() {
  if (!owner_) return;
  for (auto& kv : *shared_keys) Py_DECREF(kv.second);
  delete shared_keys;
  shared_keys = nullptr;
}

pyb::str str_of(std::string_view text) { return pyb::reinterpret_steal<pyb::str>(new_str(text)); }

pyb::object to_python(const Json& v) {
  DepthGuard guard;
  switch (v.type()) {
    case Json::value_t::null: return pyb::none();
    case Json::value_t::boolean: return pyb::bool_(v.get<bool>());
    case Json::value_t::number_integer: return pyb::int_(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return pyb::int_(v.get<std::uint64_t>());
    case Json::value_t::number_float: return pyb::float_(v.get<double>());
    case Json::value_t::string: {
      return pyb::reinterpret_steal<pyb::object>(new_str(v.get_ref<const std::string&>()));
    }
    case Json::value_t::array: {
      pyb::list out(v.size());
      std::size_t i = 0;
      for (const auto& x : v) PyList_SET_ITEM(out.ptr(), i++, to_python(x).release().ptr());
      return out;
    }
    case Json::value_t::object: break;
    default: throw TypeError("value cannot be converted to Python");
  }
  if (is_big_int(v)) {
    PyObject* n = PyLong_FromString(big_int_text(v).c_str(), nullptr, 10);
    if (!n) throw pyb::error_already_set();
    return pyb::reinterpret_steal<pyb::object>(n);
  }
  if (is_tuple(v)) {
    const Json& items = tagged_items(v);
    pyb::tuple out(items.size());
    std::size_t i = 0;
    for (const auto& x : items) PyTuple_SET_ITEM(out.ptr(), i++, to_python(x).release().ptr());
    return out;
  }
  if (is_set(v)) {
    pyb::set out;
    for (const auto& x : tagged_items(v)) out.add(to_python(x));
    return out;
  }
  pyb::dict out;
  for (const auto& kv : v.items()) {
    auto key = pyb::reinterpret_steal<pyb::object>(dict_key(kv.key()));
    out[key] = to_python(kv.value());
  }
  return out;
}

namespace {
Json int_of(pyb::handle obj, bool exact_big_ints) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
  if (!overflow) {
    if (v == -1 && PyErr_Occurred()) throw pyb::error_already_set();
    return Json(static_cast<std::int64_t>(v));
  }
  if (overflow > 0) {
    const unsigned long long u = PyLong_AsUnsignedLongLong(obj.ptr());
    if (!PyErr_Occurred()) return Json(static_cast<std::uint64_t>(u));
    PyErr_Clear();
  }
  if (exact_big_ints) {
    // The digits of the int value itself (a subclass may override __str__).
    PyObject* exact = PyNumber_Long(obj.ptr());
    if (!exact) throw pyb::error_already_set();
    return make_big_int(pyb::str(pyb::reinterpret_steal<pyb::object>(exact)).cast<std::string>());
  }
  throw OverflowError("integer " + pyb::str(obj).cast<std::string>() + " does not fit in 64 bits");
}
}  // namespace

Json from_python(pyb::handle obj, bool exact_big_ints) {
  DepthGuard guard;
  PyObject* o = obj.ptr();
  if (o == Py_None) return Json(nullptr);
  if (PyBool_Check(o)) return Json(o == Py_True);
  if (PyLong_Check(o)) return int_of(obj, exact_big_ints);
  if (PyFloat_Check(o)) return Json(PyFloat_AS_DOUBLE(o));
  if (PyUnicode_Check(o)) return Json(utf8(obj));
  if (PyList_Check(o)) {
    Json out = Json::array();
    const Py_ssize_t n = PyList_GET_SIZE(o);
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(from_python(PyList_GET_ITEM(o, i), exact_big_ints));
    return out;
  }
  if (PyTuple_Check(o)) {
    Json items = Json::array();
    const Py_ssize_t n = PyTuple_GET_SIZE(o);
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(from_python(PyTuple_GET_ITEM(o, i), exact_big_ints));
    return make_tuple(std::move(items));
  }
  if (PyAnySet_Check(o)) {
    Json items = Json::array();
    for (auto x : obj) items.push_back(from_python(x, exact_big_ints));
    return make_set(std::move(items));
  }
  if (PyDict_Check(o)) {
    // Keys of a dict are unique: append without ordered_json's linear key search.
    Json out = Json::object();
    auto& pairs = static_cast<std::vector<Json::object_t::value_type>&>(out.get_ref<Json::object_t&>());
    pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &k, &v)) {
      if (!PyUnicode_Check(k))
        throw TypeError("keys must be str, not " + std::string(Py_TYPE(k)->tp_name));
      pairs.emplace_back(utf8(k), from_python(v, exact_big_ints));
    }
    return out;
  }
  throw TypeError("cannot convert a value of type " + std::string(Py_TYPE(o)->tp_name));
}

pyb::str fs_str(const std::string& bytes) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!o) throw pyb::error_already_set();
  return pyb::reinterpret_steal<pyb::str>(o);
}

void register_errors() {
  pyb::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const UnicodeDecodeError& e) {
      // The host's own decoder states the position and the reason.
      PyObject* ok = PyUnicode_DecodeUTF8(e.object.data(), static_cast<Py_ssize_t>(e.object.size()), "strict");
      if (ok) {
        Py_DECREF(ok);
        PyErr_SetString(PyExc_ValueError, e.what());
      }
    } catch (const ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const KeyError& e) {
      PyErr_SetObject(PyExc_KeyError, pyb::str(e.what()).ptr());
    } catch (const IndexError& e) {
      PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const RecursionError& e) {
      PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const AssertionError& e) {
      PyErr_SetString(PyExc_AssertionError, e.what());
    } catch (const OverflowError& e) {
      PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const NotImplementedError& e) {
      PyErr_SetString(PyExc_NotImplementedError, e.what());
    } catch (const OSError& e) {
      // OSError(errno, strerror, filename) picks the subclass (FileNotFoundError ...);
      // the file name is the host's str of the path's bytes.
      pyb::tuple args = e.filename.empty()
                            ? pyb::make_tuple(e.err, std::string(std::strerror(e.err)))
                            : pyb::make_tuple(e.err, std::string(std::strerror(e.err)), fs_str(e.filename));
      PyErr_SetObject(PyExc_OSError, args.ptr());
    } catch (const RuntimeError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
}

void set_error_from_current_exception() {
  std::exception_ptr last = std::current_exception();
  for (auto& translate : pyb::detail::get_internals().registered_exception_translators) {
    try {
      translate(last);
      return;
    } catch (...) {
      last = std::current_exception();
    }
  }
  PyErr_SetString(PyExc_SystemError, "an unknown C++ error reached the host");
}

namespace {
// An OSError or ValueError says what went wrong in its message alone; any
// other failure is named by its type too ("KeyError: 'path'").
pyb::str failure_text(pyb::handle exc) {
  pyb::str message = pyb::str(exc);
  const bool plain = PyErr_GivenExceptionMatches(exc.ptr(), PyExc_OSError) ||
                     PyErr_GivenExceptionMatches(exc.ptr(), PyExc_ValueError);
  const pyb::object name = pyb::type::handle_of(exc).attr("__name__");
  if (pyb::len(message) == 0) return pyb::str(name);
  if (!plain) message = pyb::str("{}: {}").format(name, message);
  return pyb::str(" ").attr("join")(message.attr("splitlines")());
}
}  // namespace

void run_command_line(const std::function<void()>& body) {
  // Called through the host, so a C++ error arrives translated like any other.
  pyb::cpp_function call([&body] { body(); });
  try {
    call();
  } catch (pyb::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    pyb::module_ sys = pyb::module_::import("sys");
    pyb::object err = sys.attr("stderr");
    err.attr("write")(pyb::str("error: {}\n").format(failure_text(e.value())));
    err.attr("flush")();
    sys.attr("exit")(1);
  }
}

pyb::object compile_pattern(const std::string& pattern, int flags) {
  return pyb::module_::import("re").attr("compile")(pattern, flags);
}

}  // namespace core::py
