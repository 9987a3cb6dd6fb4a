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

// A search query as display text: "" for a false value, a list's items
// shown and joined by ", ", else the value shown.
std::string query_text(const ArgValue& query);
// A call's arguments as the labels and targets read them: its "query" shown
// as query_text.
ToolArgs activity_args(ToolArgs args);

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

// The event as a map: its seq first when given, the label, the kind ("read",
// "edit" or none), the target ids, and for an edit the input's path and start
// line. Over any tree view (colloquy/settings/json_tree.h).
template <class Tree>
typename Tree::Value event_map(const ActivityEvent& event, const typename Tree::Value& input,
                               std::optional<long long> seq = std::nullopt) {
  typename Tree::Value out = Tree::new_map();
  if (seq) Tree::set(out, "seq", Tree::number(*seq));
  Tree::set(out, "label", Tree::text(event.label));
  Tree::set(out, "kind", event.kind == ActivityKind::read   ? Tree::text("read")
                         : event.kind == ActivityKind::edit ? Tree::text("edit")
                                                            : Tree::none());
  typename Tree::Value targets = Tree::new_list();
  for (const std::string& id : event.targets) Tree::append(targets, Tree::text(id));
  Tree::set(out, "targets", targets);
  if (event.with_path) {
    Tree::set(out, "path", Tree::item(input, "path"));
    Tree::set(out, "line", Tree::get_or_none(input, "start_line"));
  }
  return out;
}

// Appends the event to the session's live activity under the next seq, the
// newest LIVE_ACTIVITY_KEPT kept; a session without a list gets a new one.
template <class Tree>
void record_event(typename Tree::Value& session, const ActivityEvent& event, const typename Tree::Value& input) {
  const long long seq = Tree::integer(Tree::attr(session, "_activity_seq", Tree::number(0))) + 1;
  Tree::set_attr(session, "_activity_seq", Tree::number(seq));
  typename Tree::Value entry = event_map<Tree>(event, input, seq);
  typename Tree::Value live = Tree::attr(session, "live_activity", Tree::none());
  if (!Tree::is_plain_list(live)) {
    live = Tree::new_list();
    Tree::set_attr(session, "live_activity", live);
  }
  // The append and the trim run back to back: on the host no other thread
  // runs between them, so a reader sees the list before both or after both.
  Tree::append(live, entry);
  Tree::keep_last(live, static_cast<std::size_t>(LIVE_ACTIVITY_KEPT));
  if constexpr (!Tree::shares) Tree::set_attr(session, "live_activity", live);
}

}  // namespace colloquy::tools
