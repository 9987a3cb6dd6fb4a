// A module's own functions, told apart from a host's replacements (see
// core/own.h): a module notes what it bound as its load ends, and may offer
// C entries through which a sibling's binding runs its C++ directly.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "core/own.h"
#include "core/py/bridge.h"

namespace core::py {

// A C entry: a new reference, or nullptr with the host's error set.
using HostEntry = PyObject* (*)(PyObject*);

// Whether a module-level value is a function of the module's: a bound C
// function, or one wrapped by on_deep_call (a callable object, not a class).
inline bool is_function_value(PyObject* value) {
  if (PyCFunction_Check(value)) return true;
  return PyCallable_Check(value) && !PyType_Check(value) && !PyModule_Check(value);
}

// Notes every function bound on m so far as m's own. Each keeps a reference
// for the life of the process, so that no other object can take its address.
inline void note_own_functions(const pyb::module_& m) {
  const std::string module = pyb::str(m.attr("__name__"));
  PyObject* dict = PyModule_GetDict(m.ptr());
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!is_function_value(value) || !PyUnicode_Check(key)) continue;
    Py_INCREF(value);
    core::own::note(module, pyb::str(key).cast<std::string>(), value);
  }
}

// Whether fn, found on a module under `name`, is what `module` bound there.
inline bool is_own_function(pyb::handle fn, std::string_view module, std::string_view name) {
  return core::own::is(module, name, fn.ptr());
}

// f() inside a C entry: host errors pass as they are, core errors as the
// host exceptions the bridge maps them to, and the entry answers `failed`.
template <class R, class F>
R guarded_entry(R failed, F&& f) noexcept {
  try {
    return f();
  } catch (pyb::error_already_set& e) {
    e.restore();
  } catch (...) {
    set_error_from_current_exception();
  }
  return failed;
}

// f(), a core error raised from it coming out as the host exception it maps
// to (an error_already_set); a host error passes as it is.
template <class F>
decltype(auto) host_errors(F&& f) {
  try {
    return f();
  } catch (pyb::error_already_set&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    throw pyb::error_already_set();
  }
}

// The C entry of F (a function of one host value).
template <auto F>
PyObject* host_entry(PyObject* arg) noexcept {
  return guarded_entry<PyObject*>(nullptr, [&] { return pyb::object(F(pyb::handle(arg))).release().ptr(); });
}

// Offers F as module.name's C entry.
template <auto F>
void offer_entry(std::string_view module, std::string_view name) {
  core::own::offer(module, name, reinterpret_cast<core::own::Entry>(&host_entry<F>));
}

// fn(arg) for fn found on `module` under `name`: through the module's C
// entry while fn is still its own and it offers one, else a host call.
inline pyb::object call_own(pyb::handle fn, std::string_view module, std::string_view name, pyb::handle arg) {
  if (is_own_function(fn, module, name)) {
    if (core::own::Entry entry = core::own::entry(module, name)) {
      PyObject* out = reinterpret_cast<HostEntry>(entry)(arg.ptr());
      if (!out) throw pyb::error_already_set();
      return pyb::reinterpret_steal<pyb::object>(out);
    }
  }
  return fn(arg);
}

}  // namespace core::py
