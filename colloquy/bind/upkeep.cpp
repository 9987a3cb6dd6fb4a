// The map upkeep's binding: the live skip set, the two stat sweeps, the
// first-generation reindex, the reindex entry, and the index refresh and
// restore. The parse cache stays a host value on the session (reached by
// attribute); the analyzer is reached through the module's `terrain2` at
// each call, so a host (or a test) sees and can replace every call made.
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/upkeep/reindex.h"
#include "colloquy/upkeep/sweep.h"
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"

namespace colloquy::bind {

namespace {

namespace cp = core::py;
namespace up = colloquy::upkeep;

py::module_ agent_module() { return py::module_::import("colloquy"); }

// --- [stat pairs and the walk] ----------------------------------------------

py::tuple stat_tuple(up::StatPair pair) { return py::make_tuple(py::int_(pair.mtime_ns), py::int_(pair.size)); }

// A recorded stat pair: a 2-tuple of ints; anything else never matches.
std::optional<up::StatPair> stat_of(py::handle value) {
  if (!value || !PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != 2) return std::nullopt;
  std::int64_t parts[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* item = PyTuple_GET_ITEM(value.ptr(), i);
    if (!PyLong_Check(item)) return std::nullopt;
    int overflow = 0;
    parts[i] = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow != 0) return std::nullopt;
    if (parts[i] == -1 && PyErr_Occurred()) throw py::error_already_set();
  }
  return up::StatPair{parts[0], parts[1]};
}

// The analyzer's walk of the resolved root with the live skip set, one
// file at a time; each path key stays the str the walk yielded.
class HostWalk {
 public:
  HostWalk(py::module_& m, const std::string& root) {
    py::object walk = m.attr("terrain2").attr("iter_files")(cp::fs_str(root), m.attr("_LIVE_SCAN_SKIP_DIRS"));
    it_ = py::reinterpret_steal<py::object>(PyObject_GetIter(walk.ptr()));
    if (!it_) throw py::error_already_set();
  }

  bool next() {
    PyObject* item = PyIter_Next(it_.ptr());
    if (!item) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    key_ = py::reinterpret_steal<py::object>(item);
    path_ = cp::fs_path_arg(key_, "a walked path");
    return true;
  }
  const py::object& key() const { return key_; }
  const std::string& path() const { return path_; }

 private:
  py::object it_;
  py::object key_;
  std::string path_;
};

class SignatureWalk : public up::Walk {
 public:
  SignatureWalk(py::module_& m, const std::string& root) : walk_(m, root) {}
  bool next() override { return walk_.next(); }
  const std::string& path() const override { return walk_.path(); }

 private:
  HostWalk walk_;
};

class SweepWalk : public up::RecordedWalk {
 public:
  SweepWalk(py::module_& m, const std::string& root, py::dict sig) : walk_(m, root), sig_(std::move(sig)) {}
  bool next() override { return walk_.next(); }
  const std::string& path() const override { return walk_.path(); }
  std::optional<up::StatPair> recorded() const override { return stat_of(cp::lookup(sig_, walk_.key())); }
  std::size_t recorded_count() const override { return static_cast<std::size_t>(PyDict_Size(sig_.ptr())); }

 private:
  HostWalk walk_;
  py::dict sig_;
};

// --- [the session's parse cache] ---------------------------------------------

// The session's `_parse_cache`, or a null handle (no session, no attribute, None).
py::object parse_cache_of(py::handle session) {
  if (session.is_none()) return py::object();
  py::object cache = py::getattr(session, "_parse_cache", py::none());
  if (cache.is_none()) return py::object();
  return cache;
}

py::dict fresh_cache() {
  py::dict cache;
  cache["results"] = py::dict();
  cache["sig"] = py::dict();
  cache["unindexed"] = py::dict();
  return cache;
}

py::dict table_of(py::handle cache, const char* name) {
  return cp::dict_arg(cp::get_item(cache, name), "a parse cache table");
}

// The map the session's index was built from, or an empty dict.
py::object prior_map(py::handle session) {
  if (session.is_none()) return py::dict();
  py::object index = py::getattr(session, "index", py::none());
  if (index.is_none()) return py::dict();
  py::object raw = py::getattr(index, "raw", py::none());
  if (!cp::truthy(raw)) return py::dict();
  return raw;
}

// --- [signature and sweep] ---------------------------------------------------

bool is_os_error(py::error_already_set& e) { return e.matches(PyExc_OSError); }

py::object project_signature(py::handle root) {
  py::module_ m = agent_module();
  try {
    const std::string resolved = up::resolve_root(cp::fs_path_arg(root, "root"));
    SignatureWalk walk(m, resolved);
    return cp::str_of(up::project_signature(resolved, walk));
  } catch (const core::OSError&) {
    return py::none();
  } catch (py::error_already_set& e) {
    if (is_os_error(e)) return py::none();
    throw;
  }
}

bool signatures_moved(py::handle session, py::handle root) {
  py::object cache = parse_cache_of(session);
  if (!cache) return true;
  py::dict sig = table_of(cache, "sig");
  py::module_ m = agent_module();
  SweepWalk walk(m, up::resolve_root(cp::fs_path_arg(root, "root")), sig);
  return up::signatures_moved(walk);
}

// --- [first-generation reindex] ----------------------------------------------

// One pass of the first generation over the session's parse cache.
class CachePass : public up::PassTables {
 public:
  CachePass(py::module_& m, const std::string& root, py::dict results, py::dict sig, py::dict unindexed)
      : walk_(m, root),
        classify_(m.attr("terrain2").attr("classify_and_analyze")),
        base_(cp::fs_str(root)),
        results_(std::move(results)),
        sig_(std::move(sig)),
        unindexed_(std::move(unindexed)) {}

