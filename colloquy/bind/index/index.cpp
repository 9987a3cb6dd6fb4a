/*
 * Registers the CodeIndex class on a Python module, unless it is already there: the class object
 * is created first, then handed to one definer per group of members.
 */
#include "colloquy/bind/index/code_index.h"


namespace colloquy::bind {

void define_code_index(py::module_& m) {
  if (core::py::class_exists<index::PyCodeIndex>(m, "CodeIndex")) return;
  index::CodeIndexClass cls(m, "CodeIndex", py::dynamic_attr(), "The precomputed index over one analyzer map.");
  index::define_construction(cls);
  index::define_members(cls);
  index::define_queries(cls);
  index::define_cards(cls);
  index::define_listings(cls);
  index::define_flow(m, cls);
  index::define_files(cls);
  index::define_markup(cls);
  index::define_search(cls);
}

}  // namespace colloquy::bind
