// The dispatcher's frame: which branch serves a tool name, the capability
// gate tested before it, and the answer to a name no branch serves.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace colloquy::dispatch {

// What a branch needs enabled before it runs.
enum class Gate {
  none,
  session,  // a session object
  shell,    // exec_config, else on_fly_shell
  exec,     // exec_config
  root,     // the index has a project root
  edit,     // edit_config
};

// The branches, one per row of the dispatch table.
enum class Branch {
  upgrade_to_pro, set_selection, read_reference, update_plan, in_flight_message, list_files,
  list_dependencies, list_unlisted_files, list_unresolved_calls, orvane_grep, shell,
  execute_generated_testcase, markup_list_files, markup_find_anchor, markup_get_definition, memory,
  search_symbols, skim_source, read_source, get_definition, profile, get_hierarchy, list_external_calls,
  get_callers, call_tree, trace_path, forwardflow, backflow, execute_from, check_last_execution, write,
};

struct Route {
  Branch branch;
  Gate gate;
};

// The route of a name (exact, case-sensitive), or none for an unknown tool.
std::optional<Route> route_of(std::string_view name);

// One argument of a query a branch forwards to the code index, read from
// the tool input as the host reads a dict: input[key] (required), else
// input.get(key, fallback); with `or_key`, a falsy value gives way to
// input.get(or_key), and with `falsy_fallback`, to the fallback.
struct QueryArg {
  std::string_view key;
  bool required = false;
  core::Json fallback = nullptr;
  std::string_view or_key = {};
  bool falsy_fallback = false;
};

// A branch served by one query of the code index: its name and arguments.
struct IndexQuery {
  std::string_view name;
  std::vector<QueryArg> args;
};

// The query that serves a branch, or none for a branch with a shim of its own.
const IndexQuery* index_query(Branch branch);

// The refusal of a gate that does not hold.
std::string_view gate_refusal(Gate gate);

// The Ratcliff/Obershelp similarity of a (the candidate) against b (the word):
// 2M/T over the recursively found longest common blocks; 1 when both are empty.
double similarity(std::string_view a, std::string_view b);

// The candidate closest to `word` with a ratio of at least `cutoff`; equal
// ratios go to the greater name.
std::optional<std::string> closest_name(std::string_view word, const std::vector<std::string>& candidates,
                                        double cutoff = 0.6);

// "unknown tool " + name, with " -- did you mean <name>?" when the reading,
// edit and execution tools (aliased when aliasing is on) hold a close name.
std::string unknown_tool_error(std::string_view name, bool aliases_on);

// The keys of a tool input whose numbers sent as text the wrapper makes
// integers before the call.
inline constexpr std::string_view COERCED_KEYS[] = {"start_line", "end_line", "steps", "index", "offset"};

// The error result's text of a tool call that failed with `error`
// ("<Class>: <message>").
std::string call_failure_text(std::string_view error);

// The answer of a branch whose tool is not part of this build.
std::string unavailable_tool_text(std::string_view name);

// A trace line's stand-in for a written text: its length.
std::string trace_content_text(std::size_t chars);

// Appends one line to the trace file at `path` (created owner-only); a file
// that cannot be opened or written takes nothing.
void append_trace_line(const std::string& path, const std::string& line);

// The keys of a tool input that name a symbol, file or locator.
inline constexpr std::string_view NAME_KEYS[] = {"name_or_id", "from_name_or_id", "to_name_or_id"};

// An error text that quotes a name the model sent as a number, with the
// quoted literal written as the number itself, as the host prints a number:
// "no symbol matching 5", not "... '5'".
std::string plain_number_name(std::string_view error, std::string_view number);

// The result of a call whose input sent a name as a number (an int, a bool or
// a real), its error text written with that number; any other result as it
// is. Over any tree view (colloquy/settings/json_tree.h).
template <class Tree>
typename Tree::Value with_plain_numbers(typename Tree::Value result, const typename Tree::Value& input) {
  if (!Tree::is_map(result) || !Tree::is_map(input)) return result;
  if (!Tree::is_text(Tree::find(result, "error"))) return result;
  for (std::string_view key : NAME_KEYS) {
    const typename Tree::Value given = Tree::find(input, key);
    if (!Tree::is_number(given)) continue;
    const std::string error = Tree::text_of(Tree::item(result, "error"));
    Tree::set(result, "error", Tree::text(plain_number_name(error, Tree::shown(given))));
  }
  return result;
}

}  // namespace colloquy::dispatch
