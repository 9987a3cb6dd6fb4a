// The commit-time semantic check: each file first touched in a turn is run
// through its language's checker as it is now and, when that finds errors,
// as it was at first touch; only errors the turn added are reported.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/compilers.h"

namespace editor {

// Message kinds of the Python checker counted as errors (class names).
inline constexpr std::array<std::string_view, 11> PYFLAKES_ERROR_TYPES{
    "BreakOutsideLoop",     "ContinueOutsideLoop", "DuplicateArgument",    "ForwardAnnotationSyntaxError",
    "IfTuple",              "ReturnOutsideFunction", "TwoStarredExpressions", "UndefinedExport",
    "UndefinedLocal",       "UndefinedName",       "YieldOutsideFunction",
};

// The Python checker's error list of a file (null: no verdict). The binding
// supplies it; the core never calls the host itself.
using PythonCheck = std::function<std::optional<ErrorList>(const std::string& path)>;

// A checker's error function: a path, and for a C or C++ baseline the real
// file's directory for quoted includes.
using ErrorFn = std::function<std::optional<ErrorList>(const std::string& path,
                                                       const std::optional<std::string>& quote_dir)>;

struct Checker {
  std::string label;
  ErrorFn errfn;
};

// The checker of a file: a compiler row's (its executable and build context
// worked out from the real file, both runs' settings), or the Python
// checker's; null for no checker.
std::optional<Checker> semantic_errfn(const std::string& abs_path, std::string_view lang, const PythonCheck& python);

// From the label on: "<label> error: <message> (line <n>)" of the first error
// the current text has more often than `before_text`; null when none was
// added or a run cannot be evaluated. `before_text` null (a created file)
// gives null. The baseline is checked as a copy under the file's own name in
// a fresh private temporary directory, removed after.
std::optional<std::string> semantic_delta_check(const std::string& abs_path, std::string_view lang,
                                                const std::optional<std::string>& before_text,
                                                const PythonCheck& python);

// First-touch table, in first-touch order: path -> text at first touch, or
// null for a file the turn created.
using Touched = std::vector<std::pair<std::string, std::optional<std::string>>>;

// "<file name>: <delta>" for each existing file of `touched` that gained an
// error, in order.
std::vector<std::string> commit_time_check(const Touched& touched, const PythonCheck& python);

}  // namespace editor
