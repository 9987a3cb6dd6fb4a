/*
 * Works out what a new session starts with: which tools it offers, which model and endpoint it
 * talks to, its first field values and its system prompt. choose_provider turns an alias into a
 * ProviderChoice or throws a ValueError with one of the error texts built here, and
 * provider_fields turns that choice into session fields. The prompt is built in two stages:
 * static_prompt fills the session slots, and whole_prompt appends the memory index, the pinned
 * root listing and any extra text. The model tables are only read, through pointers that are valid
 * as long as the tables are.
 */
#include "colloquy/session/construction.h"

#include <algorithm>

#include "colloquy/dispatch/results.h"
#include "colloquy/session/prompts.h"
#include "colloquy/settings/env.h"
#include "core/errors.h"
#include "core/quote.h"
#include "core/text.h"

namespace colloquy::session {

std::string engine_line(std::string_view engine_id) {
  const std::string id(engine_id);
  return "This session runs on the " + id + " model. Asked what model you are, say it plainly: Orvane, running on " +
         id + ". (Code you read may name other models; that's the code's business, not yours.)";
}

bool ui_only_tool(std::string_view name) { return name == "set_selection" || name == "in_flight_message"; }

std::vector<std::string_view> more_tool_lists(const ToolChoice& choice) {
  std::vector<std::string_view> lists;
  if (choice.memory) lists.push_back("MEMORY_TOOLS");
  if (choice.edit) lists.push_back("EDIT_TOOLS");
  // Full execution takes precedence: with both exec and on_fly set, the shell-only list is not
  // added.
  if (choice.exec) lists.push_back("EXEC_TOOLS");
  else if (choice.on_fly) lists.push_back("SHELL_ONLY_TOOLS");
  if (choice.escalate) lists.push_back("ESCALATE_TOOLS");
  return lists;
}

// Returns positions in names, in their original order. The UI filter applies to the first
// `reading` names only, while the disabled list applies to all of them.
std::vector<std::size_t> offered_tools(const std::vector<std::string>& names, std::size_t reading, bool ui_tools,
                                       const std::vector<std::string>& disabled) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i < reading && !ui_tools && ui_only_tool(names[i])) continue;
    if (std::find(disabled.begin(), disabled.end(), names[i]) == disabled.end()) out.push_back(i);
  }
  return out;
}

// An empty base, which base_text gives for a row without a text URL, counts as not native.
bool openai_native(std::string_view base_url) { return base_url.find("api.openai.com") != std::string_view::npos; }

bool deepseek_model(std::string_view model_id) { return model_id.starts_with("deepseek-"); }

// The order of the pushes is the order in the prompt. The edit and memory choices each add one of
// two texts, so the result has at least two sections, and exec again outranks on_fly.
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

// Disabled memory adds nothing, while an enabled but empty index still gets a line telling the
// model to start one. Both texts open with a blank line because they are appended straight to the
// prompt.
std::string memory_block(bool memory_enabled, std::string_view index_text) {
  if (!memory_enabled) return "";
  if (index_text.empty())
    return "\n\nYour memory index for this repo is empty so far -- start it when you learn something durable.";
  std::string out =
      "\n\nWHAT YOU ALREADY KNOW about this repo -- your memory index (recall a line for its full text):\n";
  out.append(index_text);
  return out;
}

namespace {

std::string listing_text(const core::Json& listing) { return core::dumps(listing, core::DumpOptions::spaced(true)); }

// The top-level list of `listing` with the longest JSON text that still has
// entries, or "" when none has.
std::string longest_list(const core::Json& listing) {
  std::string key;
  std::size_t longest = 0;
  for (const auto& [name, value] : listing.items()) {
    // Empty lists are passed over because cutting them frees nothing; without this the loop in
    // project_root_block could pick the same emptied list forever.
    if (!value.is_array() || value.empty()) continue;
    const std::size_t length = listing_text(value).size();
    // The strict comparison lets the first of equally long lists win, which keeps the cut the same
    // for the same listing.
    if (length > longest) key = name, longest = length;
  }
  return key;
}

}  // namespace

