/*
 * Adds the upkeep's four parts to the module in the header's order.
 */
#include "colloquy/bind/upkeep/upkeep.h"

namespace colloquy::bind {

void define_map_upkeep(py::module_& m) {
  upkeep::define_sweeps(m);
  upkeep::define_reindex(m);
  upkeep::define_cache_packing(m);
  upkeep::define_cache_files(m);
}

}  // namespace colloquy::bind
