// The drivers: one file's record, a directory run with the caller's stat
// cache, and the command line. The records a directory run returns are the
// caller's objects: the cache holds them and later runs hand back the very
// same ones.
#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "deepcall/deepcall.h"
#include "pinmark/bind/bindings.h"
#include "pinmark/bind/records.h"
#include "pinmark/cli.h"
#include "pinmark/driver.h"
#include "pinmark/packed.h"

namespace pinmark::bind {

using core::py::set_item;

namespace {

py::object fs_str(py::handle path, const char* what) {
  py::object p = py::module_::import("os").attr("fspath")(path);
  if (!PyUnicode_Check(p.ptr()))
    throw core::TypeError(std::string(what) + " must be a str or a path object, not " + Py_TYPE(p.ptr())->tp_name);
  return p;
}

std::string fs_bytes(py::handle path) {
  auto b = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
  if (!b) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
  // The system calls would see a shorter path.
  if (out.find('\0') != std::string::npos) throw core::ValueError("embedded null byte");
  return out;
}

py::object fs_decode(const std::string& s) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// One warning line on stderr per link the walk left out.
void warn_outside(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  py::object err = py::module_::import("sys").attr("stderr");
  for (const std::string& key : keys) err.attr("write")(fs_decode(outside_link_warning(key) + "\n"));
  err.attr("flush")();
}

// A C++ record as the host's, with the caller's path object in its first place:
// a file name that is not UTF-8 is only a str in the host's escaped form.
py::object record_with_path(core::Json& record, py::handle path) {
  record["path"] = "";
  const core::py::GcPause no_gc;
  py::object out = core::py::to_python(record);
  record = nullptr;
  set_item(out, keys().path, path);
  return out;
}

// A cache entry whose stat key equals `stat_key`: its record (a borrowed
// reference, Py_None included); nullptr for a miss.
PyObject* cached_record(PyObject* entry, PyObject* stat_key) {
  if (!entry) return nullptr;
  PyObject* first;
  PyObject* second;
  if (PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) == 2) {
    first = PyTuple_GET_ITEM(entry, 0);
    second = PyTuple_GET_ITEM(entry, 1);
  } else if (PyList_Check(entry) && PyList_GET_SIZE(entry) == 2) {
    first = PyList_GET_ITEM(entry, 0);
    second = PyList_GET_ITEM(entry, 1);
  } else {
    return nullptr;
  }
  const int same = PyObject_RichCompareBool(first, stat_key, Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same ? second : nullptr;
}

// The misses read and scanned on a big-stack thread (and its workers), each
// record held as its tape, while the calling thread, holding the GIL, reads
// the finished ones into host objects in the order they finish.
class BackgroundScan {
 public:
  explicit BackgroundScan(const std::vector<const WalkedFile*>& misses)
      : misses_(misses), outcomes_(misses.size()), tapes_(misses.size()) {
    if (misses.empty()) {
      finished_ = true;
      return;
    }
    started_ = deepcall::start_big_stack_thread(&BackgroundScan::body, this, &thread_);
    if (!started_) core::py::nogil([&] { run(); });
  }
  // The scan is waited for even when the reading fails.
  ~BackgroundScan() { join(); }
  BackgroundScan(const BackgroundScan&) = delete;
  BackgroundScan& operator=(const BackgroundScan&) = delete;

  // The misses settled since the last call, waiting without the GIL while
  // none is; empty once every miss is settled and taken.
  std::vector<std::size_t> next() {
    std::vector<std::size_t> out;
    py::gil_scoped_release release;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !settled_.empty() || finished_; });
    out.swap(settled_);
    return out;
  }

  // Waits for the scan's end (without the GIL); what it failed with, if anything, is thrown.
  void finish() {
    join();
    if (error_) std::rethrow_exception(error_);
  }

  FileOutcome& outcome(std::size_t m) { return outcomes_[m]; }
  std::string& tape(std::size_t m) { return tapes_[m]; }

 private:
  static void* body(void* self) {
    static_cast<BackgroundScan*>(self)->run();
    return nullptr;
  }

  void run() {
    try {
      analyze_files_into(
          misses_, outcomes_,
          [&](std::size_t m, FileOutcome& o) {
            o.record["path"] = nullptr;  // the caller's object goes there
            tapes_[m] = host_tape(o.record);
            o.record = nullptr;
          },
          [&](std::size_t m) {
            const std::lock_guard lock(mu_);
            settled_.push_back(m);
            cv_.notify_one();
          });
    } catch (...) {
      error_ = std::current_exception();
    }
    const std::lock_guard lock(mu_);
    finished_ = true;
    cv_.notify_one();
  }

