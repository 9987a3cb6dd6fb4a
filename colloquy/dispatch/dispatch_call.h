// One tool call through the dispatcher, written once over a tree view: the
// route of its name, the gate tested before it, then its branch (a query of
// the code index, a branch written here, or one the binding serves), and a
// name sent as a number shown as that number in an error.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "colloquy/dispatch/branch_host.h"
#include "colloquy/dispatch/dispatcher.h"
#include "colloquy/dispatch/run_tools.h"
#include "colloquy/dispatch/state_tools.h"

namespace colloquy::dispatch {

// A session member that cannot be read counts as absent, whatever the
// failure (as the host's hasattr has it); one read serves the test and the
// value.
template <class Tree>
bool enabled(BranchHost<Tree>& h, const char* member) {
  return !Tree::is_none(h.session) && Tree::truthy(Tree::read_attr(h.session, member, Tree::none()));
}

template <class Tree>
bool gate_holds(BranchHost<Tree>& h, Gate gate) {
  switch (gate) {
    case Gate::none: return true;
    case Gate::session: return !Tree::is_none(h.session);
    case Gate::shell: return enabled(h, "exec_config") || enabled(h, "on_fly_shell");
    case Gate::exec: return enabled(h, "exec_config");
    case Gate::root: return !Tree::is_none(Tree::member(h.index, "source_root"));
    case Gate::edit: return enabled(h, "edit_config");
  }
  return false;
}

// One argument of an index query, read from the tool input (QueryArg).
template <class Tree>
typename Tree::Value query_arg(BranchHost<Tree>& h, const QueryArg& arg) {
  using Value = typename Tree::Value;
  const std::string key(arg.key);
  if (arg.required) return Tree::item(h.input, key);
  const Value value = h.optional(key.c_str(), arg.falsy_fallback ? Tree::none() : Tree::of_core(arg.fallback));
  if (Tree::truthy(value)) return value;
  if (!arg.or_key.empty()) return h.optional(std::string(arg.or_key).c_str(), Tree::none());
  return arg.falsy_fallback ? Tree::of_core(arg.fallback) : value;
}

template <class Tree, class Served>
typename Tree::Value serve(BranchHost<Tree>& h, Branch branch, const Served& served) {
  if (const IndexQuery* query = index_query(branch)) {
    std::vector<typename Tree::Value> args;
    args.reserve(query->args.size());
    for (const QueryArg& arg : query->args) args.push_back(query_arg(h, arg));
    return h.index_query(query->name, args);
  }
  switch (branch) {
    case Branch::upgrade_to_pro: return escalate(h);
    case Branch::set_selection: return set_selection(h);
    case Branch::read_reference: return read_reference(h);
    case Branch::update_plan: return update_plan(h);
    case Branch::in_flight_message: return in_flight_message(h);
    case Branch::shell: return shell(h);
    case Branch::execute_generated_testcase: return execute_generated_testcase(h);
    case Branch::backflow: return backflow_with_values(h);
    case Branch::execute_from: return execute_from(h);
    case Branch::check_last_execution: return check_last_execution(h);
    default: break;
  }
  return served(branch);
}

// The call's answer; served(branch) answers the branches of the binding's own
// (and those not part of this build).
template <class Tree, class Served>
typename Tree::Value dispatch_call(BranchHost<Tree>& h, const Served& served) {
  const std::string tool = Tree::is_text(h.name) ? Tree::text_of(h.name) : Tree::shown_or_empty(h.name);
  const std::optional<Route> route = route_of(tool);
  if (!route) return h.error_map(unknown_tool_error(tool, Tree::truthy(h.found(on_host::tool_aliases_on))));
  if (!gate_holds(h, route->gate)) return h.error_map(gate_refusal(route->gate));
  // A name sent as a number shows as that number in the answer's error.
  return with_plain_numbers<Tree>(serve(h, route->branch, served), h.input);
}

}  // namespace colloquy::dispatch
