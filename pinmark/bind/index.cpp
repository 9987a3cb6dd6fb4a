// The cascade and the anchor join over the caller's `files` map: the records
// are read where they are and the results written back into them.
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "pinmark/bind/bindings.h"
#include "pinmark/bind/records.h"

namespace pinmark::bind {

namespace {
// The str items of a token list, as names.
std::vector<std::string> str_list(py::handle seq, const char* what) {
  std::vector<std::string> out;
  for (py::handle t : seq) {
    if (!PyUnicode_Check(t.ptr())) throw core::TypeError(std::string(what) + " must be str");
    out.push_back(core::py::utf8(t));
  }
  return out;
}
}  // namespace

py::tuple specificity(py::handle tokens) {
  const Specificity s = pinmark::specificity(str_list(tokens, "a token"));
  return py::make_tuple(s.ids, s.classes, s.tags);
}

py::object cascade_groups(py::handle selector) {
  const std::string s = core::py::str_arg(selector, "selector");
  core::Json groups = core::Json::array();
  for (const auto& g : pinmark::cascade_groups(s)) groups.push_back(group_to_json(g));
  return core::py::to_python(groups);
}

bool matches(py::handle subject, py::handle element) {
  const std::vector<std::string> tokens = str_list(subject, "a subject token");
  Gathered g;
  return pinmark::matches(tokens, element_of(g, element));
}

void compute_cascades(py::handle files) {
  Gathered g = gather(files, ViewFor::Cascade);
  const CascadeResult winners = core::py::nogil([&] { return cascade(g.view); });
  write_back_effective(g, winners, winning_rule_uids(g, winners));
}

py::object anchor_key(py::handle kind, py::handle name) {
  auto is = [&](const char* k) {
    return PyUnicode_Check(kind.ptr()) && PyUnicode_CompareWithASCIIString(kind.ptr(), k) == 0;
  };
  // The host's own concatenation, so the key is the caller's text exactly.
  auto wrap = [&](const char* open, const char* close) {
    if (!PyUnicode_Check(name.ptr()))
      throw core::TypeError(std::string("can only concatenate str (not \"") + Py_TYPE(name.ptr())->tp_name +
                            "\") to str");
    py::object key = py::str(open) + py::reinterpret_borrow<py::object>(name);
    return close ? key + py::str(close) : key;
  };
  if (is("attr")) return wrap("[", "]");
  if (is("id")) return wrap("#", nullptr);
  if (is("class")) return wrap(".", nullptr);
  if (is("tag")) return py::reinterpret_borrow<py::object>(name);
  return py::none();
}

py::dict build_anchors(py::handle files) {
  Gathered g = gather(files, ViewFor::Join);
  AnchorPlan plan = core::py::nogil([&] { return plan_anchors(g.view, PlanUids::Left); });
  release_texts(g);
  return cards_of(plan, g);
}

}  // namespace pinmark::bind
