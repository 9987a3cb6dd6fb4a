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

struct BatchOrder {
  std::vector<std::size_t> exec_order;
  std::map<std::size_t, std::string> errors;  // call index -> refusal text
};

// `root` none: the order as given. `known_files` are the index's files.
BatchOrder bottom_up_edit_order(const std::optional<std::string>& root, const std::vector<std::string>& known_files,
                                const std::vector<EditCall>& calls);

}  // namespace colloquy::tools
