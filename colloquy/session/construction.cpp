#include "colloquy/session/construction.h"

#include "colloquy/session/prompts.h"
#include "core/quote.h"
#include "core/text.h"

namespace colloquy::session {

std::string engine_line(std::string_view engine_id) {
  const std::string id(engine_id);
  return "This session runs on the " + id + " model. Asked what model you are, say it plainly: Orvane, running on " +
         id + ". (Code you read may name other models; that's the code's business, not yours.)";
}

std::string capability_text(const Capabilities& caps, std::string_view exec_addendum) {
  std::vector<std::string_view> sections;
  sections.push_back(caps.edit ? EDIT_PROMPT_ADDENDUM : std::string_view(READONLY_PROMPT_ADDENDUM));
  if (caps.exec) sections.push_back(exec_addendum);
  else if (caps.on_fly) sections.push_back(ON_FLY_SHELL_PROMPT_ADDENDUM);
  if (caps.pace) sections.push_back(PACE_PROMPT_ADDENDUM);
  if (caps.escalate) sections.push_back(ESCALATE_PROMPT_ADDENDUM);
  if (caps.edit && PLANNER_PROMPT_ENABLED) sections.push_back(core::text::strip(PLANNER_PROMPT));
  sections.push_back(caps.memory ? MEMORY_PROMPT : NO_MEMORY_NOTE);
  return core::text::join(sections, "\n\n");
}

std::string memory_block(bool memory_enabled, std::string_view index_text) {
  if (!memory_enabled) return "";
  if (index_text.empty())
    return "\n\nYour memory index for this repo is empty so far -- start it when you learn something durable.";
  std::string out =
      "\n\nWHAT YOU ALREADY KNOW about this repo -- your memory index (recall a line for its full text):\n";
  out.append(index_text);
  return out;
}

std::string project_root_block(std::string_view listing_json) {
  std::string out =
      "\n\nTHE PROJECT ROOT -- list_files at the top level (its files, and each folder with its recursive file "
      "count), pinned so you start oriented. Drill in with list_files(\"folder\"); call it again after edits:\n";
  out.append(listing_json);
  return out;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(", ");
    out.append(core::text::quoted(names[i]));
  }
  return out + "]";
}

std::string unknown_model_error(std::string_view alias, const std::vector<std::string>& aliases) {
  return "unknown chat model " + core::text::quoted(alias) + " (choose from " + quoted_list(aliases) + ")";
}

std::string missing_key_error(std::string_view variable, std::string_view alias) {
  return std::string(variable) + " is not set -- required for --chat-model " + std::string(alias);
}

std::string unknown_escalation_error(std::string_view alias, const std::vector<std::string>& aliases) {
  return "unknown ORVANE_ESCALATE_MODEL " + core::text::quoted(alias) + " (choose from " + quoted_list(aliases) + ")";
}

std::string cross_endpoint_error(std::string_view target, std::string_view alias) {
  return "ORVANE_ESCALATE_MODEL=" + core::text::quoted(target) + " is on a different endpoint than " +
         core::text::quoted(alias) + " -- escalation is same-endpoint only";
}

}  // namespace colloquy::session
