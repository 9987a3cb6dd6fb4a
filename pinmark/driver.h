// The anchor index's drivers: routing one file's text to the scanners, and
// walking a project for the files that can carry web content.
#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/paths.h"

namespace pinmark {

inline constexpr std::string_view SCHEMA = "pinmark/1";

// Directories the walk never enters (compared exactly, case included).
inline constexpr std::array<std::string_view, 6> SKIP_NAMES = {"ui_backups", "backups", ".venv",
                                                               "__pycache__", ".git", "node_modules"};

// The path toolkit's normal form, final name and parent (core/paths.h),
// under the names the bindings call.
inline std::string normal_path(std::string_view path) { return core::paths::normal(path); }
inline std::string path_name(std::string_view path) { return core::paths::name(path); }
inline std::string path_parent(std::string_view path) { return core::paths::parent(path); }

// The routing suffix: in the last component, leading dots ignored, from the
// last "." on, lower-cased; empty when no "." remains.
std::string web_suffix(std::string_view path);

// One file's record {path, source, elements, rules, js_refs}, or null when
// the three lists all come out empty. `path` only steers the routing.
core::Json analyze_file(std::string_view path, std::string_view source_text);

// A file the walk takes: a regular file (or a link to one inside the root)
// with a web or ".py" suffix, outside the skipped directories.
struct WalkedFile {
  std::string key;        // root-relative, "/" separators
  std::string read_path;  // where its bytes are read: the link's checked target for a link
  std::int64_t mtime_ns;  // stat key, following links
  std::int64_t size;
};

// The files below `root`, in the walk's order: each directory's entries in
// listing order, directories below it taken from a stack (last pushed first).
// A link whose target resolves outside the resolved root is left out, so its
// contents never reach the index; its key goes to `outside` when given.
std::vector<WalkedFile> walk_web_files(const std::string& root, std::vector<std::string>* outside = nullptr);

// The line that reports a link left out of the index (the document has no
// place for it): "pinmark: skipped KEY: ...".
std::string outside_link_warning(std::string_view key);

struct FileOutcome {
  enum class Kind { Record, NoContent, Unreadable, OverBudget, Failed };
  Kind kind = Kind::NoContent;
  core::Json record;           // Kind::Record
  std::exception_ptr error;    // Kind::Failed: what the analysis raised
  std::string reason;          // Kind::OverBudget: the parse's message
};

// Warns on stderr that a file is left out of the index: its parse ran past
// the budget (core/tree.h).
void warn_left_out(std::string_view key, const std::string& reason);

// Run on the worker that analyzed file i with a record, while the record is
// fresh (to pack it, say); what it throws is the file's failure.
using FinishOutcome = std::function<void(std::size_t i, FileOutcome&)>;

// Reads and analyzes the files on big-stack workers, largest first; outcomes
// in input order. An operating-system error while reading makes the file
// Unreadable; a parse past its budget makes it OverBudget (left out, with a
// warning).
std::vector<FileOutcome> analyze_files(const std::vector<const WalkedFile*>& files,
                                       const FinishOutcome& finish = {});

// Run on the worker once file i's outcome is final (after FinishOutcome).
using SettledOutcome = std::function<void(std::size_t i)>;
// The same into `out`, which holds one outcome per file already: another
// thread may read outcome i once `settled(i)` has run.
void analyze_files_into(const std::vector<const WalkedFile*>& files, std::vector<FileOutcome>& out,
                        const FinishOutcome& finish, const SettledOutcome& settled);

// {schema, root, files, anchors}.
core::Json anchor_document(std::string_view root, core::Json files, core::Json anchors);

// A directory run without a cache: walk, scan, cascade, join. The keys of
// the links left out go to `outside` when given.
core::Json analyze_directory(const std::string& root, std::vector<std::string>* outside = nullptr);

}  // namespace pinmark
