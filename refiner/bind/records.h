// What refiner's bindings read of the caller's records: the interned keys
// and the readers that give the host's errors (KeyError naming a missing
// key, TypeError for a value of the wrong shape).
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "refiner/enriched.h"
#include "refiner/nodes.h"

namespace refiner::bind {

namespace py = pybind11;

// Interned keys and constant texts.
struct Keys {
  using Key = core::py::Key;
  Key schema{"schema"}, root{"root"}, symbols{"symbols"}, edges{"edges"}, candidate_edges{"candidate_edges"},
      references{"references"}, external_calls{"external_calls"}, inheritance{"inheritance"}, defs{"defs"},
      flow{"flow"}, third_party{"third_party"}, other_files{"other_files"}, unindexed{"unindexed"},
      skipped_dirs{"skipped_dirs"}, files{"files"}, path{"path"}, docstring{"docstring"}, structure{"structure"},
      qualified_name{"qualified_name"}, name{"name"}, start_line{"start_line"}, end_line{"end_line"},
      type{"type"}, children{"children"}, id{"id"}, label{"label"}, symbolKind{"symbolKind"},
      UI_category{"UI_category"}, graph_role{"graph_role"}, group{"group"}, line{"line"}, rhs{"rhs"},
      aug{"aug"}, indent{"indent"}, text{"text"}, kind{"kind"}, reason{"reason"}, args{"args"},
      caller{"caller"}, callee{"callee"}, sites{"sites"}, callee_name{"callee_name"},
      candidates{"candidates"}, function{"function"}, style{"style"}, module{"module"}, Module{"Module"},
      unresolved{"unresolved"}, class_{"class"}, unpack{"unpack"};
  // The enrichment fields (ENRICHMENT_FIELDS holds these very objects) and
  // the enriched map's keys, each in its table's order.
  py::object enrichment[kEnrichmentFields.size()];
  py::object enriched[kEnrichedKeys.size()];

  Keys();
  // The UI category and graph role text of a kind.
  const Key& of(Kind k) const;
};
// Made at module load and kept for the process.
const Keys& keys();
void init_keys();

using core::py::find_item;
using core::py::need_item;
using core::py::set_item;

inline void require_dict(py::handle v, const char* what) { core::py::dict_arg(v, what); }

inline py::object get_or(py::handle record, py::handle key, py::object fallback) {
  PyObject* v = find_item(record, key);
  return v ? py::reinterpret_borrow<py::object>(v) : std::move(fallback);
}

// The UTF-8 text of a str. Lone surrogates pass: paths and ids carry file
// names in the host's escaped form (core::text::fsdecode).
inline std::string str_text(py::handle s) { return core::py::name_arg(s, "a str"); }
// The str of such a text.
inline py::str text_str(std::string_view s) { return core::py::str_of(s); }

// The host's text form of a value (str() of it).
inline std::string text_of(py::handle v) {
  if (PyUnicode_Check(v.ptr())) return str_text(v);
  return str_text(py::str(v));
}

inline std::int64_t int_of(py::handle v, const char* what) {
  return core::py::int64_field(v, what, "an integer", true);
}

// The kind of an item's type value; a value that is no str is a container.
Kind kind_of_type(py::handle type);

}  // namespace refiner::bind
