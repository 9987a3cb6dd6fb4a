// Small readings and makings of host values that any binding may use: text
// tests, the host's str() and repr() as keys, lenient numbers, lists of
// texts, shallow copies, attributes with a fallback, the error in flight, methods of plain
// classes, a lock held and a with-statement scope.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/text.h"

namespace core::py {

// v is a str equal to `want`.
inline bool is_text(pybind11::handle v, std::string_view want) {
  return v && PyUnicode_Check(v.ptr()) && utf8(v) == want;
}

// v is a str that begins with `prefix`.
inline bool begins_with(pybind11::handle v, std::string_view prefix) {
  if (!v || !PyUnicode_Check(v.ptr())) return false;
  pybind11::str head = str_of(prefix);
  const Py_ssize_t hit = PyUnicode_Tailmatch(v.ptr(), head.ptr(), 0, PY_SSIZE_T_MAX, -1);
  if (hit < 0) throw pybind11::error_already_set();
  return hit == 1;
}

// The host's str() text of a value; a null handle shows as None.
inline std::string str_text(pybind11::handle v) {
  if (!v) return "None";
  return PyUnicode_Check(v.ptr()) ? utf8(v) : utf8(pybind11::str(v));
}

// A stable key for an id: ids compare as the host's dict compares the str,
// None and int ids records carry.
inline std::string id_key(pybind11::handle id) {
  if (!id || id.is_none()) return "n";
  if (PyUnicode_Check(id.ptr())) return "s" + utf8(id);
  return "r" + utf8(pybind11::repr(id));
}

// A field of a map or an attribute object (field_of); a missing or None
// field is a null handle.
inline pybind11::object present_field(pybind11::handle record, const char* name) {
  pybind11::object v = field_of(record, name);
  return v.is_none() ? pybind11::object() : v;
}

// getattr(obj, name, fallback), the fallback made only when it is needed.
inline pybind11::object attr_or(pybind11::handle obj, const char* name, pybind11::object fallback) {
  return pybind11::hasattr(obj, name) ? pybind11::object(obj.attr(name)) : std::move(fallback);
}

// A text as a str (strict UTF-8), or None when there is none.
inline pybind11::object str_or_none(const std::optional<std::string>& s) {
  return s ? pybind11::object(pybind11::str(*s)) : pybind11::object(pybind11::none());
}
inline pybind11::object str_or_none(const std::string* s) {
  return s ? pybind11::object(pybind11::str(*s)) : pybind11::object(pybind11::none());
}
// The same with lone surrogates passing, as str_of makes a str.
inline pybind11::object str_of_or_none(const std::optional<std::string>& s) {
  return s ? pybind11::object(str_of(*s)) : pybind11::object(pybind11::none());
}

// A new dict with a mapping's items (a falsy value gives an empty one).
inline pybind11::dict items_copy(pybind11::handle mapping) {
  pybind11::dict out;
  if (truthy(mapping))
    for (auto item : pybind11::reinterpret_borrow<pybind11::dict>(mapping)) out[item.first] = item.second;
  return out;
}

// dict(v) for a dict, else v itself.
inline pybind11::object dict_copy_or_same(pybind11::handle v) {
  if (!PyDict_Check(v.ptr())) return pybind11::reinterpret_borrow<pybind11::object>(v);
  PyObject* copy = PyDict_Copy(v.ptr());
  if (!copy) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(copy);
}

// A value read as an integer the way int() would take it from a line
// argument: ints as they are, booleans 0/1, finite reals truncated, text
// through the host's int(); nothing for anything else or past 64 bits.
inline std::optional<std::int64_t> int_like(pybind11::handle v) {
  if (PyBool_Check(v.ptr())) return v.ptr() == Py_True ? 1 : 0;
  int overflow = 0;
  if (PyLong_Check(v.ptr())) {
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow == 0) return n;
  } else if (PyFloat_Check(v.ptr())) {
    const double d = PyFloat_AS_DOUBLE(v.ptr());
    if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<std::int64_t>(std::trunc(d));
  } else if (PyUnicode_Check(v.ptr())) {
    auto n = pybind11::reinterpret_steal<pybind11::object>(PyLong_FromUnicodeObject(v.ptr(), 10));
    if (!n) {
      PyErr_Clear();
      return std::nullopt;
    }
    const long long value = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow == 0) return value;
  }
  return std::nullopt;
}