  bool next() override {
    if (!walk_.next()) return false;
    cp::add(seen_, walk_.key());
    return true;
  }
  const std::string& path() const override { return walk_.path(); }
  std::optional<up::StatPair> recorded() const override { return stat_of(cp::lookup(sig_, walk_.key())); }
  std::size_t recorded_count() const override { return static_cast<std::size_t>(PyDict_Size(sig_.ptr())); }

  void analyze(up::StatPair pair, const std::string& rel) override {
    const py::object& key = walk_.key();
    py::object outcome = classify_(key, base_);
    py::object status = cp::get_item(outcome, py::int_(0));
    py::object payload = cp::get_item(outcome, py::int_(1));
    cp::set_item(sig_, key, stat_tuple(pair));
    if (PyUnicode_Check(status.ptr()) && PyUnicode_CompareWithASCIIString(status.ptr(), "ok") == 0) {
      cp::set_item(results_, key, payload);
      cp::discard(unindexed_, key);
      return;
    }
    cp::discard(results_, key);
    py::dict row;
    row["path"] = cp::fs_str(rel);
    row["reason"] = status;
    if (cp::truthy(payload)) row["error"] = payload;
    cp::set_item(unindexed_, key, row);
  }

  bool has_record() const override { return cp::contains(results_, walk_.key()); }

  void list_code() override { cp::append(records_, cp::get_item(results_, walk_.key())); }

  void list_other(const std::string& rel) override {
    other_.push_back(rel);
    py::object stored = cp::lookup(unindexed_, walk_.key());
    if (stored && PyDict_Check(stored.ptr())) {
      // The map gets its own row; the cache's stays as recorded.
      cp::append(rows_, py::reinterpret_steal<py::object>(PyDict_Copy(stored.ptr())));
      return;
    }
    if (stored) {
      cp::append(rows_, stored);
      return;
    }
    py::dict row;
    row["path"] = cp::fs_str(rel);
    row["reason"] = "unrecorded";
    cp::append(rows_, row);
  }

  void forget_unwalked() override {
    for (const py::dict& table : {results_, unindexed_, sig_}) {
      py::list gone;
      for (auto item : table)
        if (!cp::contains(seen_, item.first)) cp::append(gone, item.first);
      for (py::handle key : gone) cp::discard(table, key);
    }
  }

  const py::list& records() const { return records_; }
  const std::vector<std::string>& other() const { return other_; }
  const py::list& rows() const { return rows_; }

