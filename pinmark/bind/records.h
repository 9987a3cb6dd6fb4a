// What pinmark's bindings read of and write into the caller's records: the
// interned keys, the gathered views (the cascade's and the join's input, as
// views into the caller's strings) beside the caller's objects, and the
// write-back of winners and the cards built from the records' own values.
#pragma once
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "core/py/dict.h"
#include "core/py/bridge.h"
#include "pinmark/anchors.h"
#include "pinmark/cascade.h"
#include "pinmark/view.h"

namespace pinmark::bind {

namespace py = pybind11;

struct Keys {
  core::py::Key elements{"elements"}, rules{"rules"}, js_refs{"js_refs"}, id{"id"}, classes{"classes"},
      tag{"tag"}, attrs{"attrs"}, start_line{"start_line"}, effective{"effective"}, selector{"selector"},
      targets{"targets"}, declarations{"declarations"}, at_context{"at_context"}, api{"api"}, line{"line"},
      path{"path"}, schema{"schema"}, root{"root"}, files{"files"}, anchors{"anchors"}, kind{"kind"},
      name{"name"}, uid{"uid"}, value{"value"}, file{"file"}, via{"via"}, declared{"declared"},
      styled{"styled"}, grabbed{"grabbed"}, used_by{"used_by"};
};
// Made at module load and kept for the process.
const Keys& keys();
void init_keys();

// The caller's objects in the view's order: the cascade's winners are
// written back into the element records, and the cards' sites are built from
// the records' own values.
struct GatheredFile {
  py::object key;
  std::vector<py::object> elements, rules, refs;
  // Per rule, its declarations' (property, value) objects in map order.
  std::vector<std::vector<std::pair<py::object, py::object>>> decls;
};
struct Gathered {
  ProjectView view;
  std::vector<GatheredFile> list;
  std::vector<py::object> keep;  // the strings the view points into
};

Gathered gather(py::handle files, ViewFor purpose);
// One element record, every key optional (the matcher's reading).
ElementView element_of(Gathered& g, py::handle element);

// Per file, per rule: the str of the rule's uid when a winner showed it (null
// otherwise), for the cards to show the same object.
using RuleUids = std::vector<std::vector<py::object>>;

// Replaces each caller element's `effective` with its winners (removing it
// when there are none), so the key comes last in the record. A declaration's
// {uid, value} site is one map however many elements it wins.
RuleUids write_back_effective(const Gathered& g, const CascadeResult& result);
// Frees the view's per-record parts and the declarations' objects, which the
// cards do not read (the file keys, the records and the texts stay).
void release_records_view(Gathered& g);
// Handle key to card, the sites showing the records' own values. A record's
// declared, styled or grabbed site is one map in every card that lists it;
// `rule_uids` (when given) are the rules' uid objects to reuse.
py::dict cards_of(const AnchorPlan& plan, const Gathered& g, const RuleUids* rule_uids = nullptr);

// The host value of a tape (pinmark/packed.h): the record keys and the short
// texts from `texts`, so equal ones are one object.
py::object value_of_tape(std::string_view tape);

}  // namespace pinmark::bind
