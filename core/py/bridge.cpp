#include "core/py/bridge.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "core/depth.h"
#include "core/errors.h"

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
// A str as UTF-8; lone surrogates (file names the host decoded with
// surrogate escapes) are kept in the form to_python reads back.
std::string utf8_of(pyb::handle s) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return std::string(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  auto b = pyb::reinterpret_steal<pyb::object>(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass"));
  if (!b) throw pyb::error_already_set();
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

Json int_of(pyb::handle obj) {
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
  throw OverflowError("integer " + pyb::str(obj).cast<std::string>() + " does not fit in 64 bits");
}
}  // namespace

Json from_python(pyb::handle obj) {
  DepthGuard guard;
  PyObject* o = obj.ptr();
  if (o == Py_None) return Json(nullptr);
  if (PyBool_Check(o)) return Json(o == Py_True);
  if (PyLong_Check(o)) return int_of(obj);
  if (PyFloat_Check(o)) return Json(PyFloat_AS_DOUBLE(o));
  if (PyUnicode_Check(o)) return Json(utf8_of(obj));
  if (PyList_Check(o)) {
    Json out = Json::array();
    const Py_ssize_t n = PyList_GET_SIZE(o);
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(from_python(PyList_GET_ITEM(o, i)));
    return out;
  }
  if (PyTuple_Check(o)) {
    Json items = Json::array();
    const Py_ssize_t n = PyTuple_GET_SIZE(o);
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(from_python(PyTuple_GET_ITEM(o, i)));
    return make_tuple(std::move(items));
  }
  if (PyAnySet_Check(o)) {
    Json items = Json::array();
    for (auto x : obj) items.push_back(from_python(x));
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
      pairs.emplace_back(utf8_of(k), from_python(v));
    }
    return out;
  }
  throw TypeError("cannot convert a value of type " + std::string(Py_TYPE(o)->tp_name));
}

namespace {
bool mergeable(pyb::handle target, const Json& v) {
  if (PyDict_Check(target.ptr())) return v.is_object() && !is_tuple(v) && !is_set(v);
  if (PyList_Check(target.ptr())) return v.is_array();
  return false;
}

void update_list(pyb::handle target, const Json& value) {
  PyObject* lst = target.ptr();
  const Py_ssize_t have = PyList_GET_SIZE(lst);
  const Py_ssize_t want = static_cast<Py_ssize_t>(value.size());
  const Py_ssize_t common = have < want ? have : want;
  for (Py_ssize_t i = 0; i < common; ++i) {
    PyObject* cur = PyList_GET_ITEM(lst, i);
    const Json& v = value[static_cast<std::size_t>(i)];
    if (mergeable(cur, v)) {
      update_in_place(cur, v);
    } else {
      PyObject* nv = to_python(v).release().ptr();
      PyList_SET_ITEM(lst, i, nv);
      Py_DECREF(cur);
    }
  }
  if (want < have) {
    if (PyList_SetSlice(lst, want, have, nullptr) != 0) throw pyb::error_already_set();
  }
  for (Py_ssize_t i = have; i < want; ++i) {
    if (PyList_Append(lst, to_python(value[static_cast<std::size_t>(i)]).ptr()) != 0)
      throw pyb::error_already_set();
  }
}

void update_dict(pyb::handle target, const Json& value) {
  PyObject* d = target.ptr();
  std::vector<pyb::object> drop;
  for (auto kv : pyb::reinterpret_borrow<pyb::dict>(target))
    if (!PyUnicode_Check(kv.first.ptr()) || !value.contains(utf8_of(kv.first)))
      drop.push_back(pyb::reinterpret_borrow<pyb::object>(kv.first));
  for (auto& k : drop)
    if (PyDict_DelItem(d, k.ptr()) != 0) throw pyb::error_already_set();
  std::vector<pyb::str> keys;
  keys.reserve(value.size());
  for (const auto& kv : value.items()) {
    keys.push_back(pyb::reinterpret_steal<pyb::str>(new_str(kv.key())));
    PyObject* cur = PyDict_GetItemWithError(d, keys.back().ptr());
    if (!cur && PyErr_Occurred()) throw pyb::error_already_set();
    if (cur && mergeable(cur, kv.value())) {
      update_in_place(cur, kv.value());
    } else if (PyDict_SetItem(d, keys.back().ptr(), to_python(kv.value()).ptr()) != 0) {
      throw pyb::error_already_set();
    }
  }
  // A new key that belongs before existing ones: re-insert in the value's
  // order, keeping the value objects.
  Py_ssize_t pos = 0, i = 0;
  PyObject *k, *v;
  bool same = true;
  while (same && PyDict_Next(d, &pos, &k, &v)) same = PyUnicode_Compare(k, keys[i++].ptr()) == 0;
  if (same) return;
  std::vector<pyb::object> vals;
  vals.reserve(keys.size());
  for (auto& key : keys) vals.push_back(pyb::reinterpret_borrow<pyb::object>(PyDict_GetItem(d, key.ptr())));
  PyDict_Clear(d);
  for (std::size_t j = 0; j < keys.size(); ++j)
    if (PyDict_SetItem(d, keys[j].ptr(), vals[j].ptr()) != 0) throw pyb::error_already_set();
}
}  // namespace

void update_in_place(pyb::handle target, const Json& value) {
  DepthGuard guard;
  if (PyDict_Check(target.ptr()) && value.is_object() && !is_tuple(value) && !is_set(value))
    return update_dict(target, value);
  if (PyList_Check(target.ptr()) && value.is_array()) return update_list(target, value);
  throw TypeError("in-place update needs a dict or list of the same kind as the value");
}

namespace {
pyb::object fs_str(const std::string& bytes) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!o) throw pyb::error_already_set();
  return pyb::reinterpret_steal<pyb::object>(o);
}
}  // namespace

void register_errors() {
  pyb::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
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
