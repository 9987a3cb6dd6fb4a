// The progress every tool call reports: the schema field's description and
// how a reported value moves the session's progress.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace colloquy::tools {

extern const std::string_view PROGRESS_DESCRIPTION;

// The schema field every tool offers: an integer with that description.
core::Json progress_field();

// A reported value from 0 to 100 cut to an integer; none for any other
// (NaN too).
std::optional<std::int64_t> reported_progress(double value);

// What the session's progress becomes after a report of `now`: it only goes
// up (a session without the field gets one); none when it stays.
std::optional<std::int64_t> raised_progress(std::int64_t now, std::int64_t before, bool has_progress);

// Raises the session's progress field after a report of `now` (a missing or
// null field reads as 0). Over any tree view.
template <class Tree>
void raise_progress(typename Tree::Value& session, std::int64_t now) {
  const typename Tree::Value current = Tree::attr(session, "progress", Tree::number(0));
  const std::int64_t before = Tree::is_none(current) ? 0 : Tree::integer(current);
  if (auto raised = raised_progress(now, before, Tree::has_attr(session, "progress")))
    Tree::set_attr(session, "progress", Tree::number(*raised));
}

// A call's report: the session's progress raised to the input's `progress`
// when that is a number from 0 to 100; nothing for a missing session (none)
// or an input that is no map. Over any tree view.
template <class Tree>
void note_progress(typename Tree::Value& session, const typename Tree::Value& input) {
  if (Tree::is_none(session) || !Tree::is_map(input)) return;
  const std::optional<double> value = Tree::real(Tree::find(input, "progress"));
  const std::optional<std::int64_t> now = value ? reported_progress(*value) : std::nullopt;
  if (now) raise_progress<Tree>(session, *now);
}

// The tools, each offering the required `progress` argument `field`: a tool
// that offers it already as it is, another as a shallow copy whose schema has
// the field among its properties and "progress" among its required names;
// every other value shared. Over any tree view (colloquy/settings/json_tree.h).
template <class Tree>
typename Tree::Value with_progress_field(const typename Tree::Value& tools, const typename Tree::Value& field) {
  using Value = typename Tree::Value;
  Value out = Tree::new_list();
  Tree::each(tools, [&](const Value& tool) {
    Value schema = Tree::find(tool, "input_schema");
    if (!Tree::truthy(schema)) schema = Tree::new_map();
    Value props = Tree::copy_map(Tree::find(schema, "properties"));
    if (Tree::has(props, "progress")) return Tree::append(out, tool);
    Tree::set(props, "progress", field);
    Value required = Tree::new_list();
    if (Value given = Tree::find(schema, "required"); Tree::truthy(given))
      Tree::each(given, [&](const Value& name) { Tree::append(required, name); });
    if (!Tree::has(required, "progress")) Tree::append(required, Tree::text("progress"));
    Value new_schema = Tree::copy_map(schema);
    Tree::set(new_schema, "properties", props);
    Tree::set(new_schema, "required", required);
    Value new_tool = Tree::copy_map(tool);
    Tree::set(new_tool, "input_schema", new_schema);
    Tree::append(out, new_tool);
  });
  return out;
}

}  // namespace colloquy::tools