std::string project_root_block(const core::Json& listing) {
  std::string out =
      "\n\nTHE PROJECT ROOT -- list_files at the top level (its files, and each folder with its recursive file "
      "count), pinned so you start oriented. Drill in with list_files(\"folder\"); call it again after edits:\n";
  const std::size_t cap = colloquy::dispatch::TOOL_RESULT_MAX_CHARS;
  std::string text = listing_text(listing);  // ASCII: bytes are characters
  // A listing that is not an object has no named lists to shorten, so it goes in whole whatever
  // its size.
  if (text.size() <= cap || !listing.is_object()) return out + text;
  core::Json cut = listing;
  std::size_t left_out = 0;
  // Each pass shortens the list that is longest at that point. If the text is still too long with
  // that list emptied, the next pass takes another, and the loop ends when the text fits or no
  // list has entries left.
  while (text.size() > cap) {
    const std::string key = longest_list(cut);
    if (key.empty()) break;
    // A copy is needed because every probe of fits overwrites the list in cut, and each prefix
    // must be taken from the full list.
    const core::Json whole = cut[key];
    const auto fits = [&](std::size_t k) {
      cut[key] = core::Json(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(k));
      return listing_text(cut).size() <= cap;
    };
    const std::size_t kept = colloquy::dispatch::most_that_fit(whole.size(), fits).value_or(0);
    // The probes leave whichever length was tried last in cut, so the chosen prefix is written
    // back. When no count fits, kept is 0 and the list is emptied.
    cut[key] = core::Json(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
    // Adds up over passes: a list of 500 cut to 0 and then one of 40 cut to 30 report 510 entries.
    left_out += whole.size() - kept;
    text = listing_text(cut);
  }
  // The cap is measured on the listing's JSON alone; the heading and this closing line come on top
  // of it.
  out += text;
  out += '\n';
  out += std::to_string(left_out);
  out += left_out == 1 ? " entry" : " entries";
  out += " left out above to keep this pinned listing within ";
  out += std::to_string(cap);
  out += " characters -- list_files opens them.";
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

namespace {

struct OpenAIRow {
  std::string model_id;
  // Kept as JSON because a row may hold something other than text here; base_text reads that as
  // "".
  core::Json base_url;
  std::string variable;
};

const core::Json* row_of(const core::Json& table, std::string_view alias) {
  if (!table.is_object()) return nullptr;
  auto it = table.find(std::string(alias));
  return it == table.end() ? nullptr : &*it;
}

// A row is read by position: model id, base URL, then the name of the environment variable with
// the key. at() throws on a row that is too short.
OpenAIRow openai_row(const core::Json& row) {
  const core::Json* items = core::sequence_items(row);
  const core::Json& r = items ? *items : row;
  return {r.at(0).get<std::string>(), r.at(1), r.at(2).get<std::string>()};
}

std::string base_text(const core::Json& base_url) { return base_url.is_string() ? base_url.get<std::string>() : ""; }

}  // namespace

// Follows the lookup order of choose_provider but needs no key and does not reject an unknown
// alias, which comes back unchanged.
std::string engine_id(std::string_view alias, const ModelTables& tables) {
  if (const core::Json* id = row_of(tables.claude, alias)) return id->get<std::string>();
  if (const core::Json* row = row_of(tables.openai, alias)) return openai_row(*row).model_id;
  return std::string(alias);
}

ProviderChoice choose_provider(std::string_view alias, const std::optional<std::string>& escalate_alias,
                               const ModelTables& tables) {
  ProviderChoice out;
  if (const core::Json* id = row_of(tables.claude, alias)) {
    out.model_id = id->get<std::string>();
  } else {
    const core::Json* found = row_of(tables.openai, alias);
    if (!found) throw core::ValueError(unknown_model_error(alias, tables.aliases));
    OpenAIRow row = openai_row(*found);
    const std::optional<std::string> key = colloquy::settings::lookup(row.variable);
    // A variable that is set but empty counts as missing, so the error comes at construction and
    // not with the first request.
    if (!key || key->empty()) throw core::ValueError(missing_key_error(row.variable, alias));
    out.openai = true;
    out.model_id = std::move(row.model_id);
    out.base_url = std::move(row.base_url);
    out.api_key = *key;
    // The model id and URL have been moved out of row by now, so these checks must read them from
    // out.
    out.native = openai_native(base_text(out.base_url));
    out.deepseek = deepseek_model(out.model_id);
    out.deepseek_effort = colloquy::settings::deepseek_effort(out.model_id);
  }
  // Everything below only validates and fills the escalation target; the provider chosen above no
  // longer changes.
  if (!escalate_alias) return out;
  const std::string& target = *escalate_alias;
  if (const core::Json* id = row_of(tables.claude, target)) {
    // A target in this table is accepted only when the session's own model came from it too.
    if (out.openai) throw core::ValueError(cross_endpoint_error(target, alias));
    out.escalate_target = id->get<std::string>();
    return out;
  }
  const core::Json* found = row_of(tables.openai, target);
  if (!found) throw core::ValueError(unknown_escalation_error(target, tables.aliases));
  OpenAIRow row = openai_row(*found);
  // Endpoints are compared by URL text, and a URL that is not text becomes "". Two rows with a
  // null URL therefore match, while a null and a custom URL do not.
  if (!out.openai || base_text(row.base_url) != base_text(out.base_url))
    throw core::ValueError(cross_endpoint_error(target, alias));
  out.escalate_target = std::move(row.model_id);
  return out;
}

std::vector<std::pair<std::string_view, core::Json>> first_fields(const std::optional<std::string>& escalate_alias,
                                                                  bool escalate_dryrun) {
  // The names are views of string literals, which live as long as the program. A missing alias is
  // stored as null, not as an empty text.
  return {{"edit_snapshots", core::Json::array()},
          {"turn_committed_write", false},
          {"source_lines_read", 0},
          {"_escalate_alias", escalate_alias ? core::Json(*escalate_alias) : core::Json()},
          {"_escalate_dryrun", escalate_dryrun},
          {"_base_model_id", nullptr},
          {"escalated", false},
          {"escalation_reason", ""}};
}

std::vector<std::pair<std::string_view, core::Json>> provider_fields(const ProviderChoice& choice) {
  std::vector<std::pair<std::string_view, core::Json>> out{{"provider", choice.openai ? "openai" : "anthropic"},
                                                           {"model_id", choice.model_id}};
  // This branch sets only the `_deepseek` flag; the native flag, the effort and the output limit
  // exist only on sessions of the other provider.
  if (!choice.openai) {
    out.emplace_back("_deepseek", false);
    return out;
  }
  out.emplace_back("_openai_native", choice.native);
  out.emplace_back("_deepseek", choice.deepseek);
  out.emplace_back("_deepseek_effort", choice.deepseek_effort);
  out.emplace_back("max_output_tokens", nullptr);
  return out;
}

std::string static_prompt(std::string_view prompt, std::string_view engine_id, const Capabilities& caps,
                          std::string_view exec_addendum, bool ui_tools) {
  return fill_session_slots(std::string(prompt), engine_line(engine_id), capability_text(caps, exec_addendum),
                            ui_tools ? UI_TOOLS_PROMPT_ADDENDUM : std::string_view());
}

std::string whole_prompt(std::string_view aliased_static, bool memory_enabled, std::string_view index_text,
                         const core::Json& listing) {
  // The two blocks bring their own leading blank lines, so they are joined without a separator.
  std::string whole = std::string(aliased_static) + memory_block(memory_enabled, index_text) + project_root_block(listing);
  // The extra text has no blank line of its own, so one is added, and only when there is text. It
  // comes last, after the listing.
  if (const std::string extra = colloquy::settings::prompt_extra(); !extra.empty()) whole += "\n\n" + extra;
  return whole;
}

}  // namespace colloquy::session
