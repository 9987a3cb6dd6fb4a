// What pinmark's bindings read of and write into the caller's records: the
// interned keys, the gathered views (the cascade's and the join's input, as
// views into the caller's strings) beside the caller's objects, and the
// write-back of winners and the cards built from the records' own values.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/py/dict.h"
#include "core/py/bridge.h"
#include "core/py/layout.h"
#include "core/py/strings.h"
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
  // Runs of Gathered::records, set when the gather ends.
  std::span<const py::object> elements, rules, refs;
  // Where each run begins in Gathered::records.
  std::size_t elements_at = 0, rules_at = 0, refs_at = 0;
  // Per rule, its declarations' (property, value) objects in map order.
  std::vector<std::vector<std::pair<py::object, py::object>>> decls;
};
struct Gathered {
  Gathered() = default;
  Gathered(Gathered&&) = default;  // the runs keep pointing into the moved block
  Gathered& operator=(Gathered&&) = default;
  Gathered(const Gathered&) = delete;  // a copy's runs would point into the original
  Gathered& operator=(const Gathered&) = delete;

  ProjectView view;
  std::vector<GatheredFile> list;
  // Every file's elements, rules and lookups, file after file: one block
  // that lives as long as the cards are made and pins none of the room the
  // view frees before.
  std::vector<py::object> records;
  // The strings the view points into; a deque grows without copying.
  std::deque<py::object> keep;
};

Gathered gather(py::handle files, ViewFor purpose);
// One element record, every key optional (the matcher's reading).
ElementView element_of(Gathered& g, py::handle element);

// Per record (a position in Gathered::records): for a rule, the str of its
// uid when a winner shows it, for the cards to show the same object; null
// otherwise.
using RuleUids = std::vector<py::object>;

// The uids of the rules that win for some element, made while the view
// holds the rules' lines.
RuleUids winning_rule_uids(const Gathered& g, const CascadeResult& result);
// Replaces each caller element's `effective` with its winners (removing it
// when there are none), so the key comes last in the record. A declaration's
// {uid, value} site is one map however many elements it wins. Reads the
// file list and the declarations, not the records' views.
void write_back_effective(const Gathered& g, const CascadeResult& result, const RuleUids& rule_uids);
// Lets go of the records' texts that the view held while it was read without
// the host's lock: once the cascade and the plan are made nothing reads a
// record's text through the view (the file keys stay held by the list).
void release_texts(Gathered& g);
// Frees the view's per-record parts and the declarations' objects, which the
// cards do not read (the file keys, the records and the texts stay).
void release_records_view(Gathered& g);
// Handle key to card, the sites showing the records' own values. A record's
// declared, styled or grabbed site is one map in every card that lists it,
// and all its sites show one uid str; `rule_uids` (when given) are the rules'
// uid objects to reuse. The plan's cards are taken as they are made, and their
// room handed back as the cards grow; its uid table is not read (a plan made
// with PlanUids::Left has none).
py::dict cards_of(AnchorPlan& plan, const Gathered& g, RuleUids rule_uids = {});

// Across the tapes of one run: one object for equal values under the keys
// whose values no reader changes (a rule's declarations and targets, an
// element's classes and inline style), by their bytes on the tape, and one
// key table for the dicts whose keys recur in one order.
class TapeShare {
 public:
  TapeShare() = default;
  ~TapeShare();
  TapeShare(const TapeShare&) = delete;
  TapeShare& operator=(const TapeShare&) = delete;

  // A new reference to the object of `bytes`, or nullptr.
  PyObject* get(std::string_view bytes);
  // Keeps `o` (a reference of its own) as the object of `bytes`.
  void put(std::string_view bytes, PyObject* o);
  // The shared key table of dicts with these keys in this order, once the
  // sequence has recurred (keys are compared as objects); null before.
  const core::py::DictLayout* layout(std::span<PyObject* const> keys);

 private:
  struct Layout {
    Layout() = default;
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    std::vector<PyObject*> keys;  // references of its own: the pointers stay unique
    int seen = 1;
    std::unique_ptr<core::py::DictLayout> layout;
  };
  // A copy of `bytes` that lives as long as the share.
  std::string_view kept(std::string_view bytes);

  std::unordered_map<std::string_view, PyObject*, core::py::TextHash, std::equal_to<>> objects_;  // keys kept()
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_at_ = nullptr;
  std::size_t block_left_ = 0;
  std::unordered_map<std::string, Layout, core::py::TextHash, std::equal_to<>> layouts_;
  std::array<const Layout*, 4> recent_ = {};  // the layouts found last, newest first
  std::size_t layout_count_ = 0;
};

// The host value of a tape (pinmark/packed.h): the record keys and the short
// texts shared through the run's SharedKeys scope, and with `share` the
// shared values above.
py::object value_of_tape(std::string_view tape, TapeShare* share = nullptr);

}  // namespace pinmark::bind