  void join() {
    if (!started_) return;
    started_ = false;
    py::gil_scoped_release release;
    pthread_join(static_cast<pthread_t>(thread_), nullptr);
  }

  const std::vector<const WalkedFile*>& misses_;
  std::vector<FileOutcome> outcomes_;
  std::vector<std::string> tapes_;  // per miss: its record's tape until it is read
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::size_t> settled_;  // guarded by mu_
  bool finished_ = false;             // guarded by mu_
  std::exception_ptr error_;
  bool started_ = false;
  unsigned long thread_ = 0;
};

// One directory run: the walked files, their keys, stat keys and records
// (from the cache or freshly scanned).
class DirectoryRun {
 public:
  DirectoryRun(std::vector<WalkedFile> walked, py::handle cache)
      : walked_(std::move(walked)), cache_(cache), cached_(!cache.is_none()), records_(walked_.size()) {}

  // Cache lookups first; only the misses are read and scanned.
  std::vector<const WalkedFile*> look_up() {
    std::vector<const WalkedFile*> misses;
    keys_.reserve(walked_.size());
    stat_keys_.reserve(walked_.size());
    for (std::size_t i = 0; i < walked_.size(); ++i) {
      keys_.push_back(fs_decode(walked_[i].key));
      stat_keys_.push_back(py::make_tuple(walked_[i].mtime_ns, walked_[i].size));
      PyObject* entry = cached_ ? PyDict_GetItemWithError(cache_.ptr(), keys_[i].ptr()) : nullptr;
      if (!entry && PyErr_Occurred()) throw py::error_already_set();
      PyObject* hit = cached_record(entry, stat_keys_[i].ptr());
      if (hit) {
        records_[i] = py::reinterpret_borrow<py::object>(hit);
      } else {
        misses.push_back(&walked_[i]);
        miss_index_.push_back(i);
      }
    }
    return misses;
  }

  // The `files` map: cached records and the outcomes of the misses, in walk
  // order. The misses are scanned meanwhile; each tape is read as its file
  // finishes and freed, equal short texts one object, and so are the equal
  // values that TapeShare names.
  py::dict files(const std::vector<const WalkedFile*>& misses) {
    const core::py::GcPause no_gc;
    const core::py::SharedKeys shared;
    TapeShare values;
    std::vector<py::object> fresh(misses.size());
    BackgroundScan scan(misses);
    for (std::vector<std::size_t> batch; !(batch = scan.next()).empty();)
      for (const std::size_t m : batch)
        if (scan.outcome(m).kind == FileOutcome::Kind::Record)
          fresh[m] = record_of(scan.tape(m), keys_[miss_index_[m]], values);
    scan.finish();
    py::dict files;
    for (std::size_t i = 0, m = 0; i < walked_.size(); ++i) {
      if (!records_[i]) {
        const std::size_t miss = m++;
        if (!take(i, scan.outcome(miss), std::move(fresh[miss]))) continue;
      }
      present_.insert(i);
      if (!records_[i].is_none()) set_item(files, keys_[i], records_[i]);
    }
    return files;
  }

  // Drops the cache entries of files the walk no longer found.
  void prune_cache() {
    if (!cached_) return;
    py::set kept;
    for (std::size_t i : present_) kept.add(keys_[i]);
    std::vector<py::object> stale;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(cache_.ptr(), &pos, &k, &v)) {
      const int has = PySet_Contains(kept.ptr(), k);
      if (has < 0) throw py::error_already_set();
      if (!has) stale.push_back(py::reinterpret_borrow<py::object>(k));
    }
    for (const py::object& key : stale)
      if (PyDict_DelItem(cache_.ptr(), key.ptr()) != 0) throw py::error_already_set();
  }

 private:
  // A miss's outcome as its record (None for no web content; `record` is
  // the one read from its tape); false when the file is left out of the index.
  bool take(std::size_t i, const FileOutcome& o, py::object record) {
    using Kind = FileOutcome::Kind;
    if (o.kind == Kind::Unreadable) return false;
    if (o.kind == Kind::Failed) std::rethrow_exception(o.error);
    if (o.kind == Kind::OverBudget) {
      // Not cached either, so the next run warns again.
      py::module_::import("sys").attr("stderr").attr("write")(
          py::str("pinmark: {}: left out of the anchor index ({})\n").format(keys_[i], o.reason));
      return false;
    }
    records_[i] = o.kind == Kind::Record ? std::move(record) : py::none();
    if (cached_) set_item(cache_, keys_[i], py::make_tuple(stat_keys_[i], records_[i]));
    return true;
  }

  // A record from its tape, which is freed; the caller's path object goes in
  // its first place.
  static py::object record_of(std::string& tape, py::handle path, TapeShare& values) {
    py::object out = value_of_tape(tape, &values);
    std::string().swap(tape);
    set_item(out, keys().path, path);
    return out;
  }

  std::vector<WalkedFile> walked_;
  py::handle cache_;
  bool cached_;
  std::vector<py::object> keys_, stat_keys_, records_;
  std::vector<std::size_t> miss_index_;  // per miss: its place in the walk
  std::unordered_set<std::size_t> present_;
};

