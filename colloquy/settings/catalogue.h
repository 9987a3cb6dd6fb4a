// The tool catalogue: every list of tool schemas offered to the model, as
// built at load (before the description gate and before any aliasing). Each
// call returns a fresh copy; the records keep the key orders the model's
// providers receive.
#pragma once
#include <string_view>

#include "core/json.h"

namespace colloquy::settings {

using core::Json;

Json chat_tools();      // the 23 reading tools
Json edit_tools();      // edit_lines, create_file, delete_file, rollback_edit, update_plan
Json exec_tools();      // execute_from, check_last_execution, shell, execute_generated_testcase
Json escalate_tools();  // upgrade_to_pro
// remember, recall, forget; `types` (an array) becomes remember's "type" enum.
Json memory_tools(const Json& types);

// The tools of a list whose name is `name` (SHELL_ONLY_TOOLS: "shell"), the
// same records. Over any tree view (colloquy/settings/json_tree.h).
template <class Tree>
typename Tree::Value tools_named(const typename Tree::Value& tools, std::string_view name) {
  typename Tree::Value out = Tree::new_list();
  Tree::each(tools, [&](const typename Tree::Value& tool) {
    const typename Tree::Value given = Tree::find(tool, "name");
    if (Tree::is_text(given) && Tree::text_of(given) == name) Tree::append(out, tool);
  });
  return out;
}

}  // namespace colloquy::settings
