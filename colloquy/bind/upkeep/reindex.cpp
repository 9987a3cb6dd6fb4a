// The reindex flows on the host's values: both generations (the analyzer's
// walk, classify, inventory helpers and incremental step, each looked up on
// its module at the call), the entry (the second generation, falling back
// to or verified against the first), and the index refresh after a write
// and its restore.
#include <algorithm>
#include <string>
#include <vector>

#include "colloquy/bind/index/code_index.h"
#include "colloquy/bind/upkeep/upkeep.h"
#include "colloquy/upkeep/cache_pass.h"
#include "colloquy/upkeep/refresh.h"
#include "core/py/args.h"
#include "core/py/host_tree.h"
#include "core/py/json_text.h"
#include "core/py/own.h"
#include "core/errors.h"

namespace colloquy::bind::upkeep {

namespace cp = core::py;

namespace {

// The live skip set as iter_files reads its argument.
std::optional<std::vector<std::string>> skip_names(const py::object& skip) {
  if (skip.is_none()) return std::nullopt;
  std::vector<std::string> names;
  for (py::handle n : skip) {
    cp::str_arg(n, "a skip name");
    names.push_back(cp::fs_path_arg(n, "a skip name"));
  }
  return names;
}

}  // namespace

AnalyzerWalk::AnalyzerWalk(py::module_& m, const std::string& root, std::shared_ptr<WalkedSkips> skips)
    : skips_(std::move(skips)), classify_(m.attr("terrain2").attr("classify_and_analyze")), base_(cp::fs_str(root)) {
  if (!cp::is_own_function(m.attr("terrain2").attr("iter_files"), "terrain2", "iter_files")) {
    host_.emplace(m, root);
    return;
  }
  std::optional<std::vector<std::string>> names = skip_names(m.attr("_LIVE_SCAN_SKIP_DIRS"));
  if (skips_ && names) {
    skips_->skip = *names;
    std::sort(skips_->skip.begin(), skips_->skip.end());
  }
  own_.emplace(root, std::move(names));
  own_->take_statuses();
}

namespace {

void note_end(const terrain2::filepass::FileWalk& walk, WalkedSkips& skips) {
  skips.ended = true;
  skips.dirs = walk.skipped_dirs();
  skips.whole = !skips.skip.empty() && walk.skipped_complete();
  std::sort(skips.dirs.begin(), skips.dirs.end());
}

}  // namespace

bool AnalyzerWalk::next() {
  if (host_) {
    if (!host_->next()) return false;
    key_ = host_->key();
    path_ = host_->path();
    return true;
  }
  for (;;) {
    std::optional<terrain2::filepass::WalkEntry> entry = own_->next_entry();
    if (!entry) {
      if (skips_ && !skips_->ended) note_end(*own_, *skips_);
      return false;
    }
    if (entry->kind != terrain2::filepass::Found::File) continue;
    path_ = std::move(entry->path);
    status_ = entry->status;
    key_ = cp::fs_str(path_);
    return true;
  }
}

up::StatPair AnalyzerWalk::status() const {
  if (host_) return up::stat_pair(path_);
  if (status_.error != 0) throw core::OSError(status_.error, path_);
  return {status_.mtime_ns, status_.size};
}

// A classify_and_analyze the host replaced is called file by file.
bool AnalyzerWalk::own_classify() const { return cp::is_own_function(classify_, "terrain2", "classify_and_analyze"); }

const std::string& ModuleHost::resolved(py::handle root) {
  root_ = up::resolve_root(cp::fs_path_arg(root, "root"));
  return root_;
}

py::object ModuleHost::other_files_list(const std::vector<std::string>& names) {
  py::list listed;
  for (const std::string& n : names) cp::append(listed, cp::fs_str(n));
  return m_.attr("terrain2").attr("other_files_list")(listed);
}

std::size_t ModuleHost::other_files_max() {
  return static_cast<std::size_t>(cp::int_arg(m_.attr("terrain2").attr("OTHER_FILES_MAX"), "OTHER_FILES_MAX"));
}

namespace {

// The skip names sorted, or nullopt where they do not read as iter_files
// reads them.
std::optional<std::vector<std::string>> sorted_skip_names(const py::object& skip) {
  std::optional<std::vector<std::string>> names;
  try {
    names = skip_names(skip);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (names) std::sort(names->begin(), names->end());
  return names;
}

}  // namespace

// The skipped directories the analyzer's own walk of the root met, while
// they are what its own find_skipped_dirs would find with the same names.
py::object ModuleHost::skipped_dirs() {
  py::object find = m_.attr("terrain2").attr("find_skipped_dirs");
  py::object skip = m_.attr("_LIVE_SCAN_SKIP_DIRS");
  if (walked_ && walked_->whole && walked_->root == root_ && cp::is_own_function(find, "terrain2", "find_skipped_dirs") &&
      sorted_skip_names(skip) == walked_->skip) {
    py::list out;
    for (const std::string& dir : walked_->dirs) cp::append(out, cp::fs_str(dir));
    return out;
  }
  return find(cp::fs_str(root_), skip);
}

// The analyzer's own step runs through its C entry, taking the records
// classified ahead as they are.
bool ModuleHost::find_apply() {
  apply_ = m_.attr("terrain2").attr("incremental_apply");
  if (cp::is_own_function(apply_, "terrain2", "incremental_apply"))
    entry_ = reinterpret_cast<terrain2::ApplyEntry>(core::own::entry("terrain2", "incremental_apply"));
  return entry_ != nullptr;
}

py::object ModuleHost::apply(const py::object& state, const py::object& keys, const py::object& results,
                             const py::object& changed, const py::object& deleted, const std::string& resolved,
                             terrain2::GivenRecords& given) {
  if (!entry_) return apply_(state, keys, results, changed, deleted, cp::fs_str(resolved));
  py::tuple args = py::make_tuple(state, keys, results, changed, deleted, cp::fs_str(resolved));
  PyObject* out = entry_(args.ptr(), &given);
  if (!out) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(out);
}

void ModuleHost::note(const std::string& line) {
  py::module_::import("sys").attr("stderr").attr("write")(cp::str_of(line));
}

std::string ModuleHost::map_text(py::handle doc) {
  return cp::dumps_host(doc, core::DumpOptions::spaced(true), cp::NonJson::as_text);
}

namespace {

// The new values from which a refresh's index is handed to the oldest
// generation: the tens of thousands a write's refresh makes would otherwise
// be walked by the young collection the next allocation sets off.
constexpr Py_ssize_t kRefreshBatch = 1 << 12;

// The refresh flows' host: a new index of the module's own class takes the
// rows it shares with the index it replaces; a class the host put in its
// place is called as it is.
class RefreshHost : public ModuleHost {
 public:
  py::object next_index(const py::object& data, const py::object& source_root, const py::object& before) {
    // The index holds a great many new values, none of them garbage.
    if (index::is_own_index_class(value("CodeIndex")))
      return made_aged([&] { return index::index_after(data, source_root, before); }, kRefreshBatch);
    return call("CodeIndex", data, source_root);
  }
};

template <auto Flow, class... A>
auto refreshing(A... args) {
  RefreshHost host;
  return Flow(args..., host);
}

}  // namespace

void define_reindex(py::module_& m) {
  using Tree = cp::HostTree;
  using V = py::object;
  m.def("_incremental_analyze_v1", &hosted<up::first_generation_map<Tree, ModuleHost>, V, V>, py::arg("session"),
        py::arg("root"),
        "The map of root, analyzing only the files whose stat changed since the session's parse cache.");
  m.def("_incremental_analyze_v2", &hosted<up::second_generation_map<Tree, ModuleHost>, V, V>, py::arg("session"),
        py::arg("root"),
        "The map of root through the analyzer's incremental step over the session's parse cache and state.");

  // Setup wraps the entry for a big stack.
  m.def("_incremental_analyze", &hosted<up::reindex_entry<Tree, ModuleHost>, V, V>, py::arg("session"), py::arg("root"),
        "The reindex entry: the second generation, falling back to (or verified against) the first.");

  m.def("_reindex_after_write", &refreshing<up::reindex_after_write<Tree, RefreshHost>, V, V, V>, py::arg("session"),
        py::arg("index"), py::arg("root"),
        "Reindexes root and makes the session's new CodeIndex (the old one's source root and markup cache).");
  m.def("_restore_index", &refreshing<up::restore_index<Tree, RefreshHost>, V, V, V>, py::arg("session"),
        py::arg("source_root"), py::arg("raw"), "A new CodeIndex over a snapshot's raw map, made the session's index.");
}

}  // namespace colloquy::bind::upkeep
