#include "colloquy/tools/activity.h"

#include <algorithm>

#include "core/text.h"

namespace colloquy::tools {

namespace {

namespace t = core::text;

using Label = std::string (*)(const ToolArgs&);

std::string crumb(const ToolArgs& a, std::string_view key) {
  const ArgValue& v = a.get(key);
  return v.given ? readable_id(v.text) : std::string();
}

std::string argtext(const ToolArgs& a, std::string_view key, std::string_view absent = "") {
  const ArgValue& v = a.get(key);
  return v.present ? v.text : std::string(absent);
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

struct LabelRow {
  std::string_view tool;
  Label label;
};

const std::vector<LabelRow>& label_rows() {
  static const std::vector<LabelRow> rows{
      {"get_definition", [](const ToolArgs& a) { return cat({"what is ", crumb(a, "name_or_id"), "?"}); }},
      {"profile", [](const ToolArgs& a) { return cat({"diving into ", crumb(a, "name_or_id"), " a little..."}); }},
      {"get_hierarchy",
       [](const ToolArgs& a) { return cat({"I know what ", crumb(a, "name_or_id"), " looks like..."}); }},
      {"list_external_calls",
       [](const ToolArgs& a) {
         if (!a.get("name_or_id").given) return std::string("checking library calls across the repo...");
         return cat({"checking library calls in ", crumb(a, "name_or_id"), "..."});
       }},
      {"external_calls",
       [](const ToolArgs& a) { return cat({"checking library calls in ", crumb(a, "name_or_id"), "..."}); }},
      {"get_callers", [](const ToolArgs& a) { return cat({"checking callflow for ", crumb(a, "name_or_id"), "..."}); }},
      {"call_tree",
       [](const ToolArgs& a) {
         return cat({"checking ", argtext(a, "direction", "forward"), " calls from ", crumb(a, "name_or_id"), "..."});
       }},
      {"skim_source", [](const ToolArgs& a) { return cat({"skimming through ", crumb(a, "name_or_id"), "..."}); }},
      {"read_source", [](const ToolArgs& a) { return cat({"what's in ", crumb(a, "name_or_id"), "?"}); }},
      {"backflow", [](const ToolArgs& a) { return cat({"tracing ", crumb(a, "name_or_id"), "..."}); }},
      {"forwardflow", [](const ToolArgs& a) { return cat({"tracing ", crumb(a, "name_or_id"), "..."}); }},
      {"trace_path",
       [](const ToolArgs& a) {
         return cat({"connecting ", crumb(a, "from_name_or_id"), " to ", crumb(a, "to_name_or_id"), "..."});
       }},
      {"edit_lines", [](const ToolArgs& a) { return cat({"editing ", argtext(a, "path"), "..."}); }},
      {"create_file", [](const ToolArgs& a) { return cat({"creating ", argtext(a, "path"), "..."}); }},
      {"rollback_edit", [](const ToolArgs&) { return std::string("rolling back the last edit..."); }},
      {"search_symbols", [](const ToolArgs& a) { return cat({"where is ", a.get("query").text, "?"}); }},
      {"orvane_grep", [](const ToolArgs& a) { return cat({"orvaning ", argtext(a, "pattern"), "..."}); }},
      {"shell", [](const ToolArgs& a) { return "running: " + t::cap_cut(argtext(a, "command"), 70); }},
      {"execute_generated_testcase", [](const ToolArgs&) { return std::string("writing a quick testcase..."); }},
      {"list_files", [](const ToolArgs&) { return std::string("checking what's here..."); }},
      {"list_dependencies",
       [](const ToolArgs& a) {
         if (!a.get("name_or_id").given) return std::string("checking dependencies...");
         return cat({"checking dependencies for ", crumb(a, "name_or_id"), "..."});
       }},
      {"list_unlisted_files", [](const ToolArgs&) { return std::string("checking unindexed files..."); }},
      {"list_unresolved_calls",
       [](const ToolArgs& a) {
         if (!a.get("name_or_id").given) return std::string("checking unresolved call sites across the repo...");
         return cat({"checking unresolved calls in ", crumb(a, "name_or_id"), "..."});
       }},
      {"list_codeindex_unlisted", [](const ToolArgs&) { return std::string("checking unresolved call sites..."); }},
      {"execute_from",
       [](const ToolArgs& a) { return cat({"running ", argtext(a, "path", "the program"), " with the tracer..."}); }},
      {"check_last_execution", [](const ToolArgs&) { return std::string("checking the last run's recorded values..."); }},
      {"markup_list_files", [](const ToolArgs&) { return std::string("looking up what I can work with..."); }},
      {"markup_find_anchor", [](const ToolArgs& a) { return cat({"pinning down ", argtext(a, "query"), "..."}); }},
      {"markup_get_definition", [](const ToolArgs& a) { return cat({"what is ", crumb(a, "name_or_id"), "?"}); }},
      {"read_reference", [](const ToolArgs&) { return std::string("checking notes, one moment..."); }},
      {"remember", [](const ToolArgs&) { return std::string("meditating..."); }},
      {"recall", [](const ToolArgs&) { return std::string("meditating..."); }},
      {"forget", [](const ToolArgs&) { return std::string("meditating..."); }},
  };
  return rows;
}

const LabelRow* label_row(std::string_view tool) {
  for (const LabelRow& row : label_rows())
    if (row.tool == tool) return &row;
  return nullptr;
}

const ReadTool* read_tool(std::string_view tool) {
  for (const ReadTool& row : read_tools())
    if (row.name == tool) return &row;
  return nullptr;
}

bool is_edit_tool(std::string_view tool) {
  const auto& tools = edit_tools();
  return std::find(tools.begin(), tools.end(), tool) != tools.end();
}

}  // namespace

const std::vector<std::string_view>& activity_arg_keys() {
  static const std::vector<std::string_view> keys{"name_or_id", "from_name_or_id", "to_name_or_id", "direction",
                                                  "path",       "start_line",      "query",         "pattern",
                                                  "command"};
  return keys;
}

std::string query_text(const ArgValue& query) {
  if (!query.given) return std::string();
  if (!query.is_list) return query.text;
  std::string out;
  for (std::size_t i = 0; i < query.items.size(); ++i) {
    if (i) out.append(", ");
    out.append(query.items[i]);
  }
  return out;
}

ToolArgs activity_args(ToolArgs args) {
  if (ArgValue query = args.get("query"); query.present) {
    query.text = query_text(query);
    args.set("query", std::move(query));
  }
  return args;
}

const std::vector<std::string_view>& labelled_tools() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const LabelRow& row : label_rows()) out.push_back(row.tool);
    return out;
  }();
  return names;
}

