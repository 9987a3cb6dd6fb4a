// The Python bridge: JSON values <-> Python values, and the mapping of core
// errors onto host exceptions.
// Compiled into each extension module (it needs the interpreter); the rest of
// the core stays free of Python.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/packed.h"

namespace core::py {

namespace pyb = pybind11;

class HeldStrs;  // strings.h

// Objects -> dict (order kept), arrays -> list, tuples -> tuple, sets -> set;
// a packed value (core/packed.h) as the value it holds, read off its tape.
pyb::object to_python(const Json& v);
// One row of packed rows, as to_python makes its value.
pyb::object row_to_python(const RowsView::Row& row);
// While one is alive on a thread, to_python gives equal texts of up to 128
// bytes (dict keys and values alike: keys, kinds, names, paths, ids) one
// shared str object, and equal mid-sized ints one int (values the host
// cannot tell apart), and makes the dicts of a key order that recurs with a
// shared key table (core/py/layout.h; plain dicts to every caller): a large
// document then costs far less memory and time. Scopes nest (the outermost
// one owns the table, which holds its objects until it ends). Create and
// destroy it with the GIL held.
class SharedKeys {
 public:
  // Which texts are shared: those of up to 128 bytes, or ASCII texts of any
  // length too (for a document whose long ids recur).
  enum class Texts { kShort, kAsciiAnyLength };
  explicit SharedKeys(Texts texts = Texts::kShort);
  // The same, where a text `held` holds (of any length) is that str while
  // this scope lives (held outlives it).
  explicit SharedKeys(const HeldStrs& held, Texts texts = Texts::kShort);
  ~SharedKeys();
  SharedKeys(const SharedKeys&) = delete;
  SharedKeys& operator=(const SharedKeys&) = delete;

 private:
  bool owner_;
  bool sets_held_ = false;
  const HeldStrs* held_before_ = nullptr;
};

// A str of UTF-8 text, as to_python makes it (lone surrogates pass).
pyb::str str_of(std::string_view text);
// The same, shared with to_python's texts while a SharedKeys scope lives.
pyb::str shared_str(std::string_view text);
// The same as a new reference, for C API callers.
PyObject* shared_text(std::string_view text);

// A str of file-system bytes, as os.fsdecode gives it.
pyb::str fs_str(const std::string& bytes);

// The reverse. Keys must be str; ints must fit in 64 bits (else OverflowError)
// unless exact_big_ints, which carries a larger one as a big-int value (see
// core/json.h); other types raise TypeError.
Json from_python(pyb::handle obj, bool exact_big_ints);
inline Json from_python(pyb::handle obj) { return from_python(obj, false); }

// Registers the translation of core errors into host exceptions (once per
// module; harmless when repeated).
void register_errors();
// Sets the host error for the exception in flight, through the registered
// translators (as a pybind11 entry point would); for module exec slots and
// other C entry points. Call it inside a catch block.
void set_error_from_current_exception();

// Runs a command line's body. A failure the host sees as an Exception (the
// core's errors included) becomes one line "error: <message>" on stderr and
// exit status 1; SystemExit (argparse's usage errors) and KeyboardInterrupt
// pass unchanged.
void run_command_line(const std::function<void()>& body);

// re.compile(pattern, flags) in the host.
pyb::object compile_pattern(const std::string& pattern, int flags = 0);

// For a class that a module's setup defines: true when the type was already
// made in this process (a setup run again after a failed import), after
// binding that type under `name` again (when name is not null). The type is
// made once per process, so the caller defines it only when this is false.
template <class T>
bool class_exists(pyb::module_& m, const char* name) {
  pyb::handle existing = pyb::detail::get_type_handle(typeid(T), false);
  if (!existing) return false;
  if (name) m.attr(name) = existing;
  return true;
}

}  // namespace core::py