 private:
  HostWalk walk_;
  py::object classify_;
  py::str base_;
  py::dict results_, sig_, unindexed_;
  py::set seen_;
  py::list records_;  // the cache's own records, in walk order
  std::vector<std::string> other_;
  py::list rows_;
};

// A copy that shares no container with the records it was made from.
py::list deep_copy(const py::list& records) {
  cp::GcPause pause;
  const core::Json copy = cp::from_python(records, true);
  const cp::SharedKeys shared;
  return cp::to_python(copy);
}

std::vector<std::string> fs_names(py::handle list) {
  std::vector<std::string> out;
  if (!list || list.is_none()) return out;
  for (py::handle entry : list) out.push_back(cp::fs_path_arg(entry, "an other_files entry"));
  return out;
}

py::list fs_list(const std::vector<std::string>& names) {
  py::list out;
  for (const std::string& n : names) cp::append(out, cp::fs_str(n));
  return out;
}

// The inventory keys of the map: other files (with a tree listing's union),
// the unindexed rows under their cap, and the skipped directories.
void add_inventory(py::module_& m, py::dict& doc, py::handle session, const std::string& root,
                   const CachePass& pass) {
  py::object t2 = m.attr("terrain2");
  py::object prior = prior_map(session);
  const bool from_tree = cp::truthy(cp::lookup(prior, py::str("other_files_from_tree")));
  const std::vector<std::string> prior_other =
      from_tree ? fs_names(cp::lookup(prior, py::str("other_files"))) : std::vector<std::string>{};
  if (auto names = up::other_file_names(from_tree, prior_other, pass.other()))
    doc["other_files"] = t2.attr("other_files_list")(fs_list(*names));
  if (from_tree) doc["other_files_from_tree"] = true;

  const py::list& rows = pass.rows();
  const std::size_t count = py::len(rows);
  if (count > 0) {
    const auto cap = static_cast<std::size_t>(cp::int_arg(t2.attr("OTHER_FILES_MAX"), "OTHER_FILES_MAX"));
    if (count <= cap) {
      doc["unindexed"] = rows;
    } else {
      doc["unindexed"] = rows[py::slice(0, static_cast<Py_ssize_t>(cap), 1)];
      doc["unindexed_total"] = count;
    }
  }
  py::object skipped = t2.attr("find_skipped_dirs")(cp::fs_str(root), m.attr("_LIVE_SCAN_SKIP_DIRS"));
  if (cp::truthy(skipped)) doc["skipped_dirs"] = skipped;
}

py::object incremental_analyze_v1(py::handle session, py::handle root) {
  py::module_ m = agent_module();
  py::object cache = parse_cache_of(session);
  if (!cache) {
    cache = fresh_cache();
    if (!session.is_none()) py::setattr(session, "_parse_cache", cache);
  }
  py::dict results = table_of(cache, "results");
  py::dict sig = table_of(cache, "sig");
  if (!cp::contains(cache, py::str("unindexed"))) cp::set_item(cache, py::str("unindexed"), py::dict());
  py::dict unindexed = table_of(cache, "unindexed");

  const std::string resolved = up::resolve_root(cp::fs_path_arg(root, "root"));
  CachePass pass(m, resolved, results, sig, unindexed);
  up::walk_pass(resolved, pass);

  // The global passes change the records they are given: they see a copy.
  py::list files = deep_copy(pass.records());
  py::object t2 = m.attr("terrain2");
  t2.attr("resolve_imports")(files);
  py::object edges = t2.attr("resolve_call_edges")(files);
  py::object references = t2.attr("resolve_references")(files);
  py::object inheritance = t2.attr("build_inheritance_edges")(files);
  py::object external = cp::get_item(t2.attr("build_external_calls")(files), py::int_(0));
  py::object scope_tables = t2.attr("build_scope_tables")(files);
  py::object defs = cp::get_item(scope_tables, py::int_(0));
  py::object flow = cp::get_item(scope_tables, py::int_(1));
  py::object third_party = t2.attr("build_third_party")(files, external);

  py::dict doc;
  doc["schema"] = 3;
  doc["root"] = cp::fs_str(resolved);
  doc["files"] = files;
  doc["edges"] = edges;
  doc["references"] = references;
  doc["inheritance"] = inheritance;
  doc["external_calls"] = external;
  doc["defs"] = defs;
  doc["flow"] = flow;
  doc["third_party"] = third_party;
  add_inventory(m, doc, session, resolved, pass);
  return doc;
}

// --- [refresh and restore] ----------------------------------------------------

py::object reindex_after_write(py::handle session, py::handle index, py::handle root) {
  py::module_ m = agent_module();
  py::object data = m.attr("_incremental_analyze")(session, root);
  py::object fresh = m.attr("CodeIndex")(data, index.attr("source_root"));
  fresh.attr("markup_cache") = index.attr("markup_cache");
  if (!session.is_none()) py::setattr(session, "index", fresh);
  return fresh;
}

py::object restore_index(py::handle session, py::handle source_root, py::handle raw) {
  py::module_ m = agent_module();
  py::object fresh = m.attr("CodeIndex")(raw, source_root);
  if (session.is_none()) return fresh;
  py::object live = py::getattr(session, "index", py::none());
  if (!live.is_none()) fresh.attr("markup_cache") = live.attr("markup_cache");
  py::setattr(session, "index", fresh);
  return fresh;
}

}  // namespace

void define_map_upkeep(py::module_& m) {
  py::set skip;
  for (py::handle name : m.attr("languages").attr("DEFAULT_SKIP_DIRS")) skip.add(name);
  skip.add(cp::str_of(up::DATA_DIR_NAME));
  m.attr("_LIVE_SCAN_SKIP_DIRS") = skip;

  m.def("_project_signature", &project_signature, py::arg("root"),
        "The SHA-1 of every walked file's \"rel:mtime_ns:size\" line, sorted; None when the walk fails.");
  m.def("_signatures_moved", &signatures_moved, py::arg("session"), py::arg("root"),
        "Whether any walked file changed, appeared or vanished since the session's parse cache saw it.");
  m.def("_incremental_analyze_v1", &incremental_analyze_v1, py::arg("session"), py::arg("root"),
        "The map of root, analyzing only the files whose stat changed since the session's parse cache.");

  // The reindex entry serves the first generation; setup wraps it for a big stack.
  m.def(
      "_incremental_analyze",
      [](py::handle session, py::handle root) { return agent_module().attr("_incremental_analyze_v1")(session, root); },
      py::arg("session"), py::arg("root"), "The reindex entry: the current map of root, reusing the session's parse cache.");

  m.def("_reindex_after_write", &reindex_after_write, py::arg("session"), py::arg("index"), py::arg("root"),
        "Reindexes root and makes the session's new CodeIndex (the old one's source root and markup cache).");
  m.def("_restore_index", &restore_index, py::arg("session"), py::arg("source_root"), py::arg("raw"),
        "A new CodeIndex over a snapshot's raw map, made the session's index.");
}

}  // namespace colloquy::bind
