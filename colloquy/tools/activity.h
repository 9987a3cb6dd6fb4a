// Live activity: one status line and the touched map nodes per tool call.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/tools/tool_args.h"
#include "core/json.h"

namespace colloquy::tools {

// How many events a session's live activity keeps, the newest.
inline constexpr long LIVE_ACTIVITY_KEPT = 12;

// The argument keys any label or target reads.
const std::vector<std::string_view>& activity_arg_keys();

// The labelled tools, in table order (33), and the label of one call.
const std::vector<std::string_view>& labelled_tools();
bool has_label(std::string_view tool);
std::string activity_label(std::string_view tool, const ToolArgs& args);

// The read tools in table order, each with the keys naming what it reads.
struct ReadTool {
  std::string_view name;
  std::vector<std::string_view> keys;
};
const std::vector<ReadTool>& read_tools();
const std::vector<std::string_view>& edit_tools();  // create_file, edit_lines
// The tables as the host sees them: tool -> list of keys, and a set of names.
core::Json read_tool_map();
core::Json edit_tool_set();

// A node id as a breadcrumb: "src/vehicle.py::Door.tint" reads
// "vehicle.py › Door › tint"; a text without "::" comes back trimmed.
std::string readable_id(std::string_view text);

using Resolver = std::function<std::vector<std::string>(const std::string&)>;

// The first 5 ids of each raw value, first occurrences kept in order.
std::vector<std::string> resolve_targets(const std::vector<std::string>& raws, const Resolver& resolve);

enum class ActivityKind { none, read, edit };

struct ActivityEvent {
  std::string label;
  ActivityKind kind = ActivityKind::none;
  std::vector<std::string> targets;
  bool with_path = false;  // an edit event naming its path (and line)
  std::string path;
};

// The event of one call, or nothing for a tool without a label.
std::optional<ActivityEvent> activity_event(std::string_view tool, const ToolArgs& args, const Resolver& resolve);

}  // namespace colloquy::tools
