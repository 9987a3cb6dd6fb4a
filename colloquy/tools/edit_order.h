// Bottom-up edit ordering: the line edits of one response that address one
// file run from the bottom of the file up, so no edit still waiting has its
// lines moved; edits whose ranges overlap are refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/tools/tool_args.h"
#include "core/json.h"

namespace colloquy::tools {

// What the ordering reads of one call; `placeable` false marks input with no
// placement rule (a non-map argument map, a bad line, a non-text anchor or mode).
struct EditCall {
  bool edit_lines = false;  // the tool is edit_lines
  bool placeable = true;
  std::string path;         // the path argument as text, "" when absent
  std::string anchor;       // "" when absent or empty
  std::string mode = "replace";
  std::optional<std::int64_t> start_line;  // none when absent or null
  std::optional<std::int64_t> end_line;    // none when absent
};

// The argument keys the ordering reads, and those it reads as lines.
const std::vector<std::string_view>& edit_arg_keys();
const std::vector<std::string_view>& edit_line_keys();

// One call as the ordering reads it: `pair` false for a call that is no
// (name, arguments) pair; `args` null when its arguments are no map.
EditCall read_edit_call(bool pair, bool edit_lines, const ToolArgs* args);

// The calls of one response as the ordering reads them: a call is a list (or
// tuple) of two, a name and a map of arguments, which `read_args` turns into
// ToolArgs. Over any tree view (colloquy/settings/json_tree.h).
template <class Tree, class ReadArgs>
std::vector<EditCall> read_edit_calls(const typename Tree::Value& calls, ReadArgs&& read_args) {
  std::vector<EditCall> out;
  Tree::each(calls, [&](const typename Tree::Value& call) {
    if (!Tree::is_list(call) || Tree::length(call) != 2) return out.push_back(read_edit_call(false, false, nullptr));
    const typename Tree::Value name = Tree::at(call, 0), args = Tree::at(call, 1);
    const bool edit_lines = Tree::text_is(name, "edit_lines");
    if (!Tree::is_map(args)) return out.push_back(read_edit_call(true, edit_lines, nullptr));
    const ToolArgs read = read_args(args);
    out.push_back(read_edit_call(true, edit_lines, &read));
  });
  return out;
}

struct BatchOrder {
  std::vector<std::size_t> exec_order;
  std::map<std::size_t, std::string> errors;  // call index -> refusal text
};

// `root` none: the order as given. `known_files` are the index's files.
BatchOrder bottom_up_edit_order(const std::optional<std::string>& root, const std::vector<std::string>& known_files,
                                const std::vector<EditCall>& calls);

// The refusals as the host sees them: call index -> {"error": text}, the
// file names in the text as the host's strs show them.
std::map<std::size_t, core::Json> refusal_records(const BatchOrder& order);

}  // namespace colloquy::tools