// {schema, root, files, anchors}: the cascade writes its winners into the
// records, the join builds the cards from them.
py::dict index_document(py::handle root_str, py::dict files) {
  const Keys& K = keys();
  py::dict doc;
  set_item(doc, K.schema, py::str(std::string(SCHEMA)));
  set_item(doc, K.root, core::py::str_of(normal_path(core::py::utf8(root_str))));
  set_item(doc, K.files, files);
  {
    // The scan's threads freed their room: handed back before the view is made.
    ::malloc_trim(0);
    Gathered g = gather(files, ViewFor::Join);
    // The view is freed file by file as the join's plan is made, and the
    // winners are written back after it, so the view, the plan and the new
    // maps are never held whole at once.
    RuleUids rule_uids;
    AnchorPlan plan;
    {
      CascadeResult winners = core::py::nogil([&] {
        CascadeResult w = cascade(g.view);
        mark_winners(g.view, w);
        return w;
      });
      rule_uids = winning_rule_uids(g, winners);
      plan = core::py::nogil([&] { return plan_anchors_freeing(g.view, PlanUids::Left); });
      release_texts(g);
      write_back_effective(g, winners, rule_uids);
    }
    // The cards read neither the view's file parts nor the declarations'
    // objects: their room is handed back before the cards are made.
    release_records_view(g);
    ::malloc_trim(0);
    set_item(doc, K.anchors, cards_of(plan, g, std::move(rule_uids)));
  }
  // What the cards were made from is freed; the document is all that stays.
  ::malloc_trim(0);
  return doc;
}

}  // namespace

py::object analyze_file(py::handle path, py::handle source_text) {
  const std::string p = core::py::name_arg(path, "path");
  const std::string text = core::py::str_arg(source_text, "source_text");
  core::Json record = core::py::nogil([&] { return pinmark::analyze_file(p, text); });
  if (record.is_null()) return py::none();
  return record_with_path(record, path);  // the caller's own object goes in its place
}

py::dict analyze_directory(py::handle root, py::handle cache) {
  const py::object root_str = fs_str(root, "root");
  if (!cache.is_none()) core::py::dict_arg(cache, "cache");
  const std::string root_bytes = fs_bytes(root_str);
  std::vector<std::string> outside;
  DirectoryRun run(core::py::nogil([&] { return walk_web_files(root_bytes, &outside); }), cache);
  warn_outside(outside);
  const std::vector<const WalkedFile*> misses = run.look_up();
  py::dict files = run.files(misses);
  run.prune_cache();
  return index_document(root_str, files);
}

void run_main() {
  auto argparse = py::module_::import("argparse");
  py::object ap = argparse.attr("ArgumentParser")(
      py::arg("description") = "Build the frontend anchor IR (declare/style/grab).");
  ap.attr("add_argument")("path", py::arg("help") = "a file or directory");
  ap.attr("add_argument")("--out", py::arg("default") = "pinmark_fileIR.json",
                          py::arg("help") = "output json (default: pinmark_fileIR.json)");
  ap.attr("add_argument")("--pretty", py::arg("action") = "store_true");
  py::object args = ap.attr("parse_args")();
  py::object path = args.attr("path"), out = args.attr("out");
  const std::string path_bytes = fs_bytes(fs_str(path, "path"));
  const std::string out_bytes = fs_bytes(fs_str(out, "--out"));
  const bool pretty = core::py::truthy(args.attr("pretty"));
  const cli::Counts counts = core::py::nogil([&] { return cli::run(path_bytes, out_bytes, pretty); });
  warn_outside(counts.outside);
  py::print(py::str("pinmark: {} file(s) with frontend content, {} anchors -> {}")
                .format(counts.files, counts.anchors, out));
}

}  // namespace pinmark::bind