// A count: an integer, or a finite number cut to one; anything else (None
// and booleans included) and a count past 64 bits is 0.
inline std::int64_t count_of(pybind11::handle v) {
  if (v.is_none() || PyBool_Check(v.ptr())) return 0;
  if (PyFloat_Check(v.ptr())) {
    const double d = PyFloat_AS_DOUBLE(v.ptr());
    return std::isfinite(d) && std::fabs(d) < 9.0e18 ? static_cast<std::int64_t>(d) : 0;
  }
  if (!PyLong_Check(v.ptr())) return 0;
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (x == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
  return overflow ? 0 : x;
}

// (v or "").strip() as text: the host's AttributeError for a non-empty
// value that is no str.
inline std::string stripped_or_empty(pybind11::handle v) {
  if (!truthy(v)) return "";
  if (!PyUnicode_Check(v.ptr())) {
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute 'strip'", Py_TYPE(v.ptr())->tp_name);
    throw pybind11::error_already_set();
  }
  return std::string(core::text::strip(utf8(v)));
}

// The host's error in flight is an ordinary one (no KeyboardInterrupt or
// SystemExit).
inline bool ordinary_error(const pybind11::error_already_set& e) { return e.matches(PyExc_Exception); }

// The class name of the host's error in flight.
inline std::string error_type_name(const pybind11::error_already_set& e) {
  return utf8(pybind11::reinterpret_borrow<pybind11::object>(e.type()).attr("__name__"));
}

// A set of the texts of a table.
template <class Items>
pybind11::set str_set(const Items& items) {
  pybind11::set out;
  for (std::string_view item : items) out.add(str_of(item));
  return out;
}

// One of the host's `re` flags by name.
inline int re_flag(const char* name) { return pybind11::module_::import("re").attr(name).cast<int>(); }

// A method of a plain host class, under its Python name.
template <typename F, typename... Extra>
void define_method(pybind11::object& cls, const char* name, F&& f, const char* doc, const Extra&... extra) {
  cls.attr(name) = pybind11::cpp_function(std::forward<F>(f), pybind11::name(name), pybind11::is_method(cls), doc,
                                          extra...);
}

// A method whose function also takes the module its sibling functions are
// looked up on: f(m, self, args...).
template <class R, class... A, class... Extra>
void define_module_method(pybind11::object& cls, const char* name, pybind11::module_ m,
                          R (*f)(pybind11::module_, const pybind11::object&, A...), const char* doc,
                          const Extra&... extra) {
  define_method(
      cls, name,
      [m = std::move(m), f](const pybind11::object& self, A... a) -> R { return f(m, self, std::forward<A>(a)...); },
      doc, extra...);
}

// Runs f with a host lock held (acquire and release by name), released on
// every path.
template <typename F>
void with_lock(const pybind11::object& lock, F&& f) {
  lock.attr("acquire")();
  try {
    f();
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
}

// f(entered) inside a context manager's scope, left on every path as a with
// statement leaves it (an error passes on after __exit__ saw it).
template <typename F>
pybind11::object within(const pybind11::object& manager, F&& f) {
  pybind11::object kind = pybind11::type::of(manager);
  pybind11::object exit = kind.attr("__exit__");
  pybind11::object entered = kind.attr("__enter__")(manager);
  pybind11::object out;
  try {
    out = f(entered);
  } catch (pybind11::error_already_set& e) {
    // An error raised from C++ carries no traceback: None, not a null handle,
    // so the exit call itself does not fail and hide the error.
    const auto or_none = [](const pybind11::object& o) -> pybind11::object { return o ? o : pybind11::none(); };
    exit(manager, or_none(e.type()), or_none(e.value()), or_none(e.trace()));
    throw;
  } catch (...) {
    exit(manager, pybind11::none(), pybind11::none(), pybind11::none());
    throw;
  }
  exit(manager, pybind11::none(), pybind11::none(), pybind11::none());
  return out;
}

// A new list of one new str per text.
inline pybind11::list str_list(const std::vector<std::string>& texts) {
  pybind11::list out(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), str_of(texts[i]).release().ptr());
  return out;
}

}  // namespace core::py
