// The map upkeep's binding, shared by its files: the agent module, stat
// pairs, the analyzer's walk and the reindex flows' host. The parse cache
// stays a host value on the session (reached by attribute); the analyzer,
// `cipher` and `memory` are reached through the module's attributes at each
// call, so a host (or a test) sees and can replace every call made.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/upkeep/sweep.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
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
// 2-tuples of ints.
class AnalyzerWalk : public HostWalk {
 public:
  AnalyzerWalk(py::module_& m, const std::string& root);
  bool own_classify() const;
  py::object classify(const py::object& key) const { return classify_(key, base_); }
  static py::object stat_value(up::StatPair pair) { return stat_tuple(pair); }
  static std::optional<up::StatPair> stat_read(py::handle value) { return stat_of(value); }
  template <class F>
  static decltype(auto) unlocked(F&& f) {
    return core::py::nogil(std::forward<F>(f));
  }

 private:
  py::object classify_;
  py::str base_;
};

// The analyzer, looked up on the module at each call, as the host of the
// reindex flows (see up::first_generation_map, up::second_generation_map).
class ReindexHost {
 public:
  ReindexHost() : m_(agent_module()) {}
  AnalyzerWalk walk(const std::string& resolved) { return AnalyzerWalk(m_, resolved); }
  // The root argument made absolute; the skipped directories are found below it.
  const std::string& resolved(py::handle root);
  template <class F>
  decltype(auto) in_bulk(F&& f) {
    // The collector stays off while the records are made, and their keys
    // and short texts are shared (as the map's own conversion shares them).
    const core::py::GcPause pause;
    const core::py::SharedKeys keys;
    return f();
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

 private:
  py::module_ m_;
  std::string root_;
  py::object apply_;
  terrain2::ApplyEntry entry_ = nullptr;
};

// The parts of the upkeep's binding, defined in this order.
void define_sweeps(py::module_& m);         // _LIVE_SCAN_SKIP_DIRS, _project_signature, _signatures_moved
void define_reindex(py::module_& m);        // _incremental_analyze_v1, _incremental_analyze_v2
void define_refresh(py::module_& m);        // _incremental_analyze, _reindex_after_write, _restore_index
void define_cache_packing(py::module_& m);  // INCREMENTAL_CACHE_VERSION, _pack/_unpack_incremental_cache
void define_cache_files(py::module_& m);    // the incremental cache file, its checkpoint, the orientation cache

}  // namespace colloquy::bind::upkeep
