// Shims of the per-write syntax check and its grammar searches. Node-taking
// functions take langpack's node objects; the compile check is the host's
// own builtins.compile, looked up at each call.
#include <algorithm>

#include "core/py/args.h"
#include "core/py/gc.h"
#include "core/tree.h"
#include "editor/bind/bindings.h"
#include "editor/language.h"
#include "editor/verify.h"

namespace editor::bind {

namespace {

// A raw TSNode only points into its tree, so the owner's tree is stored beside it in the new
// object. A null node becomes None.
py::object wrap(const core::ts::Node& owner, TSNode n) {
  if (core::ts::is_null(n)) return py::none();
  return py::cast(core::ts::Node{owner.tree, n});
}

py::tuple first_error(const FirstError& e) { return py::make_tuple(e.line, py::str(e.what)); }

// Both dicts are built with the same key function, so a key found in the counts also looks up its
// entry in the sample.
template <class Counts, class KeyFn>
py::tuple counts_pair(const Counts& c, KeyFn&& key) {
  py::dict counts, sample;
  for (const auto& [k, n] : c.counts) counts[key(k)] = n;
  for (const auto& [k, n] : c.sample) sample[key(k)] = n;
  return py::make_tuple(counts, sample);
}

py::object kind_key(const std::string& k) { return py::str(k); }
// The pair becomes a tuple, which is hashable and so can serve as a dict key.
py::object web_key(const std::pair<std::string, std::string>& k) {
  return py::make_tuple(py::str(k.first), py::str(k.second));
}

// The host's compile of text under path. Only a syntax error becomes a
// verdict; a NUL in the text (a ValueError in this host) is reported the same
// way at the NUL's line, so a file that cannot compile is never let stand.
std::optional<CompileError> host_compile(const std::string& text, const py::object& path) {
  py::object compile = py::module_::import("builtins").attr("compile");
  try {
    // The code object is thrown away; all that matters is whether compile raises.
    compile(py::str(text), path, "exec");
    return std::nullopt;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_SyntaxError)) {
      py::object lineno = e.value().attr("lineno");
      // A syntax error may carry no line, in which case the line field holds the text "None". This
      // is why the field is a string and not a number.
      return CompileError{py::str(e.value().attr("msg")), lineno.is_none() ? "None" : std::string(py::str(lineno))};
    }
    // Both conditions are needed: a ValueError for text without a NUL has some other cause and is
    // rethrown below.
    const std::size_t nul = text.find('\0');
    if (e.matches(PyExc_ValueError) && nul != std::string::npos) {
      // Counts the newlines before the NUL. For "a\nb\0" the NUL is at index 3 with one newline
      // before it, so the line is 2.
      const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
      return CompileError{py::str(e.value()), std::to_string(line)};
    }
    throw;
  }
}

}  // namespace

py::object first_error_node(const core::ts::Node& node) {
  return wrap(node, editor::first_error_node(node.raw));
}

void all_error_nodes(const core::ts::Node& node, const py::object& out) {
  // The nodes are collected raw first and wrapped afterwards, each with the tree of the node
  // passed in. Results go into the caller's list and nothing is returned.
  py::list list = core::py::list_arg(out, "out");
  std::vector<TSNode> found;
  editor::all_error_nodes(node.raw, found);
  for (TSNode n : found) list.append(wrap(node, n));
}

py::object treesitter_error(const py::object& language, const py::object& text) {
  const std::string lang = core::py::str_arg(language, "language");
  const std::string src = core::py::str_arg(text, "text");
  // Parsing works on copied strings, so the lock can be released for its whole length.
  const auto err = core::py::nogil([&] { return editor::treesitter_error(lang, src); });
  if (!err) return py::none();
  return first_error(*err);
}

py::tuple treesitter_error_counts(const py::object& language, const py::object& text) {
  const std::string lang = core::py::str_arg(language, "language");
  const std::string src = core::py::str_arg(text, "text");
  // The unlocked call finishes before counts_pair starts, so the dicts are built with the lock
  // held again.
  return counts_pair(core::py::nogil([&] { return editor::treesitter_error_counts(lang, src); }), kind_key);
}

// None when the core knows no language for the extension.
py::object native_language(const py::object& ext) {
  const std::optional<std::string> lang = editor::native_language(core::py::str_arg(ext, "ext"));
  if (!lang) return py::none();
  return py::str(*lang);
}

py::tuple web_error_counts(const py::object& text) {
  const std::string src = core::py::str_arg(text, "text");
  return counts_pair(core::py::nogil([&] { return editor::web_error_counts(src); }), web_key);
}

py::object syntax_check(const py::object& abs_path, const py::object& before_text) {
  const std::string path = core::py::fs_path_arg(abs_path, "abs_path");
  const std::optional<std::string> before = core::py::opt_str_arg(before_text, "before_text");
  // The core calls this from the unlocked section below, so it takes the lock back first. It
  // ignores the path string it is given and passes on the caller's original object, which compile
  // then uses as the file name. Capturing by reference is fine because the callback is used only
  // during this call.
  const CompileCheck compile = [&](const std::string& text, const std::string&) {
    py::gil_scoped_acquire gil;
    return host_compile(text, abs_path);
  };
  const auto verdict = core::py::nogil([&] { return editor::syntax_check(path, before, compile); });
  // None means the check has no complaint; otherwise the verdict is returned as text.
  if (!verdict) return py::none();
  return py::str(*verdict);
}

}  // namespace editor::bind
