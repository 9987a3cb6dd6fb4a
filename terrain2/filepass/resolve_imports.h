// Import resolution: each import statement of a file record becomes the
// list of analyzed files it names ("resolved") and whether its own syntax
// proves it local ("local_intent"). Matching is against the analyzed paths
// only, never the file system, and by evidence only.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

// The path maps of one run. Root-relative paths with "/" separators.
struct ImportMaps {
  std::unordered_set<std::string> by_path;
  // Stem of a path -> the paths with that stem, in record order.
  std::unordered_map<std::string, std::vector<std::string>> by_stem;
  // Directory part ("" at the root) -> the paths directly in it, in record order.
  std::unordered_map<std::string, std::vector<std::string>> by_dir;
  // Last component -> (how many paths of by_path end with it, the first of
  // them): the C family's fallback without a scan per include.
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> by_name;
  // Each tail at a "/" (the whole path included) of a ".py" path -> (how
  // many paths of by_path end with it, the first of them): a Python module
  // named from the root or from below a source folder.
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> by_python_tail;
  // Module name -> every "<dir>/<name>.py" and "<dir>/<name>/__init__.py"
  // of by_path: what a dot-free Python import may name.
  std::unordered_map<std::string, std::vector<std::string>> by_python_module;

  // Adds one record's path to every map.
  void add(const std::string& path);
  // Rebuilds by_name, by_python_tail and by_python_module from by_path (for maps filled by hand).
  void index_names();
};

ImportMaps build_import_maps(const std::vector<std::string>& paths);

struct ImportOutcome {
  std::vector<std::string> resolved;  // unique, ascending by code point
  bool local_intent = false;
};

// One statement of the file at `path` written in `language`.
ImportOutcome resolve_import(std::string_view source, std::string_view language, std::string_view path,
                             const ImportMaps& maps);

// One record's import statements, as import resolution reads them.
struct ImportSources {
  std::string path, language;
  std::vector<std::string> sources;
};

// The outcome of each statement of each record, in order.
std::vector<std::vector<ImportOutcome>> resolve_import_sources(const std::vector<ImportSources>& records,
                                                               const ImportMaps& maps);

// Sets "resolved" and "local_intent" on every import of one FileRecord (new
// keys go last, existing keys keep their place). A missing "path",
// "language", "imports" or "source" raises KeyError.
void resolve_imports_one(core::Json& record, const ImportMaps& maps);
// Writes each outcome onto the record's import at its place, as
// resolve_imports_one does.
void write_import_outcomes(core::Json& record, const std::vector<ImportOutcome>& outcomes);
// Builds the maps over all records (a JSON array), then resolves each (with
// threads > 1 the records in parallel; a failure is the first record's).
void resolve_imports(core::Json& records, unsigned threads = 1);

}  // namespace terrain2::filepass
