/*
 * Finds errors that a turn added by running a language's checker on a file as it stands and on its
 * first-touch text. commit_time_check walks the touched files and calls semantic_delta_check,
 * which gets its checker from semantic_errfn and its comparison list from baseline_errors. Both
 * runs share one Checker, so their error lists differ only through the text and its location. Any
 * step that cannot give a verdict yields null, which leaves the file out of the report.
 */
#include "editor/semantic.h"

#include <sys/stat.h>

#include <unordered_map>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/tempdir.h"
#include "core/text.h"
#include "editor/language.h"

namespace editor {

namespace {

// The error list of `before_text` checked as a copy under the real file's
// name, with the real file's directory first for quoted includes; null when
// the copy cannot be made or written, or the run gives none.
std::optional<ErrorList> baseline_errors(const Checker& checker, const std::string& abs_path,
                                         const std::string& before_text) {
  // Text that does not encode as UTF-8 cannot be written.
  if (!core::text::is_valid_utf8(before_text)) return std::nullopt;
  // Declared empty so that the directory is made inside the try block, where a failure becomes a
  // null result. It outlives the checker call in the return statement, so the copy still exists
  // while it is checked.
  std::optional<core::TempDir> dir;
  try {
    dir.emplace("orvane_base_");
    const std::string copy = core::paths::join(dir->path(), core::paths::name(abs_path));
    core::atomic_write(copy, before_text);
    return checker.errfn(copy, core::paths::parent(abs_path));
  } catch (const core::OSError&) {
    return std::nullopt;
  }
}

// The text after the last slash, backslashes read as slashes.
std::string report_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string entry(std::string_view label, const std::pair<std::string, std::int64_t>& error) {
  return std::string(label) + " error: " + error.first + " (line " + std::to_string(error.second) + ")";
}

}  // namespace

std::optional<Checker> semantic_errfn(const std::string& abs_path, std::string_view lang, const PythonCheck& python) {
  if (const CompilerRow* row = compiler_row(lang)) {
    std::optional<std::string> exe = find_exe(row->exe_names());
    if (!exe) return std::nullopt;
    std::optional<BuildContext> ctx = build_context(*row, abs_path);
    if (!ctx) return std::nullopt;
    // The lambda owns the executable path and build context, both worked out from the real file,
    // so checking the temporary copy reuses them. The row is held by pointer and must outlive the
    // Checker.
    return Checker{std::string(row->label),
                   [row, exe = std::move(*exe), ctx = std::move(*ctx)](
                       const std::string& path, const std::optional<std::string>& quote_dir) {
                     return compile_errors(exe, *row, path, ctx, quote_dir);
                   }};
  }
  if (lang == "python")
    return Checker{"python", [python](const std::string& path, const std::optional<std::string>&) {
                     // Calling an empty std::function would throw, so a missing Python checker
                     // counts as no verdict.
                     return python ? python(path) : std::nullopt;
                   }};
  return std::nullopt;
}

std::optional<std::string> semantic_delta_check(const std::string& abs_path, std::string_view lang,
                                                const std::optional<std::string>& before_text,
                                                const PythonCheck& python) {
  if (!before_text) return std::nullopt;
  const std::optional<Checker> checker = semantic_errfn(abs_path, lang, python);
  if (!checker) return std::nullopt;
  // The current text is checked first, so a file without errors never costs a baseline run.
  const std::optional<ErrorList> after = checker->errfn(abs_path, std::nullopt);
  if (!after || after->empty()) return std::nullopt;
  const std::optional<ErrorList> before = baseline_errors(*checker, abs_path, *before_text);
  if (!before) return std::nullopt;

  // Counts are keyed by message alone, because an edit above an old error moves its line without
  // making it new.
  std::unordered_map<std::string, std::size_t> before_counts, seen;
  for (const auto& [msg, line] : *before) ++before_counts[msg];
  for (const auto& error : *after) {
    const std::size_t count = ++seen[error.first];
    const auto old = before_counts.find(error.first);
    if (count > (old == before_counts.end() ? 0 : old->second)) return entry(checker->label, error);
  }
  return std::nullopt;
}

std::vector<std::string> commit_time_check(const Touched& touched, const PythonCheck& python) {
  std::vector<std::string> out;
  for (const auto& [abs_path, before_text] : touched) {
    struct stat st;
    // A file deleted or moved since its first touch has nothing left to check.
    if (::stat(abs_path.c_str(), &st) != 0) continue;
    const std::optional<std::string> lang = native_language(extension_of(abs_path));
    if (!lang) continue;
    if (std::optional<std::string> err = semantic_delta_check(abs_path, *lang, before_text, python))
      out.push_back(report_name(abs_path) + ": " + *err);
  }
  return out;
}

}  // namespace editor
