// The map upkeep's binding: the live skip set, the two stat sweeps, both
// reindex generations and their entry, the index refresh and restore, the
// parse cache's packing, its checkpoint file and the orientation cache. The
// parse cache stays a host value on the session (reached by attribute); the
// analyzer, `cipher` and `memory` are reached through the module's attributes
// at each call, so a host (or a test) sees and can replace every call made.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/upkeep/cache_files.h"
#include "colloquy/upkeep/generation2.h"
#include "colloquy/upkeep/reindex.h"
#include "colloquy/upkeep/sweep.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/json_text.h"

namespace colloquy::bind {

namespace {

namespace cp = core::py;
namespace up = colloquy::upkeep;

// Importing a module that is already loaded just finds it again, so this is cheap enough to do at
// each entry point.
py::module_ agent_module() { return py::module_::import("colloquy"); }

// --- [stat pairs and the walk] ----------------------------------------------

py::tuple stat_tuple(up::StatPair pair) { return py::make_tuple(py::int_(pair.mtime_ns), py::int_(pair.size)); }

// A recorded stat pair: a 2-tuple of ints; anything else never matches.
std::optional<up::StatPair> stat_of(py::handle value) {
  // A null handle is accepted because a lookup of an unrecorded file gives one. The pair must be a
  // real tuple: a two-element list is rejected, which is why unpack_incremental_cache turns the
  // stored lists back into tuples.
  if (!value || !PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != 2) return std::nullopt;
  std::int64_t parts[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    PyObject* item = PyTuple_GET_ITEM(value.ptr(), i);
    if (!PyLong_Check(item)) return std::nullopt;
    int overflow = 0;
    // An int beyond 64 bits sets `overflow` and raises nothing, so it simply never matches. A
    // result of -1 may be a real value or an error, and the PyErr_Occurred test below tells them
    // apart.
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
  // Both the walk function and the skip set are read from the module when the walk is made, so a
  // replacement applies from the next walk on.
  HostWalk(py::module_& m, const std::string& root) {
    py::object walk = m.attr("terrain2").attr("iter_files")(cp::fs_str(root), m.attr("_LIVE_SCAN_SKIP_DIRS"));
    it_ = py::reinterpret_steal<py::object>(PyObject_GetIter(walk.ptr()));
    if (!it_) throw py::error_already_set();
  }

  bool next() {
    // PyIter_Next returns null at the end of the walk and on an error alike. Without the
    // PyErr_Occurred test, a walk that failed halfway would pass for a complete one, and the files
    // it missed would look deleted.
    PyObject* item = PyIter_Next(it_.ptr());
    if (!item) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    // The key object itself is kept beside its decoded path: the cache tables are looked up with
    // the key, the file system with the path.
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
  // Lends the host's walk to the core code that computes the signature, which needs paths alone
  // and no recorded stats.
  SignatureWalk(py::module_& m, const std::string& root) : walk_(m, root) {}
  bool next() override { return walk_.next(); }
  const std::string& path() const override { return walk_.path(); }

 private:
  HostWalk walk_;
};

class SweepWalk : public up::RecordedWalk {
 public:
  // Adds the recorded stats to the host's walk. A file without an entry yields no pair and so
  // counts as new, and the number of entries lets the sweep notice a recorded file that the walk
  // no longer meets.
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
  // The session's live cache is handed out, so what a reindex records must be written to this
  // object to be there for the next one.
  py::object cache = py::getattr(session, "_parse_cache", py::none());
  if (cache.is_none()) return py::object();
  return cache;
}

// The starting shape holds the three tables both generations use. The second generation's
// `v2state` is left out and gets added when that generation first runs.
py::dict fresh_cache() {
  py::dict cache;
  cache["results"] = py::dict();
  cache["sig"] = py::dict();
  cache["unindexed"] = py::dict();
  return cache;
}

py::dict table_of(py::handle cache, const char* name) {
  // The result must be the cache's own dict, since a pass records new stats and outcomes by
  // writing to it.
  return cp::dict_arg(cp::get_item(cache, name), "a parse cache table");
}

// The map the session's index was built from, or an empty dict.
py::object prior_map(py::handle session) {
  // Each missing link, from the session to its index to the raw map, ends in an empty dict, so
  // add_inventory can look keys up without testing for a map first.
  if (session.is_none()) return py::dict();
  py::object index = py::getattr(session, "index", py::none());
  if (index.is_none()) return py::dict();
  py::object raw = py::getattr(index, "raw", py::none());
  if (!cp::truthy(raw)) return py::dict();
  return raw;
}

// --- [signature and sweep] ---------------------------------------------------

bool is_os_error(py::error_already_set& e) { return e.matches(PyExc_OSError); }

// Resolves the root and hashes the walk. File-system errors come in two forms, core::OSError from
// the C++ side and a Python OSError from the host's walk, and both give None. Other host
// exceptions go on to the caller.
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
  // With no cache there is nothing recorded to compare with, so the answer is that things moved.
  // Unlike in project_signature, a failing walk raises here.
  if (!cache) return true;
  py::dict sig = table_of(cache, "sig");
  py::module_ m = agent_module();
  SweepWalk walk(m, up::resolve_root(cp::fs_path_arg(root, "root")), sig);
  return up::signatures_moved(walk);
}

// --- [first-generation reindex] ----------------------------------------------

// The analyzer's classify_and_analyze as the module was set up with it.
py::handle analyzer_classify_fn;
// The function is kept as a bare handle whose reference is not given back. A static py::object
// would drop it at process exit, when the interpreter may already be gone.
py::handle analyzer_classify() { return analyzer_classify_fn; }

// One pass over the session's parse cache (Base: the first generation's
// tables, or the second's, which add the state's own stat table).
template <class Base>
class CachePassOver : public Base {
 public:
  // The pass takes the classifier once, so one pass uses one function throughout. The three tables
  // are references to the session's dicts, and everything a pass learns is written through them.
  CachePassOver(py::module_& m, const std::string& root, py::dict results, py::dict sig, py::dict unindexed)
      : walk_(m, root),
        classify_(m.attr("terrain2").attr("classify_and_analyze")),
        root_(root),
        base_(cp::fs_str(root)),
        results_(std::move(results)),
        sig_(std::move(sig)),
        unindexed_(std::move(unindexed)) {}

  bool next() override {
    if (!walk_.next()) return false;
    // The set, the key list and the path list grow together, one entry per file. A walk position
    // therefore means the same file in `walked_` and `paths_`, and `seen_` holds exactly the
    // walked keys that forget_unwalked needs.
    cp::add(seen_, walk_.key());
    walked_.push_back(walk_.key());
    paths_.push_back(walk_.path());
    key_ = walk_.key();
    return true;
  }
  const std::string& path() const override { return walk_.path(); }
  void revisit(std::size_t n) override {
    // Makes the nth walked file current for the lookups, analyze and the list calls. The position
    // must be below the number of files walked. path() does not move with it and keeps naming the
    // last file the walk yielded.
    at_ = n;
    key_ = walked_[n];
  }
  // The analyzer's own classification of the changed files runs ahead on
  // its workers; one the host replaced is called file by file.
  void will_analyze(const std::vector<std::size_t>& changed) override {
    // `paths_` must be complete by now, since the positions in `changed` index into it. When the
    // classifier was replaced, `ahead_` stays null and taken_ahead() reports no outcome for each
    // file.
    if (classify_.is(analyzer_classify())) ahead_ = up::ClassifiedAhead::start(paths_, changed, root_);
  }
  std::optional<up::StatPair> recorded() const override { return stat_of(cp::lookup(sig_, key_)); }
  std::size_t recorded_count() const override { return static_cast<std::size_t>(PyDict_Size(sig_.ptr())); }

  // Classifies the current file and files the result under its key. The outcome is a pair of
  // status and payload, where the payload is the record for "ok" and otherwise an optional error.
  void analyze(up::StatPair pair, const std::string& rel) override {
    const py::object& key = key_;
    py::object outcome = taken_ahead();
    if (!outcome) outcome = classify_(key, base_);
    py::object status = cp::get_item(outcome, py::int_(0));
    py::object payload = cp::get_item(outcome, py::int_(1));
    // Stored after the classifier returned, so a file whose classification raised keeps its old
    // stat and is tried again. It is stored for unsuccessful statuses too, so a file that cannot
    // be indexed is not analyzed anew until its stat changes.
    cp::set_item(sig_, key, stat_tuple(pair));
    // The type is tested first because PyUnicode_CompareWithASCIIString needs a str; any other
    // status object counts as not ok.
    if (PyUnicode_Check(status.ptr()) && PyUnicode_CompareWithASCIIString(status.ptr(), "ok") == 0) {
      cp::set_item(results_, key, payload);
      // Removing the key from the other table, here and in the branch below, keeps a file from
      // being both a record and an unindexed row after its status changes.
      cp::discard(unindexed_, key);
      return;
    }
    cp::discard(results_, key);
    // The row names the path relative to the root, while the table is keyed by the walked path.
    // `error` is present only when the classifier gave a payload.
    py::dict row;
    row["path"] = cp::fs_str(rel);
    row["reason"] = status;
    if (cp::truthy(payload)) row["error"] = payload;
    cp::set_item(unindexed_, key, row);
  }

  bool has_record() const override { return cp::contains(results_, key_); }

  void list_code() override {
    // Records and keys are appended as a pair, so equal positions belong to the same file. The
    // record is the cache's own object, which is why the first generation copies the list before
    // its global passes.
    cp::append(records_, cp::get_item(results_, key_));
    cp::append(keys_, key_);
  }

  // Lists a file that has no record. A stored dict is copied, another stored value is passed on as
  // it is, and a file without a stored row gets one with the reason "unrecorded".
  void list_other(const std::string& rel) override {
    other_.push_back(rel);
    py::object stored = cp::lookup(unindexed_, key_);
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
    // Copying the dicts into this list copies references, so the discards reach the cache itself.
    // It must run after the walk is complete, because a file not yet in `seen_` would be dropped
    // as gone.
    for (const py::dict& table : {results_, unindexed_, sig_}) {
      // The keys are collected before anything is removed, since a dict must not change size while
      // it is iterated.
      py::list gone;
      for (auto item : table)
        if (!cp::contains(seen_, item.first)) cp::append(gone, item.first);
      for (py::handle key : gone) cp::discard(table, key);
    }
  }

  const py::object& key() const { return key_; }
  const py::list& records() const { return records_; }
  const py::list& keys() const { return keys_; }
  const std::vector<std::string>& other() const { return other_; }
  const py::list& rows() const { return rows_; }
  const py::dict& sig() const { return sig_; }

 private:
  // The current file's outcome when it was classified ahead, as the host's
  // classify_and_analyze gives it.
  py::object taken_ahead() {
    // An empty object tells analyze() to call the classifier itself. That happens when nothing was
    // started ahead, and when the workers have no outcome for this position.
    if (!ahead_) return {};
    std::optional<terrain2::filepass::ClassifyOutcome> out;
    {
      // The GIL is released while taking the outcome from the workers. The block ends before the
      // tuple is made, because creating Python objects needs the GIL back.
      py::gil_scoped_release nogil;
      out = ahead_->take(at_);
    }
    if (!out) return {};
    // Built as the same pair the Python classifier returns, so analyze() handles both sources with
    // one piece of code.
    return py::make_tuple(py::str(out->status), cp::to_python(out->payload));
  }

  HostWalk walk_;
  py::object classify_;
  std::string root_;
  py::str base_;
  std::vector<py::object> walked_;  // every walked path key, in walk order
  std::vector<std::string> paths_;  // and its file-system path
  py::object key_;                  // the current file's
  std::size_t at_ = 0;              // its walk position
  std::unique_ptr<up::ClassifiedAhead> ahead_;
  py::dict results_, sig_, unindexed_;
  py::set seen_;
  py::list records_;  // the cache's own records, in walk order
  py::list keys_;     // their path keys
  std::vector<std::string> other_;
  py::list rows_;
};

using CachePass = CachePassOver<up::PassTables>;

// A copy that shares no container with the records it was made from.
py::list deep_copy(const py::list& records) {
  // The copy goes out to a JSON value and back, so each list and dict in the result is new.
  // Garbage collection is paused meanwhile because building many live containers would trigger
  // collections that find nothing to free.
  cp::GcPause pause;
  const core::Json copy = cp::from_python(records, true);
  const cp::SharedKeys shared;
  return cp::to_python(copy);
}

std::vector<std::string> fs_names(py::handle list) {
  std::vector<std::string> out;
  // A missing or None list counts as empty, which covers a prior map without `other_files`.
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
                   const std::vector<std::string>& other, const py::list& rows) {
  // Adds the parts of the map that concern files without a record, in the same way for both
  // generations. It reads the session's present index, so the new one must not have been put in
  // place yet.
  py::object t2 = m.attr("terrain2");
  py::object prior = prior_map(session);
  const bool from_tree = cp::truthy(cp::lookup(prior, py::str("other_files_from_tree")));
  // The earlier list is read only if it came from a tree listing; otherwise this walk's own list
  // stands alone.
  const std::vector<std::string> prior_other =
      from_tree ? fs_names(cp::lookup(prior, py::str("other_files"))) : std::vector<std::string>{};
  if (auto names = up::other_file_names(from_tree, prior_other, other))
    doc["other_files"] = t2.attr("other_files_list")(fs_list(*names));
  // The mark is carried into the new map, so the next reindex again merges the listed names and
  // does not lose them after one round.
  if (from_tree) doc["other_files_from_tree"] = true;

  const std::size_t count = py::len(rows);
  if (count > 0) {
    // The cap is read from the analyzer at each call. With a cap of 500, 620 rows are stored as
    // the first 500 plus an `unindexed_total` of 620, while exactly 500 rows are stored whole
    // without a total.
    const auto cap = static_cast<std::size_t>(cp::int_arg(t2.attr("OTHER_FILES_MAX"), "OTHER_FILES_MAX"));
    if (count <= cap) {
      doc["unindexed"] = rows;
    } else {
      doc["unindexed"] = rows[py::slice(0, static_cast<Py_ssize_t>(cap), 1)];
      doc["unindexed_total"] = count;
    }
  }
  py::object skipped = t2.attr("find_skipped_dirs")(cp::fs_str(root), m.attr("_LIVE_SCAN_SKIP_DIRS"));
  // The key is left out when nothing was skipped.
  if (cp::truthy(skipped)) doc["skipped_dirs"] = skipped;
}

// The cache's three tables; an older cache without `unindexed` gets one.
struct CacheTables {
  py::dict results, sig, unindexed;
};

CacheTables tables_of(py::handle cache) {
  py::dict results = table_of(cache, "results");
  py::dict sig = table_of(cache, "sig");
  // The table is added to the cache itself and not just to the result, so the rows recorded by
  // this pass are found by the next one.
  if (!cp::contains(cache, py::str("unindexed"))) cp::set_item(cache, py::str("unindexed"), py::dict());
  return {std::move(results), std::move(sig), table_of(cache, "unindexed")};
}

// Builds the whole map from the parse cache: unchanged files contribute their stored records,
// changed ones are classified again, and the passes across files are then run over all records.
py::object incremental_analyze_v1(py::handle session, py::handle root) {
  py::module_ m = agent_module();
  py::object cache = parse_cache_of(session);
  if (!cache) {
    cache = fresh_cache();
    // The new cache is put on the session before the walk, so files analyzed in this call stay
    // recorded even if a later step raises. Without a session the cache ends with the call, and
    // the next call analyzes each file again.
    if (!session.is_none()) py::setattr(session, "_parse_cache", cache);
  }
  auto [results, sig, unindexed] = tables_of(cache);

  const std::string resolved = up::resolve_root(cp::fs_path_arg(root, "root"));
  CachePass pass(m, resolved, results, sig, unindexed);
  up::walk_pass(resolved, pass);

  // The global passes change the records they are given: they see a copy.
  py::list files = deep_copy(pass.records());
  py::object t2 = m.attr("terrain2");
  // Runs first, and its return value is dropped: its effect is on `files`, which all the later
  // passes are given.
  t2.attr("resolve_imports")(files);
  py::object edges = t2.attr("resolve_call_edges")(files);
  py::object references = t2.attr("resolve_references")(files);
  py::object inheritance = t2.attr("build_inheritance_edges")(files);
  // The first item of the result is the table the map stores, and build_third_party below needs it
  // as input.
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
  add_inventory(m, doc, session, resolved, pass.other(), pass.rows());
  return doc;
}

// --- [refresh and restore] ----------------------------------------------------

py::object reindex_after_write(py::handle session, py::handle index, py::handle root) {
  py::module_ m = agent_module();
  // Called through the module, where setup has replaced the entry by its big-stack wrapper;
  // calling the C++ function directly would bypass that wrapper.
  py::object data = m.attr("_incremental_analyze")(session, root);
  py::object fresh = m.attr("CodeIndex")(data, index.attr("source_root"));
  // Old and new index refer to the same markup cache object, so entries made through either are
  // seen by both.
  fresh.attr("markup_cache") = index.attr("markup_cache");
  // Replaced last, so a failing reindex or index construction leaves the session with its old
  // index.
  if (!session.is_none()) py::setattr(session, "index", fresh);
  return fresh;
}

py::object restore_index(py::handle session, py::handle source_root, py::handle raw) {
  py::module_ m = agent_module();
  py::object fresh = m.attr("CodeIndex")(raw, source_root);
  // Without a session the new index is returned by itself, with the markup cache its constructor
  // gave it. With one, the cache of the session's present index is taken over before that index is
  // replaced.
  if (session.is_none()) return fresh;
  py::object live = py::getattr(session, "index", py::none());
  if (!live.is_none()) fresh.attr("markup_cache") = live.attr("markup_cache");
  py::setattr(session, "index", fresh);
  return fresh;
}

// --- [second generation] -----------------------------------------------------

// A pass of the second generation: the first generation's pass, and every
// code file whose stat pair differs from the state's `sig2` entry marked
// changed there.
class SecondPass : public CachePassOver<up::SecondPassTables> {
 public:
  // The base keeps references to the same three cache tables, so this pass updates the records for
  // both generations and additionally the state's own stats.
  SecondPass(py::module_& m, const std::string& root, const CacheTables& tables, py::dict sig2)
      : CachePassOver(m, root, tables.results, tables.sig, tables.unindexed), sig2_(std::move(sig2)) {}

  std::optional<up::StatPair> recorded_for_state() const override { return stat_of(cp::lookup(sig2_, key())); }
  // The new stat is written before incremental_apply has seen the change. If that step raises an
  // ordinary exception, incremental_analyze drops the whole state, `sig2` included, so the change
  // is not taken for one already applied.
  void mark_changed(up::StatPair pair) override {
    cp::add(changed_, key());
    cp::set_item(sig2_, key(), stat_tuple(pair));
  }
  py::set& changed() { return changed_; }

 private:
  py::dict sig2_;
  py::set changed_;
};

// `mapping[name]`, stored as a new dict when absent or None.
py::object item_or_new(py::handle mapping, const char* name, const std::function<py::object()>& make) {
  py::object v = cp::lookup(mapping, py::str(name));
  if (v) return v;
  // `make` runs only when nothing is stored, so an existing state is not built a second time.
  v = make();
  cp::set_item(mapping, py::str(name), v);
  return v;
}

// The session's parse cache for the second generation: an edit session
// without one starts from its checkpoint file when that holds a cache.
py::object second_generation_cache(py::module_& m, py::handle session, py::handle root) {
  py::object cache = parse_cache_of(session);
  if (cache) return cache;
  const bool has_session = !session.is_none();
  if (has_session && cp::truthy(py::getattr(session, "edit_config", py::none()))) {
    // Loaded through the module's attribute. None, which stands for no usable file, and an empty
    // dict both fail the test below and lead to a fresh cache.
    py::object loaded = m.attr("load_incremental_cache")(root);
    if (PyDict_Check(loaded.ptr()) && PyDict_Size(loaded.ptr()) > 0) cache = loaded;
  }
  if (!cache) cache = fresh_cache();
  // Stored on the session whichever way it was made, so later calls find it at the top of this
  // function and do not read the file again.
  if (has_session) py::setattr(session, "_parse_cache", cache);
  return cache;
}

// Walks like the first generation, but hands the analyzer only what changed and what was deleted
// since its state was last updated, and takes the map it returns.
py::object incremental_analyze_v2(py::handle session, py::handle root) {
  py::module_ m = agent_module();
  py::object t2 = m.attr("terrain2");
  py::object cache = second_generation_cache(m, session, root);
  const CacheTables tables = tables_of(cache);
  py::object state = item_or_new(cache, "v2state", [&] { return t2.attr("incremental_state")(); });

  const std::string resolved = up::resolve_root(cp::fs_path_arg(root, "root"));
  // `sig2` lives inside the state, so dropping the state also forgets which files it has taken in.
  // The cache's `sig` can be newer, for example after a first-generation run without this state.
  py::dict sig2 = cp::dict_arg(item_or_new(state, "sig2", [] { return py::dict(); }), "the state's sig2");
  SecondPass pass(m, resolved, tables, sig2);
  up::walk_pass(resolved, pass);

  // Code files the state still holds that this walk has no record for.
  py::set current(pass.keys());
  // With a, b and c in `sig2` and only a and c listed by this walk, b is deleted. A file that
  // still exists but no longer has a record counts as deleted too. The removal is a second loop
  // because `sig2` must not change while it is iterated.
  py::set deleted;
  for (auto item : sig2)
    if (!cp::contains(current, item.first)) cp::add(deleted, item.first);
  for (py::handle key : deleted) cp::discard(sig2, key);

  // A state that never took a file in starts cold: every code file changed.
  py::set changed = pass.changed();
  if (!cp::truthy(cp::get_item(state, "meta"))) {
    // This rebinds the local handle and leaves the pass's own set as it was. Every listed file is
    // now reported as changed, including those whose stored stat matched.
    changed = current;
    // Stamps each listed file with the cache's stat pair, so the next pass does not report it as
    // changed once more.
    for (py::handle key : pass.keys())
      if (py::object pair = cp::lookup(tables.sig, key)) cp::set_item(sig2, key, pair);
  }

  py::object out = t2.attr("incremental_apply")(state, pass.keys(), tables.results, changed, deleted,
                                                cp::fs_str(resolved));
  // The inventory keys are added to the map the analyzer returned, which therefore has to be a
  // dict.
  py::dict doc = cp::dict_arg(out, "the incremental map");
  add_inventory(m, doc, session, resolved, pass.other(), pass.rows());
  return doc;
}

// --- [reindex entry] ---------------------------------------------------------

void write_stderr(const std::string& line) {
  // Goes through Python's sys.stderr, so a stream the host has put in its place receives the line.
  py::module_::import("sys").attr("stderr").attr("write")(cp::str_of(line));
}

// Drops the second generation's state, so its next call starts cold.
void wipe_state(py::handle session) {
  // Only the state is removed. The results, stats and unindexed rows remain, so the
  // first-generation run that follows a failure can reuse them.
  if (py::object cache = parse_cache_of(session)) cp::discard(cache, py::str("v2state"));
}

std::size_t char_count(const std::string& text) {
  std::size_t n = 0;
  // Counts the bytes that do not continue a UTF-8 character. In the two bytes C3 A9 of "é", C3
  // masks to C0 and is counted, while A9 masks to 80 and is not, giving one character.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string map_text(py::handle doc) {
  return cp::dumps_host(doc, core::DumpOptions::spaced(true), cp::NonJson::as_text);
}

// The failure line for the host exception in flight (an ordinary one).
std::string failure_of(const py::error_already_set& e) {
  const std::string type_name = py::str(e.type().attr("__name__"));
  const std::string message = py::str(e.value());
  return up::failure_line(type_name, message);
}

// Chooses the generation. With the second one on, its map is returned, or compared with the first
// one's when verifying. An ordinary failure or a difference is written to stderr, the state is
// dropped and the first generation's map is returned.
py::object incremental_analyze(py::handle session, py::handle root) {
  py::module_ m = agent_module();
  if (up::second_generation_on()) {
    // Only the text of the failure is carried out of the handler. The report, the wipe and the
    // fallback run after it, once the exception object has been released.
    std::string failure;
    try {
      try {
        py::object second = m.attr("_incremental_analyze_v2")(session, root);
        if (!up::verify_on()) return second;
        // Runs over the same session cache the second generation has just updated, so files
        // unchanged since then are not analyzed again.
        py::object first = m.attr("_incremental_analyze_v1")(session, root);
        const std::string second_text = map_text(second);
        const std::string first_text = map_text(first);
        // The maps are compared as serialized text, so a difference anywhere in them counts. On a
        // mismatch the first generation's map is the one returned.
        if (second_text == first_text) return second;
        write_stderr(up::divergence_line(char_count(second_text), char_count(first_text)));
        wipe_state(session);
        return first;
      } catch (py::error_already_set&) {
        // Host exceptions pass through untouched; without this clause the catch-all below would
        // translate them as if they were core errors.
        throw;
      } catch (...) {
        // A core error: raised as the host exception the bridge maps it to.
        cp::set_error_from_current_exception();
        // The constructor takes over the Python error set just above. Thrown from the inner
        // handler, it is caught by the outer one, so core and host errors share one path.
        throw py::error_already_set();
      }
    } catch (py::error_already_set& e) {
      // KeyboardInterrupt and SystemExit do not derive from Exception, so they leave here and do
      // not start the fallback.
      if (!e.matches(PyExc_Exception)) throw;
      failure = failure_of(e);
    }
    write_stderr(failure);
    wipe_state(session);
  }
  return m.attr("_incremental_analyze_v1")(session, root);
}

// --- [parse-cache packing] ---------------------------------------------------

// Calls fn(key, value) for every entry of a mapping, in its order.
template <class F>
void for_items(py::handle mapping, F&& fn) {
  // PyDict_Next walks the dict directly and lends its keys and values without references. `fn`
  // must therefore not add or remove entries of the mapping it is being called for; the callers
  // here write to a separate container.
  if (PyDict_Check(mapping.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(mapping.ptr(), &pos, &k, &v)) fn(py::handle(k), py::handle(v));
    return;
  }
  for (py::handle item : mapping.attr("items")()) fn(item[py::int_(0)], item[py::int_(1)]);
}

py::list list_of(py::handle seq) {
  // Makes a new list even when given a list, so sorted_list and key_row can change the result
  // without touching the cache.
  PyObject* out = PySequence_List(seq.ptr());
  if (!out) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(out);
}

py::list sorted_list(py::handle items) {
  // A set has no fixed order, so sorting makes equal sets pack to equal lists. The elements must
  // be comparable with each other, otherwise the sort raises.
  py::list out = list_of(items);
  if (PyList_Sort(out.ptr()) != 0) throw py::error_already_set();
  return out;
}

// The named section of a map, or a null handle when it is missing, None or empty.
py::object section(py::handle owner, const char* name) {
  py::object v = cp::lookup(owner, py::str(name));
  if (!cp::truthy(v)) return py::object();
  return v;
}

// A section stored unchanged (the same object), or a new empty dict.
py::object shared_section(py::handle owner, const char* name) {
  py::object v = cp::lookup(owner, py::str(name));
  return v ? v : py::dict();
}

// A map whose every value is turned by fn; an empty map for a null section.
template <class F>
py::dict each_value(py::handle table, F&& fn) {
  py::dict out;
  // Together with section(), this makes a missing, None or empty table pack as an empty dict.
  if (!table) return out;
  for_items(table, [&](py::handle k, py::handle v) { cp::set_item(out, k, fn(v)); });
  return out;
}

// The key's elements followed by its value: [caller, callee, sites].
py::list key_row(py::handle key, py::handle value) {
  // JSON has no tuple keys, so the key is spread into the row: ("a", "b") with the value 5 becomes
  // ["a", "b", 5]. restore_rows reverses this.
  py::list row = list_of(key);
  cp::append(row, value);
  return row;
}

py::list keyed_rows(py::handle table) {
  py::list out;
  if (!table) return out;
  for_items(table, [&](py::handle k, py::handle v) { cp::append(out, key_row(k, v)); });
  return out;
}

py::dict pack_meta(py::handle entry) {
  py::dict out;
  for_items(entry, [&](py::handle k, py::handle v) {
    // Sets become sorted lists and other values are stored as they are. A list does not show that
    // it was a set, so unpack_meta goes by field name; a new set-valued field must be added to its
    // list there or it comes back as a list.
    cp::set_item(out, k, PyAnySet_Check(v.ptr()) ? py::object(sorted_list(v)) : py::reinterpret_borrow<py::object>(v));
  });
  return out;
}

py::dict pack_fragment(py::handle fragment) {
  py::dict out;
  out["edges"] = keyed_rows(section(fragment, "edges"));
  out["refs"] = keyed_rows(section(fragment, "refs"));
  for (const char* name : {"external", "defs", "flow"}) out[name] = shared_section(fragment, name);
  return out;
}

// Turns the pair of an id set and a raw map into a two-element list, with the ids sorted and each
// value of the map as a list.
py::list pack_ancestry(py::handle pair) {
  py::object ids = cp::get_item(pair, py::int_(0));
  py::object raw = cp::get_item(pair, py::int_(1));
  py::list out;
  cp::append(out, sorted_list(ids));
  cp::append(out, each_value(raw, [](py::handle v) { return list_of(v); }));
  return out;
}

// Nothing is demanded of the cache, so a session that ran only the first generation packs an empty
// `meta`. After a restore, that empty table makes the second generation start cold.
py::dict pack_incremental_cache(py::handle cache) {
  py::object state = section(cache, "v2state");
  py::object frag = section(state, "frag");
  const auto as_list = [](py::handle v) { return list_of(v); };

  // unpack_incremental_cache requires each key written here, so a section dropped or renamed on
  // this side alone turns every later load into a miss.
  py::dict v2;
  v2["meta"] = each_value(section(state, "meta"), pack_meta);
  v2["frag"] = each_value(frag, pack_fragment);
  v2["post"] = state ? shared_section(state, "post") : py::dict();
  v2["import_sig"] = each_value(section(state, "import_sig"), [](py::handle entries) {
    py::list out;
    for (py::handle entry : entries) cp::append(out, list_of(entry));
    return out;
  });
  v2["ancestry_raw"] = each_value(section(state, "ancestry_raw"), pack_ancestry);
  v2["instance_frag"] = state ? shared_section(state, "instance_frag") : py::dict();
  v2["class_bases_prev"] = each_value(section(state, "class_bases_prev"), as_list);
  v2["sig2"] = each_value(section(state, "sig2"), as_list);

  py::dict out;
  out["cache_version"] = up::INCREMENTAL_CACHE_VERSION;
  out["results"] = shared_section(cache, "results");
  // The stat tuples are written as lists, and the restore must turn them back, because stat_of
  // matches tuples only.
  out["sig"] = each_value(section(cache, "sig"), as_list);
  out["unindexed"] = shared_section(cache, "unindexed");
  out["v2state"] = v2;
  return out;
}

// Unpacking: a shape it cannot take makes the whole cache a miss.
struct Miss {};

// mapping[name] of a map; a missing key, or no map to look in, is a miss.
py::object required(py::handle mapping, const char* name) {
  // A key stored with the value None counts as present; only an absent key is a miss.
  if (!PyDict_Check(mapping.ptr())) throw Miss{};
  PyObject* v = PyDict_GetItemString(mapping.ptr(), name);
  if (!v) throw Miss{};
  return py::reinterpret_borrow<py::object>(v);
}

// A map whose entries are walked: anything else is an error for the caller.
py::handle walked(py::handle v, const char* what) {
  // This raises TypeError and not Miss. unpack_incremental_cache catches only Miss, so the error
  // goes on through load_incremental_cache to its caller.
  if (!PyDict_Check(v.ptr()))
    throw py::type_error(std::string("the incremental cache's ") + what + " is a " +
                         std::string(py::str(py::type::handle_of(v).attr("__name__"))) + ", not a map");
  return v;
}

bool is_sequence(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

py::tuple tuple_of(py::handle v) {
  // Restricted to lists and tuples because a str is a sequence in Python as well: "ab" would
  // otherwise become ("a", "b").
  if (!is_sequence(v)) throw Miss{};
  PyObject* t = PySequence_Tuple(v.ptr());
  if (!t) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(t);
}

// A stored list of exactly n elements.
py::tuple exactly(py::handle v, Py_ssize_t n) {
  py::tuple t = tuple_of(v);
  if (PyTuple_GET_SIZE(t.ptr()) != n) throw Miss{};
  return t;
}

py::set set_of(py::handle v) {
  if (!is_sequence(v)) throw Miss{};
  PyObject* s = PySet_New(v.ptr());
  if (!s) {
    // Cleared before the C++ exception is thrown, so no Python error is left pending when the
    // caller turns the miss into None.
    PyErr_Clear();  // an element that cannot be a set member
    throw Miss{};
  }
  return py::reinterpret_steal<py::set>(s);
}

// out[key] = value, an unhashable key being a miss.
void put(py::dict& out, py::handle key, py::handle value) {
  // A JSON-style list used as a key is unhashable and fails here. A second value for an equal key
  // replaces the first.
  if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) {
    PyErr_Clear();
    throw Miss{};
  }
}

template <class F>
py::dict restore_each(py::handle table, const char* what, F&& fn) {
  py::dict out;
  // Two kinds of failure meet here: a table that is no map raises TypeError through walked(),
  // while an entry that `fn` or put() cannot take is a miss.
  for_items(walked(table, what), [&](py::handle k, py::handle v) { put(out, k, fn(v)); });
  return out;
}

// Rows [k1, ..., kn, value] back to a map from the key tuple to the value;
// of two equal keys the later one stays.
py::dict restore_rows(py::handle rows, Py_ssize_t width) {
  if (!PyList_Check(rows.ptr())) throw Miss{};
  py::dict out;
  for (py::handle row : rows) {
    py::tuple t = exactly(row, width);
    // The first width - 1 elements form the key. With width 3, ["a", "b", 5] gives the key ("a",
    // "b") and the value 5; a row of any other length is a miss.
    PyObject* key = PyTuple_GetSlice(t.ptr(), 0, width - 1);
    if (!key) throw py::error_already_set();
    put(out, py::reinterpret_steal<py::object>(key), t[width - 1]);
  }
  return out;
}

py::dict unpack_meta(py::handle entry) {
  static constexpr std::array<const char*, 3> kSets{"def_names", "member_names", "referenced"};
  py::dict out;
  for_items(walked(entry, "meta entry"), [&](py::handle k, py::handle v) {
    // Only a str key is compared with the names, since the comparison function needs a str; other
    // keys keep their value as stored.
    const bool is_set = PyUnicode_Check(k.ptr()) && std::any_of(kSets.begin(), kSets.end(), [&](const char* name) {
                          return PyUnicode_CompareWithASCIIString(k.ptr(), name) == 0;
                        });
    put(out, k, is_set ? py::object(set_of(v)) : py::reinterpret_borrow<py::object>(v));
  });
  return out;
}

py::dict unpack_fragment(py::handle fragment) {
  py::dict out;
  // The widths count the value too: an edge has a key of two parts, a reference one of three. They
  // must agree with the key tuples that keyed_rows spread out.
  out["edges"] = restore_rows(required(fragment, "edges"), 3);
  out["refs"] = restore_rows(required(fragment, "refs"), 4);
  for (const char* name : {"external", "defs", "flow"}) out[name] = required(fragment, name);
  return out;
}

py::tuple unpack_ancestry(py::handle stored) {
  py::tuple pair = exactly(stored, 2);
  py::set ids = set_of(pair[0]);
  // Each value of the raw map must have exactly two elements; one of another length makes the
  // whole cache a miss.
  py::dict raw = restore_each(pair[1], "ancestry map", [](py::handle v) { return exactly(v, 2); });
  return py::make_tuple(ids, raw);
}

// Both levels become tuples again. In Python a list never equals a tuple, so leaving either level
// as a list would make a restored signature differ from a newly made one.
py::tuple unpack_import_sig(py::handle stored) {
  py::tuple entries = tuple_of(stored);
  py::list out;
  for (py::handle entry : entries) cp::append(out, tuple_of(entry));
  PyObject* t = PyList_AsTuple(out.ptr());
  if (!t) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(t);
}

py::object unpack_incremental_cache(py::handle data) {
  walked(data, "value");
  py::object version = cp::lookup(data, py::str("cache_version"));
  if (!version) return py::none();
  // The comparison can itself raise, which shows as -1 and must not be read as equal. An absent or
  // different version gives None before the layout is looked at.
  const int same = PyObject_RichCompareBool(version.ptr(), py::int_(up::INCREMENTAL_CACHE_VERSION).ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  if (same == 0) return py::none();
  try {
    // All sections of the state are fetched before one is converted, so a state with a missing
    // section is given up before the larger work of rebuilding the tables.
    py::object state = required(data, "v2state");
    py::object meta = required(state, "meta");
    py::object frag = required(state, "frag");
    py::object post = required(state, "post");
    py::object import_sig = required(state, "import_sig");
    py::object ancestry = required(state, "ancestry_raw");
    py::object instance = required(state, "instance_frag");
    py::object bases = required(state, "class_bases_prev");
    py::object sig2 = required(state, "sig2");

    py::dict v2;
    v2["meta"] = restore_each(meta, "meta", unpack_meta);
    v2["frag"] = restore_each(frag, "frag", unpack_fragment);
    v2["post"] = post;
    v2["import_sig"] = restore_each(import_sig, "import_sig", unpack_import_sig);
    v2["ancestry_raw"] = restore_each(ancestry, "ancestry_raw", unpack_ancestry);
    v2["instance_frag"] = instance;
    v2["class_bases_prev"] = restore_each(bases, "class_bases_prev", tuple_of);
    v2["sig2"] = restore_each(sig2, "sig2", tuple_of);

    py::dict out;
    out["results"] = required(data, "results");
    // Restored as tuples so that stat_of accepts them; as lists, no file would match and each
    // would be analyzed again.
    out["sig"] = restore_each(required(data, "sig"), "sig", tuple_of);
    out["unindexed"] = required(data, "unindexed");
    out["v2state"] = v2;
    return out;
  } catch (const Miss&) {
    // One bad entry discards the whole cache, and what was restored up to then is released. The
    // caller starts from an empty cache and never works with a partial one.
    return py::none();
  }
}

// --- [cache files] -----------------------------------------------------------

// memory.project_dir(root) / name: where a cache file of the project lies.
py::object state_file(py::handle root, std::string_view name) {
  py::object dir = agent_module().attr("memory").attr("project_dir")(root);
  // Uses Python's own "/" operator, so the result has whatever type project_dir's value gives,
  // such as a pathlib path. Both save functions call ensure_orvane_dir before they write there.
  PyObject* path = PyNumber_TrueDivide(dir.ptr(), cp::str_of(name).ptr());
  if (!path) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(path);
}

bool is_os_or_value_error(py::error_already_set& e) { return e.matches(PyExc_OSError) || e.matches(PyExc_ValueError); }

// The decrypted content of a cache file; a null handle when the file is
// absent, unreadable, foreign or damaged.
py::object read_cache_file(py::handle path_obj) {
  try {
    const std::string path = cp::fs_path_arg(path_obj, "a cache path");
    // The file is read without the GIL into a C++ string; the decryption after it calls Python and
    // needs the GIL again.
    const std::string data = cp::nogil([&] { return core::read_bytes(path); });
    // A cache file decodes into a great many objects none of which is garbage.
    cp::GcPause pause;
    return agent_module().attr("cipher").attr("decrypt")(py::bytes(data));
  } catch (const core::OSError&) {
    return py::object();
  } catch (py::error_already_set& e) {
    // A ValueError counts as foreign or damaged content, an OSError as an unreadable file. Other
    // host exceptions are passed on.
    if (is_os_or_value_error(e)) return py::object();
    throw;
  }
}

// Encrypts a value for a cache file, then writes it through `write`.
template <class W>
void write_cache_file(py::handle path_obj, py::handle value, W&& write) {
  const std::string path = cp::fs_path_arg(path_obj, "a cache path");
  // The value is encrypted in full before `write` is called, so a failure here leaves the present
  // file untouched. The bytes are then held in a C++ string, which lets the write run without the
  // GIL.
  py::object data = agent_module().attr("cipher").attr("encrypt")(value);
  const std::string bytes = cp::bytes_arg(data, "the encrypted cache");
  cp::nogil([&] { write(path, bytes); });
}

// Runs a save; an OSError (host or core) ends it silently.
template <class F>
void quietly(F&& save) {
  try {
    save();
  } catch (const core::OSError&) {
  } catch (py::error_already_set& e) {
    // Only file-system errors are swallowed; a ValueError or TypeError from packing or encrypting
    // still reaches the caller.
    if (!e.matches(PyExc_OSError)) throw;
  }
}

// --- [incremental cache file and checkpoint] --------------------------------

py::object incremental_cache_path(py::handle root) { return state_file(root, up::INCREMENTAL_CACHE_NAME); }

void save_incremental_cache(py::handle session) {
  py::object cache = py::getattr(session, "_parse_cache", py::none());
  py::object index = py::getattr(session, "index", py::none());
  py::object root = index.is_none() ? py::none() : py::getattr(index, "source_root", py::none());
  // The project root is taken from the session's index, so a session without an index has no place
  // to save to and returns quietly, as does one without a cache.
  if (cache.is_none() || root.is_none()) return;
  py::module_ m = agent_module();
  quietly([&] {
    // Packing, like the steps after it, goes through the module's attributes, and the directory is
    // ensured before the file is written into it.
    py::object packed = m.attr("_pack_incremental_cache")(cache);
    py::str root_text(root);
    m.attr("memory").attr("ensure_orvane_dir")(root_text);
    py::object path = m.attr("_incremental_cache_path")(root_text);
    write_cache_file(path, packed, [](const std::string& p, const std::string& bytes) { up::write_then_move(p, bytes); });
  });
}

py::object load_incremental_cache(py::handle root) {
  py::module_ m = agent_module();
  py::object decoded;
  try {
    // Working out the path lies inside the try as well, so an OSError or ValueError from the
    // project directory lookup also counts as no cache.
    decoded = read_cache_file(m.attr("_incremental_cache_path")(root));
  } catch (py::error_already_set& e) {
    if (!is_os_or_value_error(e)) throw;
  }
  if (!decoded) return py::none();
  // Unpacking builds many containers that all stay alive, so collections during it would only cost
  // time. It lies outside the try above, so its errors are not swallowed.
  cp::GcPause pause;
  return m.attr("_unpack_incremental_cache")(decoded);
}

void maybe_save_incremental_cache(py::handle session) {
  // A session without an edit configuration is never checkpointed here. second_generation_cache
  // applies the same test before it loads the file.
  if (!cp::truthy(py::getattr(session, "edit_config", py::none()))) return;
  py::object now = py::module_::import("time").attr("time")();
  // A session that has not saved yet counts as having saved at time 0, the start of the clock's
  // epoch.
  py::object last = py::getattr(session, "_last_cache_save", py::int_(0));
  if (!up::checkpoint_due(py::float_(now).cast<double>(), py::float_(last).cast<double>())) return;
  // The time is noted before the save, so a save that fails, which it does silently for
  // file-system errors, is not repeated at each call but waits for the next interval.
  py::setattr(session, "_last_cache_save", now);
  agent_module().attr("save_incremental_cache")(session);
}

// --- [orientation cache] -----------------------------------------------------

py::object orientation_cache_path(py::handle root) { return state_file(root, up::ORIENTATION_CACHE_NAME); }

bool same_value(py::handle record, const char* key, py::handle want) {
  py::object got = cp::lookup(record, py::str(key));
  // An absent key is compared as None, so it matches only a wanted value that equals None. A
  // comparison that raises is passed on and not read as a mismatch.
  const int r = PyObject_RichCompareBool((got ? got : py::none()).ptr(), want.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object load_orientation_cache(py::handle root, py::handle model, py::handle sig) {
  py::module_ m = agent_module();
  py::object record;
  try {
    record = read_cache_file(m.attr("_orientation_cache_path")(root));
  } catch (py::error_already_set& e) {
    if (!is_os_or_value_error(e)) throw;
  }
  if (!record) return py::none();
  // Content that decrypts to something other than a map is an error for the caller, unlike an
  // unreadable file, which is a plain miss.
  if (!PyDict_Check(record.ptr())) throw py::type_error("the orientation cache holds no map");
  // An answer is reused only for the same project signature, the same model and the same kickoff
  // text. The text is read from the module now, so changing it makes stored answers miss.
  if (!same_value(record, "sig", sig) || !same_value(record, "model", model) ||
      !same_value(record, "kickoff", m.attr("CHAT_KICKOFF")))
    return py::none();
  py::object answer = cp::lookup(record, py::str("answer"));
  return answer ? answer : py::none();
}

void save_orientation_cache(py::handle root, py::handle model, py::handle sig, py::handle answer,
                            py::handle selection) {
  py::module_ m = agent_module();
  // Everything, from working out the path to the write, is inside quietly(), so a directory that
  // cannot be made is as silent as a failed write.
  quietly([&] {
    py::object path = m.attr("_orientation_cache_path")(root);
    m.attr("memory").attr("ensure_orvane_dir")(root);
    py::dict record;
    record["sig"] = sig;
    record["model"] = model;
    record["answer"] = answer;
    record["selection"] = selection;
    // Stored with the answer because load_orientation_cache compares it with the text in force at
    // load time.
    record["kickoff"] = m.attr("CHAT_KICKOFF");
    write_cache_file(path, record, [](const std::string& p, const std::string& bytes) { up::write_whole(p, bytes); });
  });
}

}  // namespace

// Needs `languages` and `terrain2` on the module, so it must run after the step that binds the
// outside modules. The other attributes its functions use are looked up when they are called.
void define_map_upkeep(py::module_& m) {
  // A new set is filled, so adding the data directory does not change the analyzer's own default
  // set.
  py::set skip;
  for (py::handle name : m.attr("languages").attr("DEFAULT_SKIP_DIRS")) skip.add(name);
  // The agent's own data directory joins the names given to the walk as ones to skip, so that its
  // files are not treated as part of the project.
  skip.add(cp::str_of(up::DATA_DIR_NAME));
  m.attr("_LIVE_SCAN_SKIP_DIRS") = skip;
  // release() hands the reference over to the bare handle. It must be taken at setup, before a
  // host can replace the function, because will_analyze detects a replacement by comparing object
  // identity with this one.
  analyzer_classify_fn = py::object(m.attr("terrain2").attr("classify_and_analyze")).release();  // kept for the process

  m.def("_project_signature", &project_signature, py::arg("root"),
        "The SHA-1 of every walked file's \"rel:mtime_ns:size\" line, sorted; None when the walk fails.");
  m.def("_signatures_moved", &signatures_moved, py::arg("session"), py::arg("root"),
        "Whether any walked file changed, appeared or vanished since the session's parse cache saw it.");
  // Both generations are bound under names of their own because the entry reaches them through the
  // module, so replacing either attribute changes what a reindex runs.
  m.def("_incremental_analyze_v1", &incremental_analyze_v1, py::arg("session"), py::arg("root"),
        "The map of root, analyzing only the files whose stat changed since the session's parse cache.");

  m.def("_incremental_analyze_v2", &incremental_analyze_v2, py::arg("session"), py::arg("root"),
        "The map of root through the analyzer's incremental step over the session's parse cache and state.");
  // Setup wraps the entry for a big stack.
  m.def("_incremental_analyze", &incremental_analyze, py::arg("session"), py::arg("root"),
        "The reindex entry: the second generation, falling back to (or verified against) the first.");

  m.def("_reindex_after_write", &reindex_after_write, py::arg("session"), py::arg("index"), py::arg("root"),
        "Reindexes root and makes the session's new CodeIndex (the old one's source root and markup cache).");
  m.def("_restore_index", &restore_index, py::arg("session"), py::arg("source_root"), py::arg("raw"),
        "A new CodeIndex over a snapshot's raw map, made the session's index.");

  // [parse-cache packing]
  m.attr("INCREMENTAL_CACHE_VERSION") = up::INCREMENTAL_CACHE_VERSION;
  m.def("_pack_incremental_cache", &pack_incremental_cache, py::arg("parse_cache"),
        "The JSON-safe form of a parse cache (sections stored unchanged are shared, not copied).");
  m.def("_unpack_incremental_cache", &unpack_incremental_cache, py::arg("data"),
        "The parse cache restored from its packed form, or None for another version or a malformed shape.");

  // [incremental cache file and checkpoint]
  m.attr("INCREMENTAL_CACHE_NAME") = cp::str_of(up::INCREMENTAL_CACHE_NAME);
  m.attr("INCREMENTAL_CACHE_SAVE_INTERVAL_S") = up::INCREMENTAL_CACHE_SAVE_INTERVAL_S;
  m.def("_incremental_cache_path", &incremental_cache_path, py::arg("root"),
        "The incremental cache file in the project's state directory.");
  m.def("save_incremental_cache", &save_incremental_cache, py::arg("session"),
        "Writes the session's parse cache, encrypted, over the project's cache file; a file-system error is quiet.");
  m.def("load_incremental_cache", &load_incremental_cache, py::arg("root"),
        "The parse cache stored for root, or None when the file is absent, foreign, damaged or outdated.");
  m.def("_maybe_save_incremental_cache", &maybe_save_incremental_cache, py::arg("session"),
        "Saves an edit session's parse cache at most once per INCREMENTAL_CACHE_SAVE_INTERVAL_S seconds.");

  // [orientation cache]
  m.attr("ORIENTATION_CACHE_NAME") = cp::str_of(up::ORIENTATION_CACHE_NAME);
  m.def("_orientation_cache_path", &orientation_cache_path, py::arg("root"),
        "The orientation cache file in the project's state directory.");
  m.def("_load_orientation_cache", &load_orientation_cache, py::arg("root"), py::arg("model"), py::arg("sig"),
        "The cached orientation answer when signature, model and kickoff text all match, else None.");
  m.def("_save_orientation_cache", &save_orientation_cache, py::arg("root"), py::arg("model"), py::arg("sig"),
        py::arg("answer"), py::arg("selection"),
        "Stores the orientation answer for root, encrypted; a file-system error is quiet.");
}

}  // namespace colloquy::bind