bool has_label(std::string_view tool) { return label_row(tool) != nullptr; }

std::string activity_label(std::string_view tool, const ToolArgs& args) {
  const LabelRow* row = label_row(tool);
  return row == nullptr ? std::string() : row->label(args);
}

const std::vector<ReadTool>& read_tools() {
  static const std::vector<ReadTool> rows{
      {"get_definition", {"name_or_id"}}, {"profile", {"name_or_id"}},     {"get_hierarchy", {"name_or_id"}},
      {"list_external_calls", {"name_or_id"}}, {"list_dependencies", {"name_or_id"}}, {"get_callers", {"name_or_id"}},
      {"call_tree", {"name_or_id"}},      {"skim_source", {"name_or_id"}}, {"read_source", {"name_or_id"}},
      {"backflow", {"name_or_id"}},       {"forwardflow", {"name_or_id"}},
      {"trace_path", {"from_name_or_id", "to_name_or_id"}},
  };
  return rows;
}

const std::vector<std::string_view>& edit_tools() {
  static const std::vector<std::string_view> names{"create_file", "edit_lines"};
  return names;
}

std::string readable_id(std::string_view text) {
  const std::string_view trimmed = t::strip(text);
  const std::size_t sep = trimmed.find("::");
  if (trimmed.empty() || sep == std::string_view::npos) return std::string(trimmed);
  std::string_view file = trimmed.substr(0, sep);
  if (std::size_t slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);
  if (std::size_t back = file.rfind('\\'); back != std::string_view::npos) file = file.substr(back + 1);
  std::string out(file);
  for (std::string_view scope : t::split(trimmed.substr(sep + 2), "::"))
    for (std::string_view piece : t::split(scope, "."))
      if (!piece.empty()) out.append(" \u203a ").append(piece);
  return out;
}

std::vector<std::string> resolve_targets(const std::vector<std::string>& raws, const Resolver& resolve) {
  std::vector<std::string> out;
  for (const std::string& raw : raws) {
    const std::vector<std::string> ids = resolve(raw);
    for (std::size_t i = 0; i < ids.size() && i < 5; ++i)
      if (std::find(out.begin(), out.end(), ids[i]) == out.end()) out.push_back(ids[i]);
  }
  return out;
}

std::optional<ActivityEvent> activity_event(std::string_view tool, const ToolArgs& args, const Resolver& resolve) {
  const LabelRow* row = label_row(tool);
  if (row == nullptr) return std::nullopt;
  ActivityEvent event;
  event.label = row->label(args);
  if (const ReadTool* reads = read_tool(tool)) {
    event.kind = ActivityKind::read;
    std::vector<std::string> raws;
    for (std::string_view key : reads->keys)
      if (args.get(key).given) raws.push_back(args.get(key).text);
    event.targets = resolve_targets(raws, resolve);
    return event;
  }
  if (!is_edit_tool(tool)) return event;
  event.kind = ActivityKind::edit;
  const ArgValue& path = args.get("path");
  if (!path.given) return event;
  const ArgValue& line = args.get("start_line");
  const std::string locator = line.given ? path.text + ":" + line.text : path.text;
  event.targets = resolve_targets({locator}, resolve);
  event.with_path = true;
  event.path = path.text;
  return event;
}

core::Json read_tool_map() {
  core::Json out = core::Json::object();
  for (const ReadTool& row : read_tools()) {
    core::Json& keys = out[std::string(row.name)] = core::Json::array();
    for (std::string_view key : row.keys) keys.push_back(key);
  }
  return out;
}

core::Json edit_tool_set() {
  core::Json names = core::Json::array();
  for (std::string_view name : edit_tools()) names.push_back(name);
  return core::make_set(std::move(names));
}

}  // namespace colloquy::tools
