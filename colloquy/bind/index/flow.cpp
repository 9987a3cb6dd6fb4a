// The code index's data flow: backward (origins, backflow), forward (sinks,
// forwardflow), the profile card and the call path between two symbols.
#include "colloquy/bind/index/code_index.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "colloquy/index/flow_back.h"
#include "colloquy/index/flow_forward.h"
#include "colloquy/index/profile.h"
#include "colloquy/index/tree_sources.h"
#include "colloquy/settings/aliasing.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::index {

namespace {

// --- backflow ----------------------------------------------------------------

ix::SeenSet seen_arg(py::handle seen, const char* what) { return ix::seen_set(cp::text_tuples(seen, what)); }
ix::Chain via_arg(py::handle via, const char* what) { return ix::Chain(cp::name_list_arg(via, what)); }
int budget_arg(py::handle depth, const char* what) { return ix::walk_budget(cp::int_arg(depth, what)); }

// A backward walk, its records made host values with shared keys.
template <class Walk>
auto keyed(Walk walk) {
  return [walk](PyCodeIndex& self, const auto&... a) {
    // Only core values go into this call: the arguments were converted beforehand, and the result
    // becomes a host value below, once the lock is held again.
    const auto found = cp::nogil([&] { return walk(*self.core, a...); });
    // Not named again, yet it has to stay in scope during the conversions below, since it is what
    // lets the records share their key objects.
    cp::SharedKeys keys;
    // found is const and decay_t strips that; without it a Json result would not match here and
    // would take the to_json branch.
    if constexpr (std::is_same_v<std::decay_t<decltype(found)>, core::Json>) return cp::to_python(found);
    else return cp::to_python(ix::to_json(found));
  };
}

// Reads the host sequence in place, so it keeps the lock throughout, and it needs no index, hence
// the static binding.
py::object nearest_def(const py::object& seq, py::handle line) {
  const long long at = cp::int_arg(line, "line");
  return ix::nearest_entry<Tree>(seq, at);
}

// --- forwardflow -------------------------------------------------------------

// A query over the host's flow lines, run with the host lock released.
template <class Query>
auto over_flow(Query query) {
  return [query](PyCodeIndex& self, const auto&... a) {
    // the flow lines converted scope by scope on first use, the GIL taken for each
    const auto with_gil = [](const auto& f) {
      py::gil_scoped_acquire gil;
      f();
    };
    // Built before the lock is released, since self.at reads a host value, and destroyed after
    // nogil has returned, with the lock held again. The query only borrows it.
    ix::TreeFlowSources<cp::HostTree, decltype(with_gil)> sources(self.at("flow"), with_gil);
    // A reference of its own keeps the core index alive until the query ends, even if self.core
    // comes to name another one while other host threads run.
    std::shared_ptr<ix::CodeIndex> core_index = self.core;
    return cp::nogil([&] { return query(*core_index, sources, a...); });
  };
}

ix::SeenPairs seen_pairs(py::handle seen, const char* what) { return ix::seen_pairs(cp::text_tuples(seen, what)); }

}  // namespace

// Binds the flow methods on the class. The template arguments of def_typed are argument converters
// in the order of the py::arg names, so adding, dropping or moving a parameter means changing both
// lists and the bound function's signature.
void define_flow(py::module_& m, CodeIndexClass& cls) {
  // backflow
  {
    // One set object serves the module and the class, so a change made through either name shows
    // through the other.
    py::set noise = cp::str_set(ix::py_noise());
    m.attr("_PY_NOISE") = noise;
    cls.attr("_PY_NOISE") = noise;
    cls.attr("_NAME_RE") = cp::compile_pattern(std::string(ix::NAME_RE));
  }
  def_typed<cp::name_arg>(
      cls, "_classify_expr", [](PyCodeIndex&, const std::string& expr) { return ix::classify_expr(expr); },
      "The shape of an expression: literal, name, call, attribute, subscript or expr.", py::arg("expr"));
  cls.def_static("_nearest_def", &nearest_def, py::arg("seq"), py::arg("line"),
                 "The reaching DefEntry of a use line (the last one before it, else the last), or None.");
  def_typed<cp::opt_name_arg>(
      cls, "_enclosing_container", direct(ix::enclosing_container),
      "The nearest non-function ancestor of a scope, the scope itself included, or None.", py::arg("scope_id"));
  def_typed<cp::name_arg, cp::opt_name_arg, cp::int_arg, budget_arg, seen_arg, via_arg>(
      cls, "_origins_of_name", keyed(ix::origins_of_name), "Where a name's value at a line of a scope comes from.",
      py::arg("name"), py::arg("scope_id"), py::arg("line"), py::arg("depth"), py::arg("seen"), py::arg("via"));
  def_typed<cp::name_arg, cp::name_arg, budget_arg, seen_arg, via_arg>(
      cls, "_origins_of_field", keyed(ix::origins_of_field),
      "Where a field of a class-like container gets its value.",
      py::arg("container_id"), py::arg("field"), py::arg("depth"), py::arg("seen"), py::arg("via"));
  def_typed<cp::name_arg, cp::opt_name_arg, cp::int_arg, budget_arg, seen_arg, via_arg>(
      cls, "_origins_of_expr", keyed(ix::origins_of_expr), "Where an expression's value comes from.",
      py::arg("expr"), py::arg("scope_id"), py::arg("line"), py::arg("depth"), py::arg("seen"), py::arg("via"));
  def_typed<index_name>(cls, "backflow", keyed(ix::backflow),
                        "What feeds a function's parameters, and where those values come from.", py::arg("name_or_id"));

  // forwardflow
  def_typed<index_name>(cls, "forwardflow", over_flow(ix::forwardflow),
                        "Where a function's return goes: the catching variable at each call site, then its sinks.",
                        py::arg("name_or_id"));
  // The line comes in as a JSON value and not through int_arg as elsewhere, so it is receiver_at
  // that has to deal with its type.
  def_typed<cp::name_arg, cp::name_arg, cp::json_arg>(
      cls, "_receiver_at", direct(ix::receiver_at),
      "The caller's variable that catches the callee's return at a line, or None.", py::arg("caller_id"),
      py::arg("callee_id"), py::arg("line"));
  // The state differs from the backward walks': depth is a plain integer and not a walk budget,
  // seen becomes pairs, and via is read as name items and not as a Chain.
  def_typed<cp::name_arg, cp::name_arg, cp::int_arg, cp::int_arg, seen_pairs, cp::name_items>(
      cls, "_sinks_of_name", over_flow(ix::sinks_of_name),
      "Where the value a name holds goes from a line of its scope.",
      py::arg("name"), py::arg("scope_id"), py::arg("line"), py::arg("depth"), py::arg("seen"), py::arg("via"));

  // profile
  def_typed<index_name>(
      cls, "profile",
      [](PyCodeIndex& s, const std::string& name) {
        // Worked out on each call, while the lock is still held, so the text follows the aliasing
        // setting of the moment.
        const std::string more = colloquy::settings::alias_text(ix::PROFILE_MORE, aliasing_on());
        return over_flow(ix::profile)(s, name, more);
      },
      "What a symbol is, does, affects and is fed by, in one capped card.", py::arg("name_or_id"));

  // trace_path
  def_typed<index_name, index_name>(
      cls, "trace_path", on_host(ix::trace_path_between<Tree, IndexCalls>),
      "The shortest chain of proven calls between two symbols.", py::arg("from_name_or_id"), py::arg("to_name_or_id"));
}

}  // namespace colloquy::bind::index
