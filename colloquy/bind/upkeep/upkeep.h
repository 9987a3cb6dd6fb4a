// The map upkeep's binding, shared by its files: the agent module, stat
// pairs, the analyzer's walk and the reindex flows' host. The parse cache
// stays a host value on the session (reached by attribute); the analyzer,
// `cipher` and `memory` are reached through the module's attributes at each
// call, so a host (or a test) sees and can replace every call made.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/upkeep/generation2.h"
#include "colloquy/upkeep/sweep.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/host_values.h"
#include "core/py/os_quiet.h"
#include "core/py/own.h"
#include "terrain2/terrain2.h"

namespace colloquy::bind::upkeep {

namespace up = colloquy::upkeep;

py::module_ agent_module();

py::tuple stat_tuple(up::StatPair pair);
// A recorded stat pair: a 2-tuple of ints; anything else never matches.
std::optional<up::StatPair> stat_of(py::handle value);

// The analyzer's walk of the resolved root with the live skip set, one
// file at a time, beside a signature table (none: an empty one); each path
// key stays the str the walk yielded.
class HostWalk : public up::RecordedWalk {
 public:
  HostWalk(py::module_& m, const std::string& root, py::dict sig = {});
  bool next() override;
  const std::string& path() const override { return path_; }
  std::optional<up::StatPair> recorded() const override;
  std::size_t recorded_count() const override { return static_cast<std::size_t>(PyDict_Size(sig_.ptr())); }
  const py::object& key() const { return key_; }

 private:
  py::object it_;
  py::object key_;
  std::string path_;
  py::dict sig_;
};

// The same walk as a cache pass takes it (see up::CachePassOf): the
// analyzer's classify_and_analyze looked up once per pass, stat pairs as
// 2-tuples of ints. While the analyzer's iter_files is its own, the walk
// runs here in C++, each file's status read as its directory is listed and
// each path key made as iter_files makes it.
//
// What the analyzer's own walk met besides the files, once it has ended:
// the skipped directories below the root (see find_skipped_dirs), with the
// skip names that made them, and whether they are the whole set that
// find_skipped_dirs gives (every directory listed, none deep, under its cap).
struct WalkedSkips {
  std::string root;
  bool ended = false;
  bool whole = false;
  std::vector<std::string> skip, dirs;  // both sorted
};

class AnalyzerWalk {
 public:
  // `skips`, when given, receives what the analyzer's own walk met.
  AnalyzerWalk(py::module_& m, const std::string& root, std::shared_ptr<WalkedSkips> skips = {});
  bool next();
  const std::string& path() const { return path_; }
  const py::object& key() const { return key_; }
  up::StatPair status() const;
  bool own_classify() const;
  py::object classify(const py::object& key) const { return classify_(key, base_); }
  static py::object stat_value(up::StatPair pair) { return stat_tuple(pair); }
  static std::optional<up::StatPair> stat_read(py::handle value) { return stat_of(value); }
  template <class F>
  static decltype(auto) unlocked(F&& f) {
    return core::py::nogil(std::forward<F>(f));
  }

 private:
  std::optional<HostWalk> host_;                      // a walk the host replaced
  std::optional<terrain2::filepass::FileWalk> own_;  // else the analyzer's own
  py::object key_;
  std::string path_;
  terrain2::filepass::FileStatus status_;
  std::shared_ptr<WalkedSkips> skips_;
  py::object classify_;
  py::str base_;
};

// The agent module as the host of the upkeep's flows over its values (see
// colloquy/upkeep: cache_pass.h, refresh.h, cache_files.h): its functions and
// values, the analyzer's and `cipher`'s, looked up at each call; `cipher`
// seals a cache file, run in C++ while it is cipher's own.
// f's result, the values it made handed to the collector's oldest
// generation when they are at least `from` (core/py/gc.h). The collector
// stays off until then, so no young collection walks them on the way.
template <class F>
decltype(auto) made_aged(F&& f, Py_ssize_t from = core::py::kLargeBatch) {
  const core::py::GcPause pause;
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    f();
    core::py::age_large_batch(from);
  } else {
    auto made = f();
    core::py::age_large_batch(from);
    return made;
  }
}

