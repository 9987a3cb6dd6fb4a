// The map upkeep's binding, shared by its files: the agent module, stat
// pairs, the analyzer's walk, the session's parse cache and the defining
// parts. The parse cache stays a host value on the session (reached by
// attribute); the analyzer, `cipher` and `memory` are reached through the
// module's attributes at each call, so a host (or a test) sees and can
// replace every call made.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "colloquy/bind/bindings.h"
#include "colloquy/upkeep/sweep.h"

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

// The session's `_parse_cache`, or a null handle (no session, no attribute, None).
py::object parse_cache_of(py::handle session);
// The session's parse cache; without one, the cache start() gives (none:
// three empty tables) made the session's.
py::object session_cache(py::handle session, const std::function<py::object()>& start = {});
// cache[name] as a dict (TypeError otherwise).
py::dict table_of(py::handle cache, const char* name);

// The cache's three tables; an older cache without `unindexed` gets one.
struct CacheTables {
  py::dict results, sig, unindexed;
};
CacheTables tables_of(py::object cache);

// The parts of the upkeep's binding, defined in this order.
void define_sweeps(py::module_& m);            // _LIVE_SCAN_SKIP_DIRS, _project_signature, _signatures_moved
void define_first_generation(py::module_& m);  // _incremental_analyze_v1
void define_second_generation(py::module_& m); // _incremental_analyze_v2
void define_refresh(py::module_& m);           // _incremental_analyze, _reindex_after_write, _restore_index
void define_cache_packing(py::module_& m);     // INCREMENTAL_CACHE_VERSION, _pack/_unpack_incremental_cache
void define_cache_files(py::module_& m);       // the incremental cache file, its checkpoint, the orientation cache

}  // namespace colloquy::bind::upkeep
