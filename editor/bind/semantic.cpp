// Shims of the commit-time semantic check: the compiler runs and their build
// context, the Python checker (the host's pyflakes, through its import
// system) and the check itself.
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/regex.h"
#include "editor/bind/bindings.h"
#include "editor/compilers.h"
#include "editor/semantic.h"

namespace editor::bind {

namespace {

using core::py::fs_path_arg;
using core::py::fs_str;

// The length is passed along with the pointer because a string_view need not end in a NUL.
template <std::size_t N>
py::set str_set(const std::array<std::string_view, N>& items) {
  py::set out;
  for (std::string_view s : items) out.add(py::str(s.data(), s.size()));
  return out;
}

// Each entry becomes a (message, line) tuple, in the order the checker gave them.
py::list error_list(const ErrorList& errors) {
  py::list out;
  for (const auto& [msg, line] : errors) out.append(py::make_tuple(core::py::str_of(msg), line));
  return out;
}

// None and an empty list mean different things: None is a run that gave no verdict, an empty list
// is a run that found no errors. Callers must keep the two apart.
py::object opt_error_list(const std::optional<ErrorList>& errors) {
  if (!errors) return py::none();
  return error_list(*errors);
}

// Gives the (arguments, working directory) pair that context_arg reads back, so the two must
// change together.
py::object context_object(const std::optional<BuildContext>& ctx) {
  if (!ctx) return py::none();
  py::list args;
  for (const std::string& a : ctx->args) args.append(fs_str(a));
  return py::make_tuple(args, fs_str(ctx->cwd));
}

// The reverse of context_object. The length is checked before either item is read, so a sequence
// of the wrong size raises a ValueError that names ctx instead of an index error.
BuildContext context_arg(const py::object& ctx) {
  py::sequence pair = ctx.cast<py::sequence>();
  if (pair.size() != 2) throw core::ValueError("ctx must be a pair (arguments, working directory)");
  BuildContext out;
  for (py::handle a : pair[0].cast<py::sequence>()) out.args.push_back(fs_path_arg(a, "ctx"));
  out.cwd = fs_path_arg(pair[1], "ctx");
  return out;
}

// The host pattern object as a core pattern with the same flags.
core::Regex regex_arg(const py::object& pattern) {
  py::module_ re = py::module_::import("re");
  // The flags are mapped one by one through the re module's own constants, so the two engines need
  // not share bit values. For example, a str pattern compiled with IGNORECASE and MULTILINE has
  // flags 42 (2 + 8 + 32): the 2 and the 8 are carried over, and the 32, which re adds itself for
  // UNICODE, is not.
  const int flags = pattern.attr("flags").cast<int>();
  int ours = 0;
  if (flags & re.attr("IGNORECASE").cast<int>()) ours |= core::Regex::IGNORECASE;
  if (flags & re.attr("MULTILINE").cast<int>()) ours |= core::Regex::MULTILINE;
  if (flags & re.attr("DOTALL").cast<int>()) ours |= core::Regex::DOTALL;
  if (flags & re.attr("VERBOSE").cast<int>()) ours |= core::Regex::VERBOSE;
  return core::Regex(core::py::str_arg(pattern.attr("pattern"), "cfg[\"diag\"].pattern"), ours);
}

// The result of the module's own `_pyflakes_errors` (looked up at each call)
// as an error list; a value of another shape gives no verdict.
std::optional<ErrorList> python_errors(const std::string& path) {
  // The core calls this function while the lock is released, so the lock is taken before any
  // Python object is touched. Being declared first, it is also released last, after the objects
  // below have dropped their references.
  py::gil_scoped_acquire gil;
  // This call stands outside the try block, so an exception raised by the Python function itself
  // travels on to the caller. Only failures while reading the returned value become "no verdict".
  py::object found = py::module_::import("editor").attr("_pyflakes_errors")(fs_str(path));
  if (found.is_none()) return std::nullopt;
  try {
    ErrorList out;
    for (py::handle pair : found) {
      py::sequence p = py::reinterpret_borrow<py::object>(pair).cast<py::sequence>();
      // One malformed entry discards the whole list, not just that entry, since a partial list
      // would pass for a full verdict.
      if (p.size() != 2) return std::nullopt;
      out.emplace_back(core::py::name_arg(p[0], "message"), core::py::int_arg(p[1], "line"));
    }
    return out;
  } catch (const py::error_already_set&) {
    return std::nullopt;
  } catch (const py::cast_error&) {
    return std::nullopt;
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

// The match is on the exact class name, not on inheritance, so a subclass of a listed type counts
// only if its own name is listed.
bool counted_kind(py::handle message) {
  const std::string kind = core::py::utf8(py::type::handle_of(message).attr("__name__"));
  for (std::string_view k : PYFLAKES_ERROR_TYPES)
    if (k == kind) return true;
  return false;
}

// `flake(m)`: a counted finding's template filled with the host's `%`, its
// bare template when that fails.
void flake(py::list& found, py::handle m) {
  if (!counted_kind(m)) return;
  py::object message = m.attr("message");
  py::object text;
  try {
    // Read inside the try block so that a message without this attribute also falls back to its
    // bare template.
    py::object args = m.attr("message_args");
    // PyNumber_Remainder returns a new reference, which is why it is stolen and not borrowed. It
    // is null when formatting failed, and the throw below then picks up the pending Python error.
    // For example, "undefined name %r" with ('x',) gives "undefined name 'x'".
    text = py::reinterpret_steal<py::object>(PyNumber_Remainder(message.ptr(), args.ptr()));
    if (!text) throw py::error_already_set();
  } catch (const py::error_already_set& e) {
    // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through instead
    // of being swallowed as a formatting failure.
    if (!e.matches(PyExc_Exception)) throw;
    text = message;
  }
  found.append(py::make_tuple(text, m.attr("lineno")));
}

// The reporter class, made afresh for one call over that call's list.
py::object collector_class(py::list found) {
  // The same as calling type("_Collector", (), ns) in Python. The list is captured by value below,
  // but that copies only the reference, so what flake appends shows up in the caller's list.
  py::dict ns;
  ns["__module__"] = "editor";
  ns["__qualname__"] = "_Collector";
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      "_Collector", py::tuple(), ns);
  // is_method makes the function bind to the instance and supplies the self argument, so only the
  // remaining parameters are named. This method and syntaxError do nothing: a file pyflakes cannot
  // parse adds no finding here.
  cls.attr("unexpectedError") = py::cpp_function([](py::handle, py::handle, py::handle) {},
                                                 py::name("unexpectedError"), py::is_method(cls),
                                                 py::arg("filename"), py::arg("msg"));
  cls.attr("syntaxError") = py::cpp_function(
      [](py::handle, py::handle, py::handle, py::handle, py::handle, py::handle) {}, py::name("syntaxError"),
      py::is_method(cls), py::arg("filename"), py::arg("msg"), py::arg("lineno"), py::arg("offset"),
      py::arg("text"));
  // The lambda is mutable because flake takes the captured list by non-const reference.
  cls.attr("flake") = py::cpp_function([found](py::handle, py::handle m) mutable { flake(found, m); },
                                       py::name("flake"), py::is_method(cls), py::arg("m"));
  return cls;
}

// False for KeyboardInterrupt and SystemExit, which callers rethrow so that an interrupt is not
// mistaken for a failed check.
bool is_exception(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

}  // namespace

void add_semantic_constants(py::module_& m) {
  // The two patterns must be set before the table is built, because each row reads its pattern
  // back from the module and so shares the very same object.
  m.attr("_GCC_DIAG") = core::py::compile_pattern(std::string(GCC_DIAG));
  m.attr("_JAVAC_DIAG") = core::py::compile_pattern(std::string(JAVAC_DIAG));
  m.attr("_CPP_SRC_EXT") = str_set(CPP_SRC_EXT);
  const int multiline = py::module_::import("re").attr("MULTILINE").cast<int>();
  m.attr("_PKG_RE") = core::py::compile_pattern(std::string(PKG_RE), multiline);
  // "context" is filled with the module's own functions once they are defined.
  py::dict langs;
  for (const CompilerRow& row : COMPILER_LANGS) {
    py::dict r;
    // Sized by exe_count, so the empty padding names of a row never reach Python.
    py::tuple exe(row.exe_count);
    for (std::size_t i = 0; i < row.exe_count; ++i) exe[i] = py::str(row.exe[i].data(), row.exe[i].size());
    r["exe"] = exe;
    // Java has no standard flag and gets None here; compile_errors relies on that by not reading
    // "std" for Java.
    r["std"] = row.std.empty() ? py::object(py::none()) : py::object(py::str(row.std.data(), row.std.size()));
    r["diag"] = m.attr(row.diag == GCC_DIAG ? "_GCC_DIAG" : "_JAVAC_DIAG");
    r["context"] = py::none();
    r["label"] = py::str(row.label.data(), row.label.size());
    langs[py::str(row.lang.data(), row.lang.size())] = r;
  }
  m.attr("_COMPILER_LANGS") = langs;
  m.attr("_PYFLAKES_ERROR_TYPES") = str_set(PYFLAKES_ERROR_TYPES);
}

// Must run after add_semantic_constants and after _java_context and _cpp_context exist on the
// module, since a missing attribute raises. The dict fetched here is the module's own, so the rows
// are changed in place.
void link_compiler_contexts(py::module_& m) {
  py::dict langs = m.attr("_COMPILER_LANGS");
  for (const CompilerRow& row : COMPILER_LANGS)
    langs[py::str(row.lang.data(), row.lang.size())]["context"] =
        m.attr(row.context == ContextKind::Java ? "_java_context" : "_cpp_context");
}

// None when no name is found; otherwise the full path of the executable as a string.
py::object find_exe(const py::object& names) {
  const std::vector<std::string> wanted = core::py::name_list_arg(names, "names");
  const std::optional<std::string> exe = core::py::nogil([&] { return editor::find_exe(wanted); });
  if (!exe) return py::none();
  return fs_str(*exe);
}

py::object repo_root(const py::object& start) {
  const std::string path = fs_path_arg(start, "start");
  const std::string root = core::py::nogil([&] { return editor::repo_root(path); });
  // The result is a pathlib.Path, unlike find_exe, which returns a string.
  return py::module_::import("pathlib").attr("Path")(fs_str(root));
}

py::object cpp_context(const py::object& abs_path) {
  const std::string path = fs_path_arg(abs_path, "abs_path");
  return context_object(core::py::nogil([&] { return editor::cpp_context(path); }));
}

py::object java_context(const py::object& abs_path) {
  const std::string path = fs_path_arg(abs_path, "abs_path");
  return context_object(core::py::nogil([&] { return editor::java_context(path); }));
}

// All arguments are converted before the lock is released, and the compiler then runs without
// holding up other Python threads. The result is None for no verdict, or a list of (message, line)
// tuples.
py::object compile_errors(const py::object& exe, const py::object& lang, const py::object& cfg,
                          const py::object& abs_path, const py::object& ctx, const py::object& quote_dir) {
  const std::string program = fs_path_arg(exe, "exe");
  const std::string language = core::py::str_arg(lang, "lang");
  py::dict row = core::py::dict_arg(cfg, "cfg");
  // A Java row holds None under "std", so the key is read only for the other languages.
  const std::string std_flag = language == "java" ? std::string() : core::py::str_arg(row["std"], "cfg[\"std\"]");
  // The pattern comes from the dict passed in, not from the built-in table, so a caller's own
  // "diag" pattern takes effect.
  const core::Regex diag = regex_arg(row["diag"]);
  const std::string path = fs_path_arg(abs_path, "abs_path");
  const BuildContext context = context_arg(ctx);
  const std::optional<std::string> quote = core::py::opt_fs_path_arg(quote_dir, "quote_dir");
  return opt_error_list(core::py::nogil([&] {
    return editor::compile_errors(program, language, std_flag, diag, path, context, quote, 60);
  }));
}

// Returns None when pyflakes cannot be imported, the file cannot be read as UTF-8 text, or the
// check raises. Otherwise it returns the list of counted findings, which may be empty.
py::object pyflakes_errors(const py::object& abs_path) {
  py::object api;
  try {
    api = py::module_::import("pyflakes.api");
  } catch (const py::error_already_set& e) {
    if (!is_exception(e)) throw;
    return py::none();
  }
  const py::str path_text(abs_path);
  const std::string path = fs_path_arg(abs_path, "abs_path");
  const std::optional<std::string> text = core::py::nogil([&] { return read_source(path); });
  if (!text) return py::none();
  py::list found;
  try {
    // The source is handed over as text already read and newline-normalized, and the path serves
    // only as the file name. Findings arrive through the list the collector appends to, so the
    // return value of check is ignored.
    api.attr("check")(core::py::str_of(*text), path_text, collector_class(found)());
  } catch (const py::error_already_set& e) {
    if (!is_exception(e)) throw;
    // Findings gathered before the exception are dropped, as they would not be a complete verdict.
    return py::none();
  }
  return found;
}

py::object semantic_errfn(const py::object& abs_path, const py::object& lang) {
  const std::string path = fs_path_arg(abs_path, "abs_path");
  const std::string language = core::py::str_arg(lang, "lang");
  // For Python the pair holds the module's own function, looked up now, and the core is not asked.
  // Other languages get a wrapper around the core's checker.
  if (language == "python")
    return py::make_tuple("python", py::module_::import("editor").attr("_pyflakes_errors"));
  std::optional<Checker> checker =
      core::py::nogil([&] { return editor::semantic_errfn(path, language, python_errors); });
  if (!checker) return py::none();
  py::cpp_function errfn(
      [fn = std::move(checker->errfn)](const py::object& p, const py::object& quote_dir) {
        const std::string target = fs_path_arg(p, "path");
        const std::optional<std::string> quote = core::py::opt_fs_path_arg(quote_dir, "quote_dir");
        // The lock is released again for each call of the returned function, with its arguments
        // already converted.
        return opt_error_list(core::py::nogil([&] { return fn(target, quote); }));
      },
      py::name("errfn"), py::arg("path"), py::arg("quote_dir") = py::none());
  return py::make_tuple(py::str(checker->label), errfn);
}

py::object semantic_delta_check(const py::object& abs_path, const py::object& lang, const py::object& before_text) {
  const std::string path = fs_path_arg(abs_path, "abs_path");
  const std::string language = core::py::str_arg(lang, "lang");
  const std::optional<std::string> before = core::py::opt_name_arg(before_text, "before_text");
  // python_errors is passed as the callback for Python sources; it takes the lock back for itself,
  // so the core can call it from inside this unlocked section.
  const std::optional<std::string> err =
      core::py::nogil([&] { return editor::semantic_delta_check(path, language, before, python_errors); });
  // None means there is nothing to report; otherwise the result is the message text.
  if (!err) return py::none();
  return core::py::str_of(*err);
}

py::list commit_time_check(const py::object& touched) {
  // The whole dict is copied into plain C++ values, in its own iteration order, before the lock is
  // released. A None value becomes an empty optional.
  Touched table;
  for (auto [path, before] : core::py::dict_arg(touched, "touched"))
    table.emplace_back(fs_path_arg(path, "touched"), core::py::opt_name_arg(before, "touched"));
  const std::vector<std::string> entries =
      core::py::nogil([&] { return editor::commit_time_check(table, python_errors); });
  py::list out;
  for (const std::string& e : entries) out.append(fs_str(e));
  return out;
}

}  // namespace editor::bind