class ModuleHost {
 public:
  ModuleHost() : m_(agent_module()) {}
  template <class... A>
  py::object call(const char* name, A&&... args) {
    return m_.attr(name)(std::forward<A>(args)...);
  }
  py::object value(const char* name) { return m_.attr(name); }

  // The reindex flows'.
  AnalyzerWalk walk(const std::string& resolved) {
    walked_ = std::make_shared<WalkedSkips>();
    walked_->root = resolved;
    return AnalyzerWalk(m_, resolved, walked_);
  }
  // The root argument made absolute; the skipped directories are found below it.
  const std::string& resolved(py::handle root);
  template <class F>
  decltype(auto) in_bulk(F&& f) {
    // The collector stays off while the records are made, and their keys
    // and short texts are shared (as the map's own conversion shares them).
    return made_aged([&]() -> decltype(auto) {
      const core::py::SharedKeys keys;
      return f();
    });
  }
  py::object other_files_list(const std::vector<std::string>& names);
  std::size_t other_files_max();
  py::object skipped_dirs();
  py::object rebuild(const py::object& records, const std::string& resolved);
  py::object load_checkpoint(py::handle root) { return m_.attr("load_incremental_cache")(root); }
  py::object new_state() { return m_.attr("terrain2").attr("incremental_state")(); }
  bool find_apply();
  py::object apply(const py::object& state, const py::object& keys, const py::object& results,
                   const py::object& changed, const py::object& deleted, const std::string& resolved,
                   terrain2::GivenRecords& given);

  // The reindex entry's.
  static void note(const std::string& line);
  static std::string map_text(py::handle doc);
  // A core error comes out as the host exception it maps to.
  template <class F>
  static std::optional<py::object> unless_failed(F&& f, std::string& failure) {
    try {
      return core::py::host_errors(std::forward<F>(f));
    } catch (py::error_already_set& e) {
      if (!core::py::ordinary_error(e)) throw;
      failure = up::failure_line(core::py::error_type_name(e), std::string(py::str(e.value())));
    }
    return std::nullopt;
  }

  // The cache files'. memory.project_dir(root) / name: where one lies.
  py::object state_file(py::handle root, std::string_view name);
  void ensure_dir(py::handle root) { m_.attr("memory").attr("ensure_orvane_dir")(root); }
  static py::object text_of(py::handle v) { return py::str(v); }
  py::object read_sealed(const std::function<py::object()>& path_of);
  void write_sealed(py::handle path, py::handle value, bool moved);
  template <class F>
  static void quiet(F&& f) {
    core::py::unless_os_error(std::forward<F>(f));
  }
  template <class F>
  static decltype(auto) without_collector(F&& f) {
    return made_aged(std::forward<F>(f));
  }
  static py::object now() { return py::module_::import("time").attr("time")(); }
  static double seconds(const py::object& v) { return py::float_(v).cast<double>(); }

 private:
  py::module_ m_;
  std::string root_;
  std::shared_ptr<WalkedSkips> walked_;  // of the last walk over root_
  py::object apply_;
  terrain2::ApplyEntry entry_ = nullptr;
};

// A module function: Flow run on the call's arguments with a new host.
template <auto Flow, class... A>
auto hosted(A... args) {
  ModuleHost host;
  return Flow(args..., host);
}

// The parts of the upkeep's binding, defined in this order.
void define_sweeps(py::module_& m);         // _LIVE_SCAN_SKIP_DIRS, _project_signature, _signatures_moved
void define_reindex(py::module_& m);        // _incremental_analyze(_v1, _v2), _reindex_after_write, _restore_index
void define_cache_packing(py::module_& m);  // INCREMENTAL_CACHE_VERSION, _pack/_unpack_incremental_cache
void define_cache_files(py::module_& m);    // the incremental cache file, its checkpoint, the orientation cache

}  // namespace colloquy::bind::upkeep
