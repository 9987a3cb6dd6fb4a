// Shims of the chat session: the prompt texts and the two prompt functions.
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/session/archive.h"
#include "colloquy/session/compaction.h"
#include "colloquy/session/construction.h"
#include "colloquy/session/interjections.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/narration_log.h"
#include "colloquy/session/openai_loop.h"
#include "colloquy/session/prompts.h"
#include "colloquy/session/recheck.h"
#include "colloquy/session/resume.h"
#include "colloquy/session/summary.h"
#include "colloquy/session/turn.h"
#include "colloquy/session/usage.h"
#include "colloquy/settings/env.h"
#include "colloquy/settings/provider.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/gc.h"
#include "core/py/json_text.h"
#include "core/py/strings.h"
#include "core/text.h"

namespace colloquy::bind {

namespace {

namespace ss = colloquy::session;
namespace cp = core::py;

py::str text(std::string_view v) { return cp::str_of(v); }

struct SystemInfo {
  std::string name, release;
};

// When uname fails both texts are empty, and the prompt texts built from them have to cope with
// that; no error is raised.
SystemInfo system_info() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return {u.sysname, u.release};
}

py::str chat_system_prompt(const py::object& ui) {
  std::optional<std::string> screen;
  if (!ui.is_none()) {
    // A value that is no str leaves screen empty, and an empty screen would pass for None further
    // on. The test below therefore refuses an empty screen before it asks whether the named one
    // has a prompt.
    screen = PyUnicode_Check(ui.ptr()) ? std::optional<std::string>(cp::utf8(ui)) : std::nullopt;
    if (!screen || !ss::chat_system_prompt(screen)) {
      const std::string shown = cp::utf8(py::repr(ui));
      throw core::ValueError("unknown ui " + shown + "; expected None or one of ['graph', 'snippets']");
    }
  }
  return text(*ss::chat_system_prompt(screen));
}

// Each argument is checked under its own name, so a wrong type is reported against the parameter
// the caller passed.
py::str fill_session_slots(const py::object& prompt, const py::object& engine_line, const py::object& capabilities,
                           const py::object& talking) {
  return text(ss::fill_session_slots(cp::str_arg(prompt, "prompt"), cp::str_arg(engine_line, "engine_line"),
                                     cp::str_arg(capabilities, "capabilities"), cp::str_arg(talking, "talking")));
}

// --- the session's construction ------------------------------------------------

namespace se = colloquy::settings;

void set(const py::object& self, const char* name, py::handle value) { self.attr(name) = value; }

// Iterating a dict gives its keys in insertion order, so the error texts built from this list name
// the models in the order of the table.
std::vector<std::string> keys_of(const py::object& table) {
  std::vector<std::string> out;
  for (py::handle key : table) out.push_back(cp::utf8(key));
  return out;
}

// Step 5: the tools the model is offered.
py::list tool_set(py::module_ m, bool ui_tools, bool memory, bool edit, bool exec, bool on_fly, bool escalate) {
  // Works in a fixed order: the base tools, the optional groups, the removal of disabled tools,
  // the progress field, and the aliases last. The earlier steps compare names as the tables spell
  // them, so aliasing before them would make those comparisons miss.
  py::list tools;
  for (py::handle tool : m.attr("CHAT_TOOLS")) {
    const std::string name = cp::utf8(tool["name"]);
    // These two tools are dropped when the session has no UI tools; the other entries of
    // CHAT_TOOLS are kept whatever the flags say.
    if (!ui_tools && (name == "set_selection" || name == "in_flight_message")) continue;
    tools.append(tool);
  }
  const auto extend = [&](const char* list) {
    for (py::handle tool : m.attr(list)) tools.append(tool);
  };
  if (memory) extend("MEMORY_TOOLS");
  if (edit) extend("EDIT_TOOLS");
  // The full exec tools take precedence over the shell-only ones. init_session refuses a session
  // that asks for both, so this order matters just for other callers.
  if (exec) extend("EXEC_TOOLS");
  else if (on_fly) extend("SHELL_ONLY_TOOLS");
  if (escalate) extend("ESCALATE_TOOLS");
  // Applied after the groups were added, so the setting can remove a tool from an optional group
  // as well as one from the base list.
  const std::vector<std::string> disabled = se::disabled_tools();
  if (!disabled.empty()) {
    py::list kept;
    for (py::handle tool : tools) {
      const std::string name = cp::utf8(tool["name"]);
      if (std::find(disabled.begin(), disabled.end(), name) == disabled.end()) kept.append(tool);
    }
    tools = kept;
  }
  // Gives each schema its progress field while the tools still have their own names; renaming
  // follows, and just when aliases are on.
  py::list out = m.attr("_with_progress_field")(tools);
  if (!cp::truthy(m.attr("TOOL_ALIASES_ON"))) return out;
  py::list aliased;
  for (py::handle tool : out) aliased.append(m.attr("_alias_schema")(tool));
  return aliased;
}

// Step 6: the model id an alias names, else the alias itself.
std::string engine_id(py::module_ m, const std::string& model) {
  py::str key(model);
  // Looks in the Claude table first, as choose_provider does, so the id shown in the prompt
  // belongs to the row the session will use. A Claude entry is the id itself, while an OpenAI
  // entry is a row whose first item is the id.
  py::dict claude = m.attr("CLAUDE_MODELS"), openai = m.attr("OPENAI_MODELS");
  if (claude.contains(key)) return cp::utf8(claude[key]);
  if (openai.contains(key)) return cp::utf8(py::tuple(openai[key])[0]);
  // An unknown alias is no error here: the prompt is composed before the provider is chosen, and
  // choose_provider is what rejects the alias.
  return model;
}

// Asks the index through its Python method and converts the answer to the JSON form that
// project_root_block takes.
core::Json top_level_listing(const py::object& index) { return cp::from_python(index.attr("list_files")()); }

// Steps 6 to 10: the static part and the whole prompt.
void compose_prompt(py::module_ m, const py::object& self, const std::string& model, const py::object& system_prompt,
                    bool ui_tools) {
  // Reads the index, the memory, edit and exec settings and the escalation alias from the session,
  // so init_session has to set these before it calls this. The result is stored twice: the static
  // part alone and the whole prompt that starts with it.
  const bool memory = cp::truthy(self.attr("memory_enabled"));
  ss::Capabilities caps;
  caps.edit = cp::truthy(self.attr("edit_config"));
  caps.exec = cp::truthy(self.attr("exec_config"));
  caps.on_fly = cp::truthy(self.attr("on_fly_shell"));
  caps.pace = cp::truthy(m.attr("PACE_ENABLED"));
  caps.escalate = !self.attr("_escalate_alias").is_none();
  caps.memory = memory;
  const std::string capabilities = ss::capability_text(caps, cp::utf8(m.attr("EXEC_PROMPT_ADDENDUM")));
  py::object index = self.attr("index");
  std::string index_text;
  // The stored memory index is loaded when memory is on and the project has a source root.
  // Otherwise the text stays empty, and memory_block is told separately whether memory is on.
  if (memory) {
    py::object root = index.attr("source_root");
    if (!root.is_none()) index_text = cp::str_arg(m.attr("memory").attr("load_index")(root), "memory index");
  }
  const std::string memory_text = ss::memory_block(memory, index_text);
  // A caller's prompt is used when it is a non-empty str. An empty text, None or a value of
  // another type falls back to the stock prompt without an error.
  py::object prompt = cp::truthy(system_prompt) && PyUnicode_Check(system_prompt.ptr()) ? system_prompt
                                                                                          : m.attr("CHAT_SYSTEM_PROMPT");
  const std::string filled =
      ss::fill_session_slots(cp::str_arg(prompt, "system_prompt"), ss::engine_line(engine_id(m, model)), capabilities,
                             ui_tools ? ss::UI_TOOLS_PROMPT_ADDENDUM : std::string_view());
  // Aliasing is done on the static part alone; the memory text, the file listing and the extra
  // text added below keep their spelling. anthropic_system later splits the whole prompt by this
  // static text, so the whole has to begin with exactly these characters.
  py::str stat = m.attr("_alias_text")(text(filled));
  set(self, "system_static", stat);
  std::string whole = cp::utf8(stat) + memory_text + ss::project_root_block(top_level_listing(index));
  // The extra text from the settings goes last, after the listing, so it does not disturb the
  // static part at the front.
  if (const std::string extra = se::prompt_extra(); !extra.empty()) whole += "\n\n" + extra;
  set(self, "system_prompt", text(whole));
}

// Step 11: the conversation, persistence and live fields.
void set_live_fields(const py::object& self) {
  set(self, "messages", py::list());
  set(self, "latest_reasoning", py::str(""));
  set(self, "plan", py::list());
  set(self, "_plan_nudged", py::bool_(false));
  set(self, "transcript", py::str(""));
  set(self, "remember_chat", py::bool_(false));
  set(self, "display_log", py::list());
  set(self, "chat_history_path", py::none());
  set(self, "resume_dir", py::none());
  set(self, "_resume_context", py::none());
  set(self, "user_log", py::list());
  set(self, "_run_start", py::int_(0));
  set(self, "_log_mark", py::int_(0));
  set(self, "keep_folded", py::bool_(false));
  set(self, "folded_messages", py::list());
  set(self, "pending_interjections", py::list());
  set(self, "_interject_lock", py::module_::import("threading").attr("Lock")());
  set(self, "live_activity", py::list());
  set(self, "progress", py::int_(0));
  set(self, "_activity_seq", py::int_(0));
  set(self, "live_narration", py::list());
  set(self, "_narration_seq", py::int_(0));
  set(self, "answering", py::bool_(false));
  set(self, "pending_selection", py::list());
  set(self, "_turn_runtime", py::none());
  set(self, "_pending_run_notice", py::none());
  // A new dict for this session. tally_usage later replaces it instead of changing it, and reads a
  // key that is absent as 0.
  py::dict usage;
  for (const char* key : {"input_tokens", "output_tokens", "cache_read_tokens", "cache_write_tokens", "reasoning_tokens"})
    usage[key] = 0;
  set(self, "usage", usage);
  set(self, "turn_output_tokens", py::int_(0));
  set(self, "turn_live_estimate", py::int_(0));
}

// Step 12: the provider, its client and the model. Returns the base URL of
// the session's own row ("" for the Anthropic table).
std::string choose_provider(py::module_ m, const py::object& self, const std::string& model) {
  // Needs the tools, the system prompt and the empty messages list to be on the session already:
  // the OpenAI branch converts the first, and puts the second into the third.
  py::str key(model);
  py::dict claude = m.attr("CLAUDE_MODELS"), openai = m.attr("OPENAI_MODELS");
  if (claude.contains(key)) {
    // The provider's package is imported once a model of its table is chosen, so a session on one
    // provider does not need the other's package installed.
    py::object library = py::module_::import("anthropic");
    set(self, "provider", py::str("anthropic"));
    set(self, "client", library.attr("Anthropic")());
    set(self, "model_id", claude[key]);
    set(self, "max_output_tokens", m.attr("CLAUDE_MAX_TOKENS"));
    set(self, "_deepseek", py::bool_(false));
    return "";
  }
  // Tested before the openai package is imported, so an unknown alias is reported as such,
  // together with the known ones, and not as a failed import.
  if (!openai.contains(key)) throw core::ValueError(ss::unknown_model_error(model, keys_of(m.attr("CHAT_MODELS"))));
  py::object library = py::module_::import("openai");
  // A row holds the model id, the base URL (None for the library's default endpoint) and the name
  // of the variable with the API key, in that order.
  py::tuple row = openai[key];
  const std::string model_id = cp::utf8(row[0]);
  // A missing URL becomes an empty text, so check_escalation can compare two endpoints as plain
  // strings: two rows without a URL count as the same endpoint.
  const std::string base_url = row[1].is_none() ? std::string() : cp::utf8(row[1]);
  const std::string variable = cp::utf8(row[2]);
  set(self, "model_id", row[0]);
  set(self, "provider", py::str("openai"));
  const std::optional<std::string> api_key = se::lookup(variable);
  // A key that is set but empty is treated like one that is not set. The message names the
  // variable and the model, not the value.
  if (!api_key || api_key->empty()) throw core::ValueError(ss::missing_key_error(variable, model));
  set(self, "client", library.attr("OpenAI")(py::arg("base_url") = row[1], py::arg("api_key") = text(*api_key)));
  set(self, "_openai_native", py::bool_(base_url.find("api.openai.com") != std::string::npos));
  set(self, "_deepseek", py::bool_(model_id.starts_with("deepseek-")));
  set(self, "_deepseek_effort", text(se::deepseek_effort(model_id)));
  set(self, "max_output_tokens", py::none());
  set(self, "tools_openai", m.attr("_anthropic_tools_to_openai")(self.attr("tools")));
  // This API takes the system prompt as the first message of the history, while ask_anthropic
  // sends it as a separate field of each request. The history of an OpenAI session is therefore
  // never empty once it is constructed.
  py::dict system;
  system["role"] = "system";
  system["content"] = self.attr("system_prompt");
  self.attr("messages").attr("append")(system);
  return base_url;
}

// Step 13: the escalation target, checked against the session's endpoint.
void check_escalation(py::module_ m, const py::object& self, const std::string& model, const std::string& own_base) {
  set(self, "_base_model_id", self.attr("model_id"));
  // Runs after choose_provider because it copies the model id into _base_model_id, which
  // restore_model later goes back to, and compares the target with the provider chosen there.
  py::object alias = self.attr("_escalate_alias");
  if (alias.is_none()) return;
  const std::string target = cp::utf8(alias);
  py::dict claude = m.attr("CLAUDE_MODELS"), openai = m.attr("OPENAI_MODELS");
  const bool on_openai = cp::utf8(self.attr("provider")) == "openai";
  if (claude.contains(alias)) {
    // An escalation changes just the model id and keeps the client, so a target served by the
    // other provider could not be reached and is refused when the session is made.
    if (on_openai) throw core::ValueError(ss::cross_endpoint_error(target, model));
    set(self, "_escalate_target", claude[alias]);
    return;
  }
  // The target is in neither table. The message lists the keys of CHAT_MODELS, like the one for an
  // unknown session model.
  if (!openai.contains(alias)) throw core::ValueError(ss::unknown_escalation_error(target, keys_of(m.attr("CHAT_MODELS"))));
  py::tuple row = openai[alias];
  const std::string base = row[1].is_none() ? std::string() : cp::utf8(row[1]);
  // Being in the OpenAI table is not enough: the base URLs have to be equal too. With an own base
  // of "" a target row whose URL is None passes, and one that names a URL fails.
  if (!on_openai || base != own_base) throw core::ValueError(ss::cross_endpoint_error(target, model));
  set(self, "_escalate_target", row[0]);
}

void init_session(py::module_ m, const py::object& self, const py::object& data, const py::object& model,
                  const py::object& source_root, const py::object& system_prompt, const py::object& edit_config,
                  const py::object& memory_enabled, const py::object& exec_config, const py::object& on_fly_shell,
                  const py::object& ui_tools) {
  // The order of the steps below is a chain of needs: the index and the settings feed the prompt,
  // the live fields create the messages list, the provider step writes to that list, and the
  // escalation check reads what the provider step chose.
  const std::string alias = cp::str_arg(model, "model");
  // Raised as a Python AssertionError before a single field is set, so a refused call leaves the
  // object as it was.
  if (cp::truthy(exec_config) && cp::truthy(on_fly_shell)) {
    PyErr_SetString(PyExc_AssertionError, std::string(ss::kExclusiveShells).c_str());
    throw py::error_already_set();
  }
  set(self, "index", m.attr("CodeIndex")(data, source_root));
  set(self, "edit_config", edit_config);
  set(self, "exec_config", exec_config);
  set(self, "on_fly_shell", on_fly_shell);
  set(self, "edit_snapshots", py::list());
  set(self, "turn_committed_write", py::bool_(false));
  set(self, "memory_enabled", memory_enabled);
  set(self, "source_lines_read", py::int_(0));
  // Read once and kept as text, so the tool list and the _escalate_alias field agree. An empty
  // setting is stored as None, which the escalation code tests for.
  const std::string escalate_alias = se::escalate_model();
  set(self, "_escalate_alias", escalate_alias.empty() ? py::object(py::none()) : py::object(text(escalate_alias)));
  set(self, "_escalate_dryrun", py::bool_(se::escalate_dryrun()));
  set(self, "_base_model_id", py::none());
  set(self, "escalated", py::bool_(false));
  set(self, "escalation_reason", py::str(""));
  set(self, "tools", tool_set(m, cp::truthy(ui_tools), cp::truthy(memory_enabled), cp::truthy(edit_config),
                              cp::truthy(exec_config), cp::truthy(on_fly_shell), !escalate_alias.empty()));
  // Has to follow the settings above and come before the provider step, which copies the finished
  // prompt into the first message.
  compose_prompt(m, self, alias, system_prompt, cp::truthy(ui_tools));
  // Creates the messages list anew. Called after choose_provider it would throw away the system
  // message of an OpenAI session.
  set_live_fields(self);
  const std::string own_base = choose_provider(m, self, alias);
  check_escalation(m, self, alias, own_base);
}

// --- escalation ------------------------------------------------------------------

py::dict escalate(const py::object& self, const py::object& reason) {
  py::dict out;
  // This method answers the model as a tool would, so a session without an escalation target gets
  // an error record and not an exception.
  if (self.attr("_escalate_alias").is_none()) {
    out["error"] = "escalation not enabled for this session";
    return out;
  }
  // A second call changes nothing: the first recorded reason stays, and the reply tells which
  // model is in use.
  if (cp::truthy(self.attr("escalated"))) {
    out["ok"] = "already upgraded -- you are on the larger model";
    out["model"] = self.attr("model_id");
    return out;
  }
  set(self, "escalated", py::bool_(true));
  set(self, "escalation_reason", reason);
  // In a dry run the session is marked as escalated and the reason recorded, while the model id
  // stays the base one; the reply is the same in both cases.
  if (!cp::truthy(self.attr("_escalate_dryrun"))) set(self, "model_id", self.attr("_escalate_target"));
  out["ok"] = "upgraded for the remainder of this task -- your context carried over";
  out["reason_recorded"] = reason;
  return out;
}

void restore_model(const py::object& self) {
  // Does nothing unless an escalation is in effect and a base id is known, so ask can call it at
  // the end of a turn without a test. The recorded reason is left in place.
  py::object base = self.attr("_base_model_id");
  if (!cp::truthy(self.attr("escalated")) || !PyUnicode_Check(base.ptr()) || !cp::truthy(base)) return;
  set(self, "model_id", base);
  set(self, "escalated", py::bool_(false));
}

template <typename F, typename... Extra>
void method(py::object& cls, const char* name, F&& f, const char* doc, const Extra&... extra) {
  // py::is_method makes the function bind the instance on attribute access, as a Python function
  // in a class body does. Without it self would not be passed.
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls), doc, extra...);
}

// --- [anthropic loop] --------------------------------------------------------------

bool is_text(py::handle v, std::string_view want) { return PyUnicode_Check(v.ptr()) && cp::utf8(v) == want; }

[[noreturn]] void no_strip(py::handle v) {
  // Builds the message Python gives for a missing method: for a list it reads "'list' object has
  // no attribute 'strip'".
  PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute 'strip'", Py_TYPE(v.ptr())->tp_name);
  throw py::error_already_set();
}

// (text or "").strip(): the host's failure for a non-empty value that is no text.
std::string stripped_text(py::handle v) {
  // Falsy values are handled before the type test, so None and 0 give an empty text, while a
  // non-empty list or a non-zero number raises.
  if (!cp::truthy(v)) return "";
  if (!PyUnicode_Check(v.ptr())) no_strip(v);
  return std::string(core::text::strip(cp::utf8(v)));
}

// A usage count: an integer (or a finite number cut to one); anything else,
// and a count past 64 bits, is 0.
std::int64_t count_of(py::handle v) {
  // The bool test has to come before the integer test below, because Python's bool is a kind of
  // int and True would be counted as 1.
  if (v.is_none() || PyBool_Check(v.ptr())) return 0;
  if (PyFloat_Check(v.ptr())) {
    const double d = PyFloat_AS_DOUBLE(v.ptr());
    // The bound lies below 2 to the power 63 (about 9.22e18), where a cast to 64 bits would be
    // undefined. 12.9 gives 12, while NaN, infinity and 1e19 give 0.
    return std::isfinite(d) && std::fabs(d) < 9.0e18 ? static_cast<std::int64_t>(d) : 0;
  }
  if (!PyLong_Check(v.ptr())) return 0;
  int overflow = 0;
  // On overflow the function returns -1 with the flag set and no Python error, so the error test
  // below looks for a pending error and not at the value alone; the flag then turns the count into
  // 0.
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow ? 0 : x;
}

std::int64_t count_field(py::handle record, const char* name) { return count_of(cp::field_of(record, name)); }

// A details record counts when it holds a field: a non-empty map, or an
// attribute object with attributes.
bool has_fields(py::handle record) {
  // Separates a details record that says nothing from one that reports zeros: {} counts as absent,
  // {"reasoning_tokens": 0} as present. usage_record relies on this to choose between two possible
  // records.
  if (record.is_none()) return false;
  if (PyDict_Check(record.ptr())) return PyDict_Size(record.ptr()) > 0;
  // For an attribute object the instance dictionary decides. An object that has none falls through
  // to its plain truth value.
  if (py::hasattr(record, "__dict__")) return cp::truthy(record.attr("__dict__"));
  return cp::truthy(record);
}

ss::UsageRecord usage_record(py::handle u) {
  // Reads the field names of both APIs into one record and lets ss::usage_delta sort them out. A
  // name the provider does not send arrives as None and counts as 0, so no test for the provider
  // is needed here.
  ss::UsageRecord r;
  r.input_tokens = count_field(u, "input_tokens");
  r.prompt_tokens = count_field(u, "prompt_tokens");
  r.output_tokens = count_field(u, "output_tokens");
  r.completion_tokens = count_field(u, "completion_tokens");
  r.cache_read_input_tokens = count_field(u, "cache_read_input_tokens");
  r.prompt_cache_hit_tokens = count_field(u, "prompt_cache_hit_tokens");
  r.cache_creation_input_tokens = count_field(u, "cache_creation_input_tokens");
  if (py::object prompt = cp::field_of(u, "prompt_tokens_details"); has_fields(prompt)) {
    r.prompt_cached_tokens = count_field(prompt, "cached_tokens");
    r.prompt_cache_write_tokens = count_field(prompt, "cache_write_tokens");
  }
  py::object details = cp::field_of(u, "completion_tokens_details");
  // The second name is tried when the first record is absent or empty. A record with fields under
  // the first name wins, even if the second is there too.
  if (!has_fields(details)) details = cp::field_of(u, "output_tokens_details");
  if (has_fields(details)) {
    // Marks that details were given, so a reported 0 of reasoning tokens can be told from no
    // report.
    r.has_completion_details = true;
    r.reasoning_tokens = count_field(details, "reasoning_tokens");
    r.thinking_tokens = count_field(details, "thinking_tokens");
  }
  return r;
}

// The tally and the turn's output count are replaced whole, so a polling
// host sees all of one request's counts or none of them.
void tally_usage(const py::object& self, const py::object& u) {
  if (u.is_none()) return;
  const ss::UsageDelta delta = ss::usage_delta(usage_record(u));
  // Copies the old tally into a new dict and adds to the copy. Keys that are not in USAGE_KEYS are
  // carried over unchanged.
  py::dict old = self.attr("usage");
  py::dict usage;
  for (auto item : old) usage[item.first] = item.second;
  // USAGE_KEYS and the delta are walked by the same index, so their orders have to match. Position
  // 1 must stay the output count, since the turn's total below adds delta[1]: 100 before and a
  // delta of 20 give 120.
  for (std::size_t i = 0; i < ss::USAGE_KEYS.size(); ++i) {
    py::str key = cp::str_of(ss::USAGE_KEYS[i]);
    // A stored value that is missing or is no number counts as 0, so a damaged tally starts again
    // instead of failing the turn.
    const std::int64_t before = usage.contains(key) ? count_of(usage[key]) : 0;
    usage[key] = before + delta[i];
  }
  set(self, "usage", usage);
  set(self, "turn_output_tokens", py::int_(count_of(self.attr("turn_output_tokens")) + delta[1]));
}

// One bubble: the text rendered as a final answer is, then one append.
void record_narration(py::module_ m, const py::object& self, const py::object& raw) {
  const std::string stripped = stripped_text(raw);
  // A blank text returns before the sequence number is touched, so the bubbles that are posted are
  // numbered without gaps.
  if (stripped.empty()) return;
  // Rendered before the number is raised and the bubble added, so an error in the rendering leaves
  // both fields as they were.
  py::object html = self.attr("index").attr("linkify")(m.attr("md_to_html")(cp::str_of(stripped)));
  // reset_turn_fields puts the counter to 0 and empties the list, so a turn's first bubble has
  // number 1.
  const std::int64_t seq = count_of(self.attr("_narration_seq")) + 1;
  set(self, "_narration_seq", py::int_(seq));
  py::dict bubble;
  bubble["seq"] = seq;
  bubble["html"] = html;
  self.attr("live_narration").attr("append")(bubble);
}

py::str transcript_tool_line(const py::object&, const py::object& tc) {
  py::object name = cp::field_of(tc, "name");
  py::object arguments = cp::field_of(tc, "arguments");
  std::optional<std::string> args_text;
  if (!cp::truthy(arguments)) args_text = std::string();
  else if (PyUnicode_Check(arguments.ptr())) args_text = cp::utf8(arguments);
  return cp::str_of(ss::transcript_tool_line(cp::truthy(name) ? cp::shown_text(name) : std::string(), args_text));
}

py::object plan_nudge_message(py::module_ m, const py::object& self, const py::object& executed) {
  if (!cp::truthy(m.attr("PLAN_NUDGE_ENABLED"))) return py::none();
  // A session with a plan gets no nudge, and neither does a turn that had one; reset_turn_fields
  // clears both fields when the next turn starts.
  if (cp::truthy(self.attr("_plan_nudged")) || cp::truthy(self.attr("plan"))) return py::none();
  py::object tools = m.attr("PLAN_NUDGE_TOOLS");
  bool wrote = false;
  // The round counts as a write when at least one executed call has a name in PLAN_NUDGE_TOOLS.
  // That set is read from the module, so a host can change it.
  for (py::handle call : executed) wrote = wrote || cp::contains(tools, cp::field_of(call, "name"));
  if (!wrote) return py::none();
  set(self, "_plan_nudged", py::bool_(true));
  py::dict nudge;
  nudge["role"] = "user";
  nudge["content"] = m.attr("PLAN_NUDGE");
  return nudge;
}

// The lock is held only for the append.
void add_interjection(const py::object& self, const py::object& raw, const py::object& selection) {
  // Stripped and tested before the lock is taken, so a blank message costs the running turn
  // nothing and leaves no entry in the queue.
  const std::string stripped = stripped_text(raw);
  if (stripped.empty()) return;
  py::dict item;
  item["text"] = cp::str_of(stripped);
  item["selection"] = selection;
  // The same lock guards drain_interjections, which runs on the turn's thread. Without it a
  // message could be added to a list that the drain has just taken away and is reading.
  py::object lock = self.attr("_interject_lock");
  lock.attr("acquire")();
  try {
    self.attr("pending_interjections").attr("append")(item);
  } catch (...) {
    // The lock is released on the error path as well; otherwise the next drain would wait for it
    // without end.
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
}

// The names a selection refers to: none for an empty one, each element of a
// list, else the one value; each in its text form.
std::vector<std::string> selection_names(py::handle selection) {
  std::vector<std::string> names;
  if (!cp::truthy(selection)) return names;
  // Only a list is split into names. ["a", "b"] gives two names, "a" gives one, and a tuple is
  // shown whole as one text.
  if (!PyList_Check(selection.ptr())) return {cp::shown_text(selection)};
  for (py::handle name : selection) names.push_back(cp::shown_text(name));
  return names;
}

// The lock is held only for the test and the swap; logging and formatting
// happen after it is released.
py::object drain_interjections(const py::object& self) {
  py::object lock = self.attr("_interject_lock");
  py::object queue;
  lock.attr("acquire")();
  try {
    py::object pending = self.attr("pending_interjections");
    // Takes the whole list and puts an empty one in its place. A message queued after the swap
    // lands in the new list and waits for the next round.
    if (cp::truthy(pending)) {
      queue = pending;
      set(self, "pending_interjections", py::list());
    }
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
  // queue is a null handle when nothing was pending; the caller then gets None and adds no
  // message.
  if (!queue) return py::none();
  py::object log = self.attr("user_log");
  std::vector<ss::DrainedInterjection> items;
  for (py::handle item : queue) {
    py::object said = cp::field_of(item, "text");
    // Logged as the user wrote it, without the wrapping that interjection_message adds, because
    // user_log is later quoted in the compaction note.
    log.attr("append")(said);
    items.push_back({cp::shown_text(said), selection_names(cp::field_of(item, "selection"))});
  }
  py::dict record;
  record["role"] = "user";
  record["content"] = cp::str_of(ss::interjection_message(items));
  return record;
}

py::dict text_block(py::handle value) {
  py::dict block;
  block["type"] = "text";
  block["text"] = value;
  return block;
}

// Folded into the newest user message, else a message of its own.
void append_interjection(const py::object& self, const py::object& interject) {
  py::object said = cp::field_of(interject, "content");
  py::list messages = self.attr("messages");
  // Looks at the newest message alone. In an Anthropic tool round that is the user message with
  // the results, so the text joins it and no two user messages follow each other; after an OpenAI
  // round it is usually a tool reply, and the text gets a message of its own.
  const Py_ssize_t n = PyList_GET_SIZE(messages.ptr());
  if (n > 0) {
    py::object last = messages[n - 1];
    if (is_text(cp::field_of(last, "role"), "user")) {
      py::object content = cp::field_of(last, "content");
      if (PyUnicode_Check(content.ptr())) {
        // Puts a new str into the message: "first" followed by "second" becomes "first", a blank
        // line, "second". The size cache sees the replaced object and measures the message again.
        last[py::str("content")] = content + py::str("\n\n") + said;
        return;
      }
      if (PyList_Check(content.ptr())) {
        // Changes the content list in place. The size cache still notices, since its print records
        // the list's length and items.
        content.attr("append")(text_block(said));
        return;
      }
    }
  }
  messages.append(interject);
}

py::dict marker() {
  py::dict m;
  m["type"] = "ephemeral";
  return m;
}

py::list anthropic_system(const py::object& self) {
  // The static part may be missing or empty. system_blocks then gets an empty text and decides how
  // to divide the prompt.
  py::object stat = py::getattr(self, "system_static", py::str(""));
  const std::string static_text = cp::truthy(stat) ? cp::str_arg(stat, "system_static") : std::string();
  const ss::SystemBlocks blocks =
      ss::system_blocks(static_text, cp::str_arg(self.attr("system_prompt"), "system_prompt"));
  py::list out;
  py::dict head = text_block(cp::str_of(blocks.marked));
  // The marker sits on the first block, so the provider can cache the static text while the tail
  // changes. The tail block is left out when there is none.
  head["cache_control"] = marker();
  out.append(head);
  if (blocks.tail) out.append(text_block(cp::str_of(*blocks.tail)));
  return out;
}

// One conversation marker, on the last block of the newest user message.
void move_cache_breakpoint(const py::object& self) {
  py::list messages = self.attr("messages");
  py::str key("cache_control");
  // Removes the marker from the blocks of all user messages first. Without this pass the markers
  // of earlier rounds would pile up, one for each request.
  for (py::handle msg : messages) {
    if (!is_text(cp::field_of(msg, "role"), "user")) continue;
    py::object content = cp::field_of(msg, "content");
    if (!PyList_Check(content.ptr())) continue;
    for (py::handle block : content)
      if (PyDict_Check(block.ptr())) cp::discard(block, key);
  }
  const Py_ssize_t n = PyList_GET_SIZE(messages.ptr());
  if (n == 0) return;
  py::object last = messages[n - 1];
  // When the newest message is not the user's, no marker is set in this request, though the old
  // ones have already gone.
  if (!is_text(cp::field_of(last, "role"), "user")) return;
  py::object content = cp::field_of(last, "content");
  // A plain text has no place for a marker, so it is turned into a list with one text block, and
  // the message keeps that form in the history.
  if (PyUnicode_Check(content.ptr())) {
    py::list blocks;
    blocks.append(text_block(content));
    last[py::str("content")] = blocks;
    content = blocks;
  }
  if (!PyList_Check(content.ptr()) || PyList_GET_SIZE(content.ptr()) == 0) return;
  py::object tail = py::reinterpret_borrow<py::list>(content)[PyList_GET_SIZE(content.ptr()) - 1];
  // Set on the last block, after an interjection may have been folded in, so the cached part
  // reaches to the end of the conversation.
  if (PyDict_Check(tail.ptr())) tail[key] = marker();
}

// The final message of one streamed request; the stream's scope is left on
// every path, as a with statement leaves it.
py::object final_message(const py::object& stream) {
  // __enter__ and __exit__ are taken from the type and called with the stream, as Python's with
  // statement does. __exit__ is fetched before the stream is entered, so an object that lacks it
  // fails while there is nothing to close.
  py::object kind = py::type::of(stream);
  py::object exit = kind.attr("__exit__");
  py::object scoped = kind.attr("__enter__")(stream);
  py::object message;
  try {
    message = scoped.attr("get_final_message")();
  } catch (py::error_already_set& e) {
    // An error raised from C++ carries no traceback: None, not a null handle,
    // so the exit call itself does not fail and hide the client's error.
    const auto or_none = [](const py::object& o) -> py::object { return o ? o : py::none(); };
    // The exit call gets the error but its result is not looked at: the error is raised again
    // whatever it returns.
    exit(stream, or_none(e.type()), or_none(e.value()), or_none(e.trace()));
    throw;
  } catch (...) {
    exit(stream, py::none(), py::none(), py::none());
    throw;
  }
  exit(stream, py::none(), py::none(), py::none());
  return message;
}

// Joins the text blocks in their order and passes over the other kinds, such as thinking and
// tool_use. It serves both the narration of a tool round and the final answer.
std::string response_text(const py::list& content) {
  std::vector<std::string> texts;
  for (py::handle block : content)
    if (is_text(cp::field_of(block, "type"), "text")) texts.push_back(cp::shown_text(cp::field_of(block, "text")));
  return ss::joined_text(texts);
}

py::dict message(const char* role, py::handle content) {
  py::dict msg;
  msg["role"] = role;
  msg["content"] = content;
  return msg;
}

// A shallow copy of a call's input, so the wrapper's coercions stay out of
// the history.
py::object input_copy(py::handle input) {
  // Just the outer dict is copied; nested lists and dicts are still shared with the history. A
  // value that is no dict is passed on as it is.
  if (!PyDict_Check(input.ptr())) return py::reinterpret_borrow<py::object>(input);
  PyObject* copy = PyDict_Copy(input.ptr());
  if (!copy) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(copy);
}

// One tool round: every call run (line edits of a file bottom-up, refused
// overlaps answered with their errors), the results in the response's order.
py::list run_tool_round(py::module_ m, const py::object& self, const std::vector<py::object>& uses) {
  // calls runs parallel to uses, and positions in it are what the edit planner and the loops below
  // refer to. Names are turned into their canonical form first, because the model may have
  // answered with aliases.
  py::list calls;
  for (const py::object& use : uses) {
    py::object name = m.attr("_canon_tool")(cp::field_of(use, "name"));
    calls.append(py::make_tuple(name, input_copy(cp::field_of(use, "input"))));
  }
  py::list order;
  py::dict refused;
  py::object edit = self.attr("edit_config");
  if (cp::truthy(edit)) {
    // The planner returns two things: the order in which to run the positions, and a map from a
    // refused position to the answer it gets. Editing a file from the bottom up keeps the line
    // numbers of the edits above valid.
    py::tuple planned = m.attr("_bottom_up_edit_order")(self.attr("index"), edit[py::str("root")], calls);
    order = planned[0];
    refused = planned[1];
  } else {
    for (std::size_t i = 0; i < uses.size(); ++i) order.append(i);
  }
  // Indexed by position in the response and not by time of running. If three calls run in the
  // order 2, 0, 1, the blocks built below still come out as 0, 1, 2.
  std::vector<py::object> results(uses.size());
  for (py::handle at : order) {
    const std::size_t i = at.cast<std::size_t>();
    py::tuple call = calls[i];
    // A refused call is not run; its prepared error becomes the result, so the model still
    // receives an answer for it.
    if (refused.contains(at)) {
      results[i] = refused[at];
      continue;
    }
    results[i] = m.attr("run_index_tool")(self.attr("index"), call[0], call[1], py::arg("session") = self);
  }
  py::list blocks;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    // Each tool_use needs a tool_result with its id in the next message, or the Messages API
    // rejects the request, so a block is made for refused calls too.
    py::dict block;
    block["type"] = "tool_result";
    block["tool_use_id"] = cp::field_of(uses[i], "id");
    block["content"] = m.attr("_safe_json")(py::tuple(calls[i])[0], results[i]);
    blocks.append(block);
  }
  return blocks;
}

py::str ask_anthropic(py::module_ m, const py::object& self) {
  for (;;) {
    // The steps before the request have an order: compaction first, so that a new interjection is
    // not folded into the summary; then the interjection; the cache marker last, so that it lands
    // on the newest text. They are called through the Python attributes, so a replaced method is
    // honoured.
    self.attr("_compact_history")();
    py::object interject = self.attr("_drain_interjections")();
    if (!interject.is_none()) self.attr("_append_interjection")(interject);
    self.attr("_move_cache_breakpoint")();
    py::dict effort;
    effort["effort"] = m.attr("ANTHROPIC_EFFORT");
    py::dict kw;
    // Read anew in each round because escalate may have changed the model id while the last
    // round's tools ran.
    kw["model"] = self.attr("model_id");
    kw["max_tokens"] = self.attr("max_output_tokens");
    kw["system"] = self.attr("_anthropic_system")();
    kw["thinking"] = m.attr("ANTHROPIC_THINKING");
    kw["output_config"] = effort;
    kw["tools"] = self.attr("tools");
    kw["messages"] = self.attr("messages");
    py::object response = final_message(self.attr("client").attr("messages").attr("stream")(**kw));
    self.attr("_tally_usage")(cp::field_of(response, "usage"));
    py::object received = cp::field_of(response, "content");
    // Brings the content to a real list: the provider's own list is used as it is, None becomes an
    // empty one, and other iterables are copied. The same list object goes into the history.
    py::list content = PyList_Check(received.ptr()) ? py::reinterpret_borrow<py::list>(received)
                       : received.is_none()           ? py::list()
                                                      : py::list(received);
    std::vector<py::object> uses;
    for (py::handle block : content)
      if (is_text(cp::field_of(block, "type"), "tool_use")) uses.push_back(py::reinterpret_borrow<py::object>(block));
    py::list messages = self.attr("messages");
    if (!uses.empty()) {
      self.attr("_record_narration")(cp::str_of(response_text(content)));
      // The tools run before either message is added. If a call raises, the history does not end
      // in a tool_use without its result, which the API would refuse on the next request.
      py::list results = run_tool_round(m, self, uses);
      messages.append(message("assistant", content));
      messages.append(message("user", results));
      continue;
    }
    messages.append(message("assistant", content));
    // A response cut off by the token limit is kept in the history, and the model is asked to go
    // on in a further round.
    if (is_text(cp::field_of(response, "stop_reason"), "max_tokens")) {
      messages.append(message("user", cp::str_of(ss::CONTINUE_TEXT)));
      continue;
    }
    // A response without tool calls may still not end the turn: when the check returns a text, it
    // goes to the model as a user message and the loop runs on. The check limits how often that
    // can happen.
    py::object recheck = self.attr("_commit_time_recheck")();
    if (!recheck.is_none()) {
      messages.append(message("user", recheck));
      continue;
    }
    return cp::str_of(response_text(content));
  }
}

void define_anthropic_loop(py::module_ m, py::object& cls) {
  method(cls, "_anthropic_system", &anthropic_system,
         "The system prompt as text blocks, the cache marker on the static part.");
  method(cls, "_move_cache_breakpoint", &move_cache_breakpoint,
         "Moves the conversation's cache marker to the newest user message.");
  // The module is captured because the loop needs its constants and helper functions; the two
  // methods above work from the session alone and are bound directly.
  method(
      cls, "_ask_anthropic", [m](const py::object& self) { return ask_anthropic(m, self); },
      "Runs the turn's rounds against the Anthropic Messages API; the answer as Markdown text.");
}

// Step 23's constants of the tool loops and the live view.
void define_loop_constants(py::module_& m) {
  // Kept as module attributes and read from there at each request or round, so a host that assigns
  // a new value changes the next one.
  py::dict thinking;
  thinking["type"] = text(ss::ANTHROPIC_THINKING_TYPE);
  m.attr("ANTHROPIC_THINKING") = thinking;
  m.attr("LIVE_TRANSCRIPT") = ss::LIVE_TRANSCRIPT;
  m.attr("PLAN_NUDGE_ENABLED") = ss::PLAN_NUDGE_ENABLED;
  // A set, since plan_nudge_message asks only whether a call's name is in it.
  py::set tools;
  for (std::string_view name : ss::PLAN_NUDGE_TOOLS) tools.add(text(name));
  m.attr("PLAN_NUDGE_TOOLS") = tools;
  m.attr("PLAN_NUDGE") = text(ss::PLAN_NUDGE);
}

// The loops reach these pieces through the class attributes bound here, so a name changed here has
// to be changed in ask_anthropic, ask_openai and tool_round too.
void define_loop_pieces(py::module_ m, py::object& cls) {
  method(cls, "_tally_usage", &tally_usage, "Adds one response's token usage to the session's totals.",
         py::arg("u"));
  method(
      cls, "_record_narration", [m](const py::object& self, const py::object& t) { record_narration(m, self, t); },
      "Posts one narration bubble, rendered as a final answer is; a blank text posts none.", py::arg("text"));
  method(cls, "_transcript_tool_line", &transcript_tool_line, "The live transcript's line for one tool call.",
         py::arg("tc"));
  method(
      cls, "_plan_nudge_message",
      [m](const py::object& self, const py::object& executed) { return plan_nudge_message(m, self, executed); },
      "The one-shot plan nudge after a round that changed code without a plan, else None.", py::arg("executed"));
  method(cls, "add_interjection", &add_interjection, "Queues a message the user sent while a turn runs.",
         py::arg("text"), py::arg("selection") = py::none());
  method(cls, "_drain_interjections", &drain_interjections,
         "The queued interjections as one user message (None when there are none), each logged once.");
  method(cls, "_append_interjection", &append_interjection,
         "Folds an interjection message into the newest user message, else appends it.", py::arg("interject"));
}

// --- [commit recheck] ------------------------------------------------------------

// The host's error in flight is an ordinary one (no KeyboardInterrupt or SystemExit).
bool ordinary_error(py::error_already_set& e) { return e.matches(PyExc_Exception); }

// One card line per kept scope, joined by line breaks; None when there is
// nothing to show. A scope whose card cannot be made is left out.
py::object commit_scope_cards(py::module_ m, const py::object& self) {
  // A missing attribute counts as already shown. A session whose first turn has not started has no
  // such field yet, and reset_turn_fields sets it to False for each turn.
  if (cp::truthy(py::getattr(self, "_commit_cards_shown", py::bool_(true)))) return py::none();
  if (!se::scope_cards()) return py::none();
  py::object touched = py::getattr(self, "_touched_scopes", py::none());
  std::vector<py::object> kept;
  if (cp::truthy(touched)) {
    for (py::handle scope : py::list(touched)) {
      // Keeps the scopes at the front of the list and ignores the rest, so the number of cards
      // stays bounded however many scopes the turn touched.
      if (kept.size() == ss::SCOPE_CARDS_MAX) break;
      kept.push_back(py::reinterpret_borrow<py::object>(scope));
    }
  }
  // Returning here leaves the shown flag alone, so a later check in the same turn can still show
  // cards once a scope has been touched.
  if (kept.empty()) return py::none();
  set(self, "_commit_cards_shown", py::bool_(true));
  py::object index = self.attr("index");
  std::string lines;
  bool any = false;
  for (const py::object& scope : kept) {
    std::string line;
    try {
      // A card is one JSON object with the scope and its clipped profile, cut to the length limit
      // of a line. The flag is already set, so a failure here does not lead to a second attempt.
      py::dict entry;
      entry["scope"] = scope;
      entry["profile"] = m.attr("_clip_card")(index.attr("profile")(scope));
      line = ss::cut_card_line(cp::dumps_host(entry, core::DumpOptions::spaced(), cp::NonJson::as_text));
    } catch (py::error_already_set& e) {
      // An interrupt or exit request is passed on; ordinary Python errors, and the C++ ones caught
      // below, skip this scope.
      if (!ordinary_error(e)) throw;
      continue;
    } catch (const std::exception&) {
      continue;
    }
    // Tests the flag and not the text, so the separator depends on how many cards were made and
    // not on whether the first one was empty.
    if (any) lines += '\n';
    lines += line;
    any = true;
  }
  if (!any) return py::none();
  return cp::str_of(lines);
}

// None lets the response stand; a text goes to the model as a user message.
py::object commit_time_recheck(py::module_ m, const py::object& self) {
  py::object originals = py::getattr(self, "edited_originals", py::none());
  // Nothing was edited in this turn, or no turn has begun: there is nothing to check, and the
  // response stands.
  if (originals.is_none() || !cp::truthy(originals)) return py::none();
  const std::int64_t done = cp::int_arg(py::getattr(self, "_commit_rechecks", py::int_(0)), "_commit_rechecks");
  // Stops the exchange between model and checker. With a cap of 2 the check runs at counts 0 and
  // 1, and at 2 the response stands even if errors remain.
  if (done >= cp::int_arg(m.attr("COMMIT_RECHECK_CAP"), "COMMIT_RECHECK_CAP")) return py::none();
  std::vector<std::string> errors;
  for (py::handle error : m.attr("editor").attr("commit_time_check")(originals)) errors.push_back(cp::shown_text(error));
  // A clean result marks the turn as having committed a write. The cards can add one more message
  // to the model; as they are shown once a turn, the next clean check gets None from them and the
  // turn can end.
  if (errors.empty()) {
    set(self, "turn_committed_write", py::bool_(true));
    py::object cards = self.attr("_commit_scope_cards")();
    if (cards.is_none()) return py::none();
    const std::string head = cp::str_arg(m.attr("_alias_text")(text(ss::CLEAN_CHECK_HEAD)), "_alias_text");
    return cp::str_of(ss::clean_check_message(head, cp::name_arg(cards, "scope cards")));
  }
  set(self, "_commit_rechecks", py::int_(done + 1));
  // Reached with errors found. The cards are optional in this message: shown stays empty when they
  // were given before or are turned off.
  py::object cards = self.attr("_commit_scope_cards")();
  std::optional<std::string> shown;
  if (!cards.is_none()) shown = cp::name_arg(cards, "scope cards");
  return cp::str_of(ss::fix_forward_message(errors, shown));
}

// --- [openai loop] ---------------------------------------------------------------

// A field's text when it is a str; "" for None, an absent field or another
// type.
std::string text_field(py::handle record, const char* name) {
  // A value that is no str is treated as absent. Stream chunks often carry None in fields they do
  // not use, and these must not reach the assembly as the text "None".
  py::object v = cp::field_of(record, name);
  if (!PyUnicode_Check(v.ptr())) return std::string();
  return cp::utf8(v);
}

ss::RequestSettings request_settings(const py::object& self) {
  ss::RequestSettings out;
  // None or 0 leaves the limit unset, so request_extras can tell that no cap was asked for.
  // choose_provider stores None for OpenAI sessions.
  py::object cap = self.attr("max_output_tokens");
  if (!cap.is_none() && cp::truthy(cap)) out.max_output_tokens = cp::int_arg(cap, "max_output_tokens");
  out.openai_native = cp::truthy(self.attr("_openai_native"));
  out.model_id = cp::str_arg(self.attr("model_id"), "model_id");
  out.deepseek_effort = cp::str_arg(self.attr("_deepseek_effort"), "_deepseek_effort");
  return out;
}

ss::ToolFragment tool_fragment(py::handle f) {
  ss::ToolFragment out;
  // The index tells which call a fragment belongs to. The id and name usually come with the first
  // fragment of a call and the argument text in pieces after it, so a missing field here is
  // normal.
  py::object index = cp::field_of(f, "index");
  if (!index.is_none()) out.index = cp::int_arg(index, "tool call index");
  out.id = text_field(f, "id");
  py::object function = cp::field_of(f, "function");
  if (function.is_none()) return out;
  // Lets the assembly tell a fragment without a function part from one whose name and arguments
  // are empty.
  out.has_function = true;
  out.name = text_field(function, "name");
  out.arguments = text_field(function, "arguments");
  return out;
}

// One request, read chunk by chunk; the client waits for each chunk with the
// GIL released, so hosts see the live fields grow.
ss::StreamAssembly stream_turn(const py::object& self) {
  py::dict kwargs;
  kwargs["model"] = self.attr("model_id");
  kwargs["messages"] = self.attr("messages");
  kwargs["tools"] = self.attr("tools_openai");
  kwargs["tool_choice"] = "auto";
  kwargs["stream"] = true;
  py::dict options;
  // Asks the server to report token usage in the stream, which by default it leaves out. The
  // report comes in a closing chunk.
  options["include_usage"] = true;
  kwargs["stream_options"] = options;
  const core::Json extras = ss::request_extras(request_settings(self));
  // Applied after the fixed arguments, so an extra with the same name would replace the one set
  // above.
  for (const auto& [name, value] : extras.items()) kwargs[text(name)] = cp::to_python(value);
  py::object stream = self.attr("client").attr("chat").attr("completions").attr("create")(**kwargs);
  ss::StreamAssembly got;
  py::object usage = py::none();
  for (py::handle chunk : stream) {
    // Read before the choices are tested, because the chunk that carries the usage normally has an
    // empty choices list and is skipped below. A later report replaces an earlier one, so repeated
    // reports are tallied once.
    if (py::object u = cp::field_of(chunk, "usage"); !u.is_none()) usage = u;
    py::object choices = cp::field_of(chunk, "choices");
    if (choices.is_none() || !cp::truthy(choices)) continue;
    // One answer is requested, so the first choice is the one followed.
    py::object choice = choices[py::int_(0)];
    if (std::string finish = text_field(choice, "finish_reason"); !finish.empty()) got.finish_with(finish);
    py::object delta = cp::field_of(choice, "delta");
    if (std::string reasoning = text_field(delta, "reasoning_content"); !reasoning.empty()) {
      // The whole reasoning so far is published and not just the new piece, so a host that polls
      // can show the field as it stands.
      got.add_reasoning(reasoning);
      set(self, "latest_reasoning", cp::str_of(got.reasoning()));
    }
    if (std::string content = text_field(delta, "content"); !content.empty()) got.add_content(content);
    set(self, "turn_live_estimate", py::int_(got.estimate()));
    py::object fragments = cp::field_of(delta, "tool_calls");
    if (fragments.is_none()) continue;
    for (py::handle f : fragments) got.add_fragment(tool_fragment(f));
  }
  // Tallied after the stream has ended; the live estimate then goes back to 0, as the real count
  // has taken its place.
  if (!usage.is_none()) self.attr("_tally_usage")(usage);
  set(self, "turn_live_estimate", py::int_(0));
  return got;
}

py::object opt_str(const std::optional<std::string>& v) { return v ? py::object(cp::str_of(*v)) : py::object(py::none()); }

// The StreamedToolCall record the narration pieces read.
py::dict call_record(const ss::StreamedToolCall& call) {
  // A missing id or name becomes None. The result has the fields that transcript_tool_line and
  // plan_nudge_message read through field_of.
  py::dict out;
  out["id"] = opt_str(call.id);
  out["name"] = opt_str(call.name);
  out["arguments"] = cp::str_of(call.arguments);
  return out;
}

// A call's input: its argument text decoded ({} for empty text), or the
// result that tells the model why it does not decode.
struct DecodedCall {
  // The Python value passed to the tool; an empty dict when the arguments could not be decoded, in
  // which case tool_round does not run the call.
  py::object input;
  py::object refusal;  // None when the input decoded
};

DecodedCall call_input(const std::string& arguments) {
  ss::CallInput decoded = ss::decode_arguments(arguments);
  // Bad argument text is not raised as an error: it becomes the call's result, so the model sees
  // the problem and can send the call again.
  if (!decoded.problem.empty()) return {py::dict(), cp::to_python(ss::undecodable_arguments(decoded.problem))};
  return {cp::to_python(decoded.value), py::none()};
}

void tool_round(py::module_ m, const py::object& self, const ss::StreamAssembly& got,
                const std::vector<ss::StreamedToolCall>& calls) {
  // Posted before the tools run, so the model's remark is visible while they work.
  self.attr("_record_narration")(cp::str_of(got.text()));
  const bool echo = cp::truthy(self.attr("_deepseek"));
  // Built here but added to the history only after the tools have run. If one of them raises, no
  // assistant message with unanswered calls is left behind.
  py::object assistant = cp::to_python(ss::assistant_message(got.text(), got.reasoning(), echo, calls));
  py::list parsed, records;
  std::vector<py::object> names, inputs, refusals;
  for (const ss::StreamedToolCall& call : calls) {
    // The name is read without a test, and so is the id further down: the calls have passed
    // usable_calls, and a call without either must not get this far.
    names.push_back(m.attr("_canon_tool")(cp::str_of(*call.name)));
    DecodedCall decoded = call_input(call.arguments);
    inputs.push_back(decoded.input);
    refusals.push_back(decoded.refusal);
    parsed.append(py::make_tuple(names.back(), inputs.back()));
    records.append(call_record(call));
  }
  py::list order;
  py::dict errors;
  py::object edit_config = self.attr("edit_config");
  if (cp::truthy(edit_config)) {
    // The planner sees the undecodable calls too, with an empty input, so its positions keep
    // matching those of calls.
    py::tuple planned = m.attr("_bottom_up_edit_order")(self.attr("index"), edit_config["root"], parsed);
    order = py::list(planned[0]);
    errors = py::dict(planned[1]);
  } else {
    for (std::size_t i = 0; i < calls.size(); ++i) order.append(i);
  }
  py::dict results;
  for (py::handle i : order) {
    const std::size_t at = static_cast<std::size_t>(cp::int_arg(i, "edit order"));
    // Checked before the planner's own refusals, so a call whose arguments did not decode is
    // answered with that reason. Neither kind of call is run.
    if (!refusals.at(at).is_none()) {
      results[i] = refusals.at(at);
      continue;
    }
    if (errors.contains(i)) {
      results[i] = errors[i];
      continue;
    }
    results[i] = m.attr("run_index_tool")(self.attr("index"), names.at(at), inputs.at(at), py::arg("session") = self);
  }
  py::list replies;
  // Goes through the calls in the response's order and fetches the results by position, so the
  // order in which edits were made does not show in the history.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    py::dict reply;
    reply["role"] = "tool";
    reply["tool_call_id"] = cp::str_of(*calls[i].id);
    reply["content"] = m.attr("_safe_json")(names[i], results[py::int_(i)]);
    replies.append(reply);
  }
  // The lines are collected first and the field is replaced once, so a polling host sees the whole
  // round appear together. A blank line closes the round.
  if (cp::truthy(m.attr("LIVE_TRANSCRIPT"))) {
    std::string transcript = cp::name_arg(self.attr("transcript"), "transcript");
    for (py::handle record : records) {
      const std::string line = cp::name_arg(self.attr("_transcript_tool_line")(record), "_transcript_tool_line");
      if (line.empty()) continue;
      transcript += line;
      transcript += '\n';
    }
    transcript += '\n';
    set(self, "transcript", cp::str_of(transcript));
  }
  py::object messages = self.attr("messages");
  // The assistant message has to come directly before the replies to its calls, and the nudge
  // after the last reply: this API rejects a history in which another message stands between them.
  messages.attr("append")(assistant);
  for (py::handle reply : replies) messages.attr("append")(reply);
  py::object nudge = self.attr("_plan_nudge_message")(records);
  if (!nudge.is_none()) messages.attr("append")(nudge);
}

py::str ask_openai(py::module_ m, const py::object& self) {
  for (;;) {
    // The same steps as in ask_anthropic and for the same reason: compact first, then add what the
    // user said meanwhile. There is no cache marker to move on this path.
    self.attr("_compact_history")();
    py::object interjection = self.attr("_drain_interjections")();
    if (!interjection.is_none()) self.attr("_append_interjection")(interjection);
    const ss::StreamAssembly got = stream_turn(self);
    // The finished reasoning moves from the live field into the transcript. Clearing the live
    // field keeps it from being shown twice.
    if (cp::truthy(m.attr("LIVE_TRANSCRIPT"))) {
      set(self, "latest_reasoning", py::str(""));
      const std::string transcript = cp::name_arg(self.attr("transcript"), "transcript");
      set(self, "transcript", cp::str_of(ss::with_reasoning(transcript, got.reasoning())));
    }
    // Takes the finish reason into account as well as the calls, so whether the round runs tools
    // is decided there and not by the presence of fragments.
    const std::vector<ss::StreamedToolCall> calls = ss::usable_calls(got.calls(), got.finish());
    if (!calls.empty()) {
      tool_round(m, self, got, calls);
      continue;
    }
    py::object messages = self.attr("messages");
    const bool echo = cp::truthy(self.attr("_deepseek"));
    // The response is stored before the tests below, so a request to continue or a recheck message
    // follows the text it refers to.
    messages.attr("append")(cp::to_python(ss::assistant_message(got.text(), got.reasoning(), echo, {})));
    // Cut off at the length limit: the model is asked to go on, and the loop sends another
    // request.
    if (got.finish() == "length") {
      messages.attr("append")(cp::to_python(ss::user_message(ss::OPENAI_CONTINUE_TEXT)));
      continue;
    }
    py::object recheck = self.attr("_commit_time_recheck")();
    if (!recheck.is_none()) {
      py::dict follow;
      follow["role"] = "user";
      follow["content"] = recheck;
      messages.attr("append")(follow);
      continue;
    }
    return cp::str_of(ss::answer_text(got.text(), got.reasoning()));
  }
}

// The function is bound under the name ask looks up when the provider is "openai".
void define_openai_loop(py::module_ m, py::object& cls) {
  method(cls, "_ask_openai", [m](const py::object& self) { return ask_openai(m, self); },
         "The model side of one turn over an OpenAI-compatible endpoint: rounds of streamed requests and tool calls "
         "until the model answers.");
}

void define_commit_recheck(py::module_ m, py::object& cls) {
  // The loops call both methods through the session, and commit_time_recheck calls
  // _commit_scope_cards that way too.
  method(cls, "_commit_time_recheck", [m](const py::object& self) { return commit_time_recheck(m, self); },
         "After a tool-free response: the fix-forward or scope-card message for the files this turn wrote, or None.");
  method(cls, "_commit_scope_cards", [m](const py::object& self) { return commit_scope_cards(m, self); },
         "The profile cards of the first scopes this turn touched, once per turn, when ORVANE_SCOPE_CARDS is \"1\".");
}

// --- [compaction] ------------------------------------------------------------------

namespace cs = colloquy::session;

// Imported at the time of use, so these functions can be bound as plain methods without carrying
// the module.
py::module_ colloquy_module() { return py::module_::import("colloquy"); }

// Unlike is_text above it accepts a null handle, which is what the look-ups in this part return
// for a missing field.
bool is_str(py::handle v, std::string_view want) {
  return v && PyUnicode_Check(v.ptr()) && cp::utf8(v) == want;
}

bool begins_with(py::handle v, std::string_view prefix) {
  if (!v || !PyUnicode_Check(v.ptr())) return false;
  py::str head = text(prefix);
  // The -1 asks Python to match at the start of the text. The test works on the str itself, so a
  // long tool result is not converted to UTF-8 just to look at its first characters.
  const Py_ssize_t hit = PyUnicode_Tailmatch(v.ptr(), head.ptr(), 0, PY_SSIZE_T_MAX, -1);
  if (hit < 0) throw py::error_already_set();
  return hit == 1;
}

// A field of a block held as a map or as a provider's attribute object; a
// missing or None field is a null handle.
py::object field(py::handle block, const char* name) {
  // Folding None and absent into a null handle lets the callers write one test for both.
  py::object v = cp::field_of(block, name);
  return v.is_none() ? py::object() : v;
}

// The plain JSON text form every measure and archive uses.
std::string plain_json(py::handle v) {
  static const core::DumpOptions options = core::DumpOptions::spaced(true);
  return cp::dumps_host(v, options, cp::NonJson::as_text);
}

// A stable key for a tool-call id: ids are compared as the host's dict would
// for the str, None and int ids the providers send.
std::string id_key(py::handle id) {
  // The first letter keeps the kinds apart: the text "5" gives "s5" and the integer 5 gives "r5",
  // so they do not match each other. A missing id and None share the key "n".
  if (!id || id.is_none()) return "n";
  if (PyUnicode_Check(id.ptr())) return "s" + cp::utf8(id);
  return "r" + cp::utf8(py::repr(id));
}

// The host's str() text of a name; None shows as None.
std::string name_text(py::handle v) {
  // A null handle gives the same text as None, so the name shown does not depend on whether the
  // field was absent or empty.
  if (!v) return "None";
  return PyUnicode_Check(v.ptr()) ? cp::utf8(v) : cp::utf8(py::str(v));
}

// Each message's measured length, kept by the message's identity with a
// shallow print of its fields (the message's items, and the items of the
// maps in its lists), so that a message whose content was replaced or whose
// blocks were changed in place (a folded interjection, the moved cache
// marker, a stub) is measured again. The print holds its objects, so an id
// is never reused while its entry lives.
struct SizeCache {
  // message keeps the object alive, since the map is keyed by its address; print holds the parts
  // that were seen when length was measured.
  struct Entry {
    py::object message;
    std::vector<py::object> print;
    std::int64_t length = 0;
  };
  std::unordered_map<PyObject*, Entry> entries;

  static std::vector<py::object> print_of(py::handle msg) {
    std::vector<py::object> out;
    if (!PyDict_Check(msg.ptr())) return out;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    // The references given by PyDict_Next are borrowed, so the print takes its own. A replaced
    // value therefore cannot be freed and its address reused by the new one, which would make a
    // change look like no change.
    while (PyDict_Next(msg.ptr(), &pos, &key, &value)) {
      out.push_back(py::reinterpret_borrow<py::object>(key));
      out.push_back(py::reinterpret_borrow<py::object>(value));
      if (!PyList_Check(value)) continue;
      // The list's size stands before its items, so a block added or removed changes the print as
      // well as the length of it.
      out.push_back(py::int_(PyList_GET_SIZE(value)));
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
        PyObject* item = PyList_GET_ITEM(value, i);
        out.push_back(py::reinterpret_borrow<py::object>(item));
        if (!PyDict_Check(item)) continue;
        PyObject *k = nullptr, *v = nullptr;
        Py_ssize_t at = 0;
        // The print goes down to the fields of a block and no further. A change made in place
        // deeper than that is not noticed, so code that edits such a value has to replace it or
        // call refresh.
        while (PyDict_Next(item, &at, &k, &v)) {
          out.push_back(py::reinterpret_borrow<py::object>(k));
          out.push_back(py::reinterpret_borrow<py::object>(v));
        }
      }
    }
    return out;
  }

  static bool same(const std::vector<py::object>& a, const std::vector<py::object>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Objects are compared by address, which makes a check of an unchanged message cheap:
      // nothing is turned into JSON. An equal but newly made value just costs one more measuring.
      if (a[i].ptr() == b[i].ptr()) continue;
      // Sizes are fresh int objects: compare them by value.
      if (PyLong_CheckExact(a[i].ptr()) && PyLong_CheckExact(b[i].ptr()) &&
          PyObject_RichCompareBool(a[i].ptr(), b[i].ptr(), Py_EQ) == 1)
        continue;
      return false;
    }
    return true;
  }

  Entry measure(py::handle msg) {
    // The print is taken in the same step as the length, so the two describe one state of the
    // message.
    Entry e{py::reinterpret_borrow<py::object>(msg), print_of(msg), 0};
    // The length is that of the JSON text in bytes, including field names and punctuation, and not
    // that of the visible text.
    e.length = static_cast<std::int64_t>(plain_json(msg).size());
    return e;
  }

  // The lengths of every message of the history; entries of messages that
  // left it are dropped.
  std::vector<std::int64_t> lengths(const py::list& messages) {
    // Builds a new map and moves over the entries that are still valid. What stays behind in the
    // old map is released when it is replaced below, and with it the messages that have left the
    // history.
    std::unordered_map<PyObject*, Entry> next;
    std::vector<std::int64_t> out;
    out.reserve(messages.size());
    for (py::handle msg : messages) {
      // A message object that occurs twice in the list is measured once and counted in both
      // places.
      auto kept = next.find(msg.ptr());
      if (kept == next.end()) {
        auto old = entries.find(msg.ptr());
        if (old != entries.end() && same(old->second.print, print_of(msg)))
          kept = next.emplace(msg.ptr(), std::move(old->second)).first;
        else
          kept = next.emplace(msg.ptr(), measure(msg)).first;
      }
      out.push_back(kept->second.length);
    }
    entries = std::move(next);
    return out;
  }

  std::int64_t refresh(py::handle msg) {
    // For a caller that has just changed a message and needs its new length at once. The entry is
    // replaced, so the following call of lengths finds a matching print.
    Entry e = measure(msg);
    const std::int64_t length = e.length;
    entries.insert_or_assign(msg.ptr(), std::move(e));
    return length;
  }
};

SizeCache& size_cache(const py::object& self) {
  static constexpr const char* kField = "_message_sizes";
  // The cache lives in a capsule on the session, so it lasts as long as the session does and needs
  // no Python type of its own.
  if (py::hasattr(self, kField)) {
    py::object held = self.attr(kField);
    // A value without the expected capsule name is not touched as a cache; it is replaced by a new
    // one below.
    if (PyCapsule_CheckExact(held.ptr()) && PyCapsule_IsValid(held.ptr(), kField))
      return *static_cast<SizeCache*>(PyCapsule_GetPointer(held.ptr(), kField));
  }
  // The capsule owns the cache: the destructor runs when the session drops the field, and frees
  // the entries with the messages they hold.
  py::capsule held(new SizeCache(), kField, [](PyObject* o) {
    delete static_cast<SizeCache*>(PyCapsule_GetPointer(o, "_message_sizes"));
  });
  set(self, kField, held);
  return *static_cast<SizeCache*>(PyCapsule_GetPointer(held.ptr(), kField));
}

std::vector<cs::MessageFacts> history_facts(const py::object& self, const py::list& messages) {
  // The facts are what the planning code works from; it sees lengths and flags, not Python
  // objects.
  const std::vector<std::int64_t> lengths = size_cache(self).lengths(messages);
  std::vector<cs::MessageFacts> facts(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    py::handle msg = messages[i];
    facts[i].length = lengths[i];
    // An entry that is no dict keeps its length but gets no role, so it counts towards the size
    // without being taken for a round's start.
    if (!PyDict_Check(msg.ptr())) continue;
    py::object role = cp::lookup(msg, py::str("role"));
    facts[i].assistant = is_str(role, "assistant");
    facts[i].system = is_str(role, "system");
    py::object content = cp::lookup(msg, py::str("content"));
    // A message that begins with one of the two note heads was written by an earlier compaction,
    // and the planner has to tell it from what the user typed.
    facts[i].note = begins_with(content, cs::kSummaryNoteHead) || begins_with(content, cs::kDropNoteHead);
  }
  return facts;
}

py::list history_of(const py::object& self) { return cp::list_arg(self.attr("messages"), "messages"); }

// Only errors of the Exception family are a failed summary; an interrupt or
// an exit request passes.
bool is_plain_error(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

std::string error_text(const py::error_already_set& e) {
  // Gives the type's name and the message, so a failed summary can be explained in the note, for
  // instance with "TimeoutError" and its text.
  const std::string type = cp::utf8(py::reinterpret_borrow<py::object>(e.type()).attr("__name__"));
  return cs::failure_text(type, cp::utf8(py::str(e.value())));
}

void write_stderr_line(const std::string& line) {
  py::object err = py::module_::import("sys").attr("stderr");
  err.attr("write")(text(line + "\n"));
  if (py::hasattr(err, "flush")) err.attr("flush")();
}

void add_to_transcript(const py::object& self, std::string_view note) {
  set(self, "transcript", text(cp::name_arg(self.attr("transcript"), "transcript") + std::string(note)));
}

void compact_history(const py::object& self) {
  // The plan picks one of three ways: leave the history alone, blank old results, or replace a
  // middle part by a note. The last goes through summarizing, archiving, replacing and measuring
  // again, in that order.
  py::list messages = history_of(self);
  const cs::CompactionPlan plan = cs::plan_compaction(history_facts(self, messages));
  if (plan.action == cs::CompactionPlan::Action::none) return;
  // The planner found that blanking old tool results is enough, so no summary is requested and no
  // message is removed.
  if (plan.action == cs::CompactionPlan::Action::stub_only) {
    self.attr("_stub_old_results")(plan.cutoff);
    return;
  }
  const bool live = cp::truthy(colloquy_module().attr("LIVE_TRANSCRIPT"));
  if (live) add_to_transcript(self, cs::kCompactingNote);
  // Taken before _log_mark is moved below, since the block quotes the messages from that mark on.
  const std::string users = cp::name_arg(self.attr("_user_messages_block")(), "user block");
  // Collects the messages from head up to but not including cut. With head 1 and cut 5 these are
  // messages 1 to 4; message 0 and those from 5 on stay.
  py::list old;
  for (std::size_t i = plan.head; i < plan.cut; ++i) old.append(messages[i]);
  std::string summary, error;
  try {
    py::object rendered = self.attr("_render_for_summary")(old);
    summary = cp::name_arg(self.attr("_summarize")(rendered, text(users)), "summary");
    // An empty summary is handled like a failed one, because a note without content would hide
    // that the messages are gone.
    if (summary.empty()) error = "empty summary";
  } catch (py::error_already_set& e) {
    // An interrupt leaves here, before the history is changed. Other errors are noted, and the
    // compaction goes on without a summary.
    if (!is_plain_error(e)) throw;
    summary.clear();
    error = error_text(e);
  }
  // The old messages are archived while they are still at hand, and also when the summary failed,
  // so the note can name the file that holds them.
  py::object archived = self.attr("_archive_compacted")(old, text(summary));
  std::optional<std::string> archive;
  if (!archived.is_none()) archive = name_text(archived);
  std::string note;
  if (!summary.empty()) {
    note = cs::summary_note(summary, archive, users);
  } else {
    // Without a summary the old part is still removed, or the next request would be too large. The
    // note, stderr and the live transcript tell about the loss.
    note = cs::drop_note(error, archive, users);
    write_stderr_line(cs::drop_line(error, old.size()));
    if (live) add_to_transcript(self, cs::kDroppedNote);
  }
  // The removed messages are kept in memory for a host that asked for them; otherwise the history
  // lets go of them here.
  if (cp::truthy(self.attr("keep_folded"))) self.attr("folded_messages").attr("extend")(old);
  py::dict record;
  record["role"] = "user";
  record["content"] = text(note);
  py::list replacement;
  replacement.append(record);
  // Replaces the slice inside the existing list. Ten messages with head 1 and cut 7 become 1 + 1 +
  // 3 = 5. Python code that holds the same list sees the shorter history.
  if (PyList_SetSlice(messages.ptr(), static_cast<Py_ssize_t>(plan.head), static_cast<Py_ssize_t>(plan.cut),
                      replacement.ptr()) != 0)
    throw py::error_already_set();
  set(self, "_log_mark", py::int_(py::len(self.attr("user_log"))));
  // Measured again with the note in place. Messages that stayed are taken from the size cache, so
  // this costs little more than measuring the note.
  const std::vector<cs::MessageFacts> after = history_facts(self, messages);
  if (cs::estimate_tokens(after) <= cs::COMPACT_HIGH_TOKENS) return;
  // The kept tail alone can still be over the limit, for instance after large tool results. The
  // results before the latest round are then blanked, while that round stays readable.
  if (const auto cutoff = cs::latest_round(after)) self.attr("_stub_old_results")(*cutoff);
}

void stub_old_results(const py::object& self, const py::object& cutoff_arg) {
  const std::int64_t cutoff = cp::int_arg(cutoff_arg, "cutoff");
  py::list messages = history_of(self);
  SizeCache& sizes = size_cache(self);
  // Measured before the change, so cs::stub_old_results can follow the total as the results are
  // replaced one by one.
  std::vector<std::int64_t> lengths = sizes.lengths(messages);
  py::object key_arg = colloquy_module().attr("_key_arg");
  // The calls are collected from the whole history, since a stub names the call that produced the
  // result. The ids tie the two together.
  std::vector<cs::StubCall> calls;
  for (py::handle msg : messages) {
    if (!PyDict_Check(msg.ptr()) || !is_str(cp::lookup(msg, py::str("role")), "assistant")) continue;
    py::object content = cp::lookup(msg, py::str("content"));
    if (content && PyList_Check(content.ptr())) {
      // The Anthropic form: calls are tool_use blocks inside the assistant's content, with the
      // input as a ready value.
      for (py::handle block : content) {
        if (!is_str(field(block, "type"), "tool_use")) continue;
        py::object name = field(block, "name");
        py::object input = field(block, "input");
        calls.push_back({id_key(field(block, "id")), name ? name_text(name) : "?",
                         cp::utf8(key_arg(input ? input : py::none()))});
      }
    }
    // The OpenAI form: calls are in a separate tool_calls field, and their arguments are JSON text
    // that has to be parsed first.
    py::object entries = cp::lookup(msg, py::str("tool_calls"));
    if (!entries) continue;
    for (py::handle entry : entries) {
      py::object fn = field(entry, "function");
      if (!fn || !cp::truthy(fn)) fn = py::dict();
      py::object name = field(fn, "name");
      py::object args = field(fn, "arguments");
      core::Json input = core::Json::object();
      if (!args || !cp::truthy(args)) {
        // Missing or empty arguments read as "{}".
      } else if (PyUnicode_Check(args.ptr())) {
        try {
          input = core::parse_json(cp::utf8(args));
        } catch (const std::exception&) {
          // Text that does not parse counts as an empty input. The stub then lacks its key
          // argument, which is better than failing the compaction over an old call.
          input = core::Json::object();
        }
      }
      calls.push_back({id_key(field(entry, "id")), name ? name_text(name) : "?", se::key_arg(input)});
    }
  }
  // The cutoff is brought into range: -3 gives 0 and nothing is blanked, and 50 in a history of 20
  // messages gives 20.
  const std::size_t end =
      cutoff <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(cutoff), messages.size());
  // The two tables run in parallel: a slot in results describes the payload, and the same slot in
  // targets holds the object whose content is to be replaced.
  std::vector<std::vector<cs::ResultSlot>> results(end);
  std::vector<std::vector<py::object>> targets(end);
  for (std::size_t i = 0; i < end; ++i) {
    py::handle msg = messages[i];
    if (!PyDict_Check(msg.ptr())) continue;
    py::object role = cp::lookup(msg, py::str("role"));
    py::object content = cp::lookup(msg, py::str("content"));
    if (is_str(role, "tool")) {
      // The flag tells that this result is already a stub, so it need not be replaced again on a
      // later pass.
      results[i].push_back({id_key(cp::lookup(msg, py::str("tool_call_id"))), begins_with(content, cs::STUB_MARK)});
      targets[i].push_back(py::reinterpret_borrow<py::object>(msg));
    } else if (is_str(role, "user") && content && PyList_Check(content.ptr())) {
      for (py::handle block : content) {
        if (!PyDict_Check(block.ptr()) || !is_str(cp::lookup(block, py::str("type")), "tool_result")) continue;
        // One user message can hold several results, so each block becomes a slot of its own and
        // the block itself is the target.
        results[i].push_back({id_key(cp::lookup(block, py::str("tool_use_id"))),
                              begins_with(cp::lookup(block, py::str("content")), cs::STUB_MARK)});
        targets[i].push_back(py::reinterpret_borrow<py::object>(block));
      }
    }
  }
  // The callback writes the stubs chosen for message i and returns its new length. The C++ side
  // decides which results go and when the history is small enough.
  cs::stub_old_results(lengths, results, calls, cutoff,
                       [&](std::size_t i, const std::vector<std::pair<std::size_t, std::string>>& texts) {
                         for (const auto& [slot, stub] : texts) cp::set_item(targets[i][slot], py::str("content"), text(stub));
                         return sizes.refresh(messages[i]);
                       });
}

// The text of one tool result: as it is, or its JSON text.
std::string result_text(py::handle content) {
  // A list of blocks or another structured value is shown as JSON; a missing content is shown as
  // null.
  if (content && PyUnicode_Check(content.ptr())) return cp::utf8(content);
  return plain_json(content ? content : py::none());
}

std::string str_field(py::handle value, const char* what) {
  if (!value) return "";
  return cp::name_arg(value, what);
}

py::str render_for_summary(const py::object&, const py::object& msgs) {
  using Kind = cs::RenderItem::Kind;
  std::vector<cs::RenderItem> items;
  for (py::handle rec : msgs) {
    // A record of another type is an error here, while the size and stub passes skip it, because a
    // part lost from the summary's input would go unnoticed.
    if (!PyDict_Check(rec.ptr())) cp::wrong_type(rec, "a history record", "dict");
    py::object role = cp::lookup(rec, py::str("role"));
    py::object content = cp::lookup(rec, py::str("content"));
    const bool has_content = static_cast<bool>(content);
    if (is_str(role, "assistant")) {
      // Flattens both history forms into one list of items, in conversation order. A result
      // carries the id of its call, so the renderer can put the call's name next to it.
      if (has_content && PyUnicode_Check(content.ptr())) {
        items.push_back({Kind::agent_text, cp::utf8(content), "", ""});
      } else if (has_content && PyList_Check(content.ptr())) {
        for (py::handle block : content) {
          py::object type = field(block, "type");
          if (is_str(type, "text")) {
            items.push_back({Kind::agent_text, str_field(field(block, "text"), "text"), "", ""});
          } else if (is_str(type, "tool_use")) {
            py::object input = field(block, "input");
            items.push_back({Kind::tool_call, plain_json(input ? input : py::none()), id_key(field(block, "id")),
                             name_text(field(block, "name"))});
          }
        }
      }
      // Not an alternative to the content above: an OpenAI assistant message can have text and
      // calls, and the text comes first.
      py::object calls = cp::lookup(rec, py::str("tool_calls"));
      if (calls) {
        for (py::handle entry : calls) {
          py::object fn = field(entry, "function");
          // An empty function record is treated as missing, so the name is shown as "None" and the
          // arguments as an empty text.
          if (fn && !cp::truthy(fn)) fn = py::object();
          py::object args = fn ? field(fn, "arguments") : py::object();
          const std::string shown = args && cp::truthy(args) ? name_text(args) : std::string();
          items.push_back({Kind::tool_call, shown, id_key(field(entry, "id")),
                           name_text(fn ? field(fn, "name") : py::object())});
        }
      }
    } else if (is_str(role, "tool")) {
      items.push_back({Kind::tool_result, result_text(content), id_key(cp::lookup(rec, py::str("tool_call_id"))), ""});
    } else if (is_str(role, "user")) {
      if (has_content && PyUnicode_Check(content.ptr())) {
        items.push_back({Kind::user_text, cp::utf8(content), "", ""});
      } else if (has_content && cp::truthy(content)) {
        for (py::handle item : content) {
          // Items that are no dict are passed over, as are blocks other than text and tool_result;
          // nothing stands for them in the rendering.
          if (!PyDict_Check(item.ptr())) continue;
          py::object type = cp::lookup(item, py::str("type"));
          if (is_str(type, "tool_result")) {
            items.push_back({Kind::tool_result, result_text(cp::lookup(item, py::str("content"))),
                             id_key(cp::lookup(item, py::str("tool_use_id"))), ""});
          } else if (is_str(type, "text")) {
            items.push_back({Kind::user_text, str_field(cp::lookup(item, py::str("text")), "text"), "", ""});
          }
        }
      }
    }
  }
  return text(cs::render_for_summary(items));
}

py::str user_messages_block(const py::object& self) {
  // The whole log goes in with two positions: where the current task began and how far the last
  // compaction had got. The block is chosen from these, and both come from the length of user_log.
  std::vector<std::string> log;
  for (py::handle entry : self.attr("user_log")) log.push_back(cp::name_arg(entry, "user_log"));
  return text(cs::user_messages_block(log, cp::int_arg(self.attr("_run_start"), "_run_start"),
                                      cp::int_arg(self.attr("_log_mark"), "_log_mark")));
}

std::string stripped(py::handle v, const char* what) {
  if (!v) return "";
  return std::string(core::text::strip(cp::name_arg(v, what)));
}

py::str summarize(const py::object& self, const py::object& transcript, const py::object& users) {
  // Uses the session's own client and model, but a message list with the request alone, so the
  // summary does not depend on the history it is to replace.
  const std::string request =
      cs::summary_request(cp::name_arg(transcript, "transcript"), cp::name_arg(users, "users"));
  py::dict message;
  message["role"] = "user";
  message["content"] = text(request);
  py::list messages;
  messages.append(message);
  py::object client = self.attr("client");
  if (is_str(self.attr("provider"), "openai")) {
    py::dict kw;
    kw["model"] = self.attr("model_id");
    kw["messages"] = messages;
    // The name of the output limit depends on the endpoint: the native one takes
    // max_completion_tokens, while compatible servers expect max_tokens.
    kw[cp::truthy(self.attr("_openai_native")) ? "max_completion_tokens" : "max_tokens"] = cs::SUMMARY_MAX_TOKENS;
    py::object response = client.attr("chat").attr("completions").attr("create")(**kw);
    // The summary's tokens are counted in the session's totals like those of other requests; a
    // server that reports none is accepted.
    if (py::object usage = field(response, "usage")) self.attr("_tally_usage")(usage);
    py::object reply = field(py::list(response.attr("choices"))[0], "message");
    std::string out = stripped(field(reply, "content"), "content");
    // Some servers put the text into the reasoning field and leave the content empty. That text is
    // used before the summary is given up as empty.
    if (out.empty()) out = stripped(field(reply, "reasoning_content"), "reasoning_content");
    return text(out);
  }
  py::module_ m = colloquy_module();
  py::dict kw;
  kw["model"] = self.attr("model_id");
  kw["max_tokens"] = cs::SUMMARY_MAX_TOKENS;
  kw["thinking"] = m.attr("ANTHROPIC_THINKING");
  py::dict effort;
  effort["effort"] = m.attr("ANTHROPIC_EFFORT");
  kw["output_config"] = effort;
  kw["messages"] = messages;
  py::object response = client.attr("messages").attr("create")(**kw);
  self.attr("_tally_usage")(response.attr("usage"));
  std::string joined;
  for (py::handle block : response.attr("content")) {
    // Thinking blocks are passed over, so the model's reasoning does not end up in the summary.
    if (!is_str(field(block, "type"), "text")) continue;
    joined += str_field(field(block, "text"), "text");
  }
  // May be empty. compact_history treats that as a failed summary, so no test is made here.
  return text(std::string(core::text::strip(joined)));
}

py::object archive_compacted(const py::object& self, const py::object& old, const py::object& summary_arg) {
  py::object dir = self.attr("_session_dir")();
  // Without a session directory nothing is written, and the compaction note then names no archive.
  if (dir.is_none()) return py::none();
  const std::string folder = cp::fs_path_arg(dir, "session directory");
  const std::string summary = cp::name_arg(summary_arg, "summary");
  // Turned into text while the GIL is held, because the writing below runs without it and may
  // touch C++ values alone.
  const std::string archive = plain_json(old);
  const std::time_t now = std::time(nullptr);
  const std::optional<std::string> path =
      cp::nogil([&] { return cs::write_compaction_archive(folder, archive, summary, now); });
  if (!path) return py::none();
  return cp::fs_str(*path);
}

py::object session_dir(const py::object& self) {
  py::object dir = self.attr("resume_dir");
  // No resume directory means resume is off. Archiving and the resume record are then both
  // skipped, as both ask this function first.
  if (dir.is_none()) return py::none();
  try {
    colloquy_module().attr("memory").attr("ensure_orvane_dir")(self.attr("index").attr("source_root"));
  } catch (py::error_already_set& e) {
    // A project folder that cannot be written turns the directory off for this call; other errors
    // point to a different problem and are passed on.
    if (!e.matches(PyExc_OSError)) throw;
    return py::none();
  }
  const std::string path = cp::fs_path_arg(dir, "resume_dir");
  // The caller gets the original path object and not the text, and just when the directory is
  // there to be written to.
  if (!cp::nogil([&] { return cs::make_session_dir(path); })) return py::none();
  return dir;
}

void define_compaction_methods(py::object& cls) {
  method(cls, "_compact_history", &compact_history,
         "Compacts the history when its size estimate is past the high-water mark.");
  method(cls, "_user_messages_block", &user_messages_block,
         "The user's messages of the current task and since the last compaction, verbatim.");
  method(cls, "_render_for_summary", &render_for_summary, "Part of the history as plain text for the summarizer.");
  method(cls, "_summarize", &summarize, "One tool-less request for the summary of the old part.");
  method(cls, "_archive_compacted", &archive_compacted, "Keeps the removed messages and the summary on disk.");
  method(cls, "_stub_old_results", &stub_old_results, "Blanks old tool-result payloads until the history is small.");
  method(cls, "_session_dir", &session_dir, "The resume directory, made to exist; None when resume is off.");
}

// --- [ask turn] ----------------------------------------------------------------

namespace cs = colloquy::session;

py::object path_of(const py::object& v) { return py::module_::import("pathlib").attr("Path")(v); }

std::string text_of(const py::object& v, const char* what) {
  // A missing question or answer is recorded as an empty text; a non-empty value of another type
  // goes to name_arg, which is told what to call it.
  if (v.is_none() || !cp::truthy(v)) return std::string();
  return cp::name_arg(v, what);
}

void enable_chat_history(const py::object& self, const py::object& path) {
  set(self, "remember_chat", py::bool_(true));
  py::object file = path_of(path);
  set(self, "chat_history_path", file);
  // The file is read and parsed with the GIL released, so other Python threads run on. The path
  // has to be C++ text before that.
  const std::string name = cp::fs_path_arg(file, "path");
  std::optional<core::Json> list = cp::nogil([&] { return cs::read_json_list(name); });
  // Without a readable list the log stays as it is. The history is already on and its path set, so
  // the next exchange writes the file.
  if (!list) return;
  py::list kept;
  // Keeps the newest entries. With a limit of 100 and 130 entries in the file, the first 30 are
  // left out.
  const std::size_t from = list->size() > cs::CHAT_HISTORY_ENTRIES ? list->size() - cs::CHAT_HISTORY_ENTRIES : 0;
  for (std::size_t i = from; i < list->size(); ++i) kept.append(cp::to_python((*list)[i]));
  set(self, "display_log", kept);
}

py::dict log_entry(const char* role, const py::object& content) {
  py::dict entry;
  entry["role"] = role;
  entry["content"] = content;
  return entry;
}

void record_exchange(const py::object& self, const py::object& user_text, const py::object& answer_html) {
  if (!cp::truthy(self.attr("remember_chat"))) return;
  py::list log = self.attr("display_log");
  log.append(log_entry("user", user_text));
  log.append(log_entry("assistant", answer_html));
  const auto n = static_cast<std::size_t>(py::len(log));
  // Deletes from the front of the same list; a null replacement makes PyList_SetSlice remove the
  // range. The entries are counted singly, and an exchange adds two of them.
  if (n > cs::CHAT_HISTORY_ENTRIES &&
      PyList_SetSlice(log.ptr(), 0, static_cast<Py_ssize_t>(n - cs::CHAT_HISTORY_ENTRIES), nullptr) != 0)
    throw py::error_already_set();
  py::object file = self.attr("chat_history_path");
  // The log is kept in memory even when there is no file to write it to.
  if (file.is_none()) return;
  const std::string name = cp::fs_path_arg(file, "chat_history_path");
  // The text is complete before the GIL is released, so a thread that changes the log meanwhile
  // does not affect what is written.
  const std::string json = cp::dumps_host(log, cs::session_file_layout(), cp::NonJson::as_text);
  cp::nogil([&] { cs::write_chat_history(name, json); });
}

void enable_resume(py::module_ m, const py::object& self) {
  py::object root = self.attr("index").attr("source_root");
  // Without a source root there is no place for the directory, so resume_dir stays None, which
  // session_dir reads as resume being off.
  if (root.is_none()) return;
  py::object dir = path_of(m.attr("memory").attr("project_dir")(root)).attr("joinpath")("session");
  set(self, "resume_dir", dir);
  const std::string folder = cp::fs_path_arg(dir, "resume_dir");
  std::string summary;
  core::Json recent;
  // Both files are read in one stretch without the GIL. The lambda fills C++ values only, and the
  // Python work starts after it.
  cp::nogil([&] {
    summary = cs::read_resume_summary(folder);
    recent = cs::read_recent(folder);
  });
  std::vector<std::pair<std::string, std::string>> exchanges;
  // Takes the last RESUME_EXCHANGES entries and passes over those that are no objects, so a
  // damaged record shortens the context instead of failing the session.
  const std::size_t from = recent.size() > cs::RESUME_EXCHANGES ? recent.size() - cs::RESUME_EXCHANGES : 0;
  for (std::size_t i = from; i < recent.size(); ++i) {
    const core::Json& e = recent[i];
    if (!e.is_object()) continue;
    // A missing key gives ""; a value that is not text its host str() form.
    auto part = [&](const char* key) {
      auto it = e.find(key);
      if (it == e.end()) return std::string();
      if (it->is_string()) return it->get<std::string>();
      return cp::utf8(py::str(cp::to_python(*it)));
    };
    exchanges.emplace_back(part("q"), part("a"));
  }
  std::optional<std::string> context = cs::resume_context(summary, exchanges);
  // Left at None when there is nothing to resume. ask puts the text before the first question and
  // then clears it.
  if (context) set(self, "_resume_context", text(*context));
}

void log_resume_exchange(const py::object& self, const py::object& question, const py::object& answer) {
  py::object dir = self.attr("_session_dir")();
  if (dir.is_none()) return;
  const std::string folder = cp::fs_path_arg(dir, "session directory");
  // The values become C++ text before the file is touched, as the logging runs without the GIL.
  const std::string q = text_of(question, "question");
  const std::string a = text_of(answer, "answer");
  cp::nogil([&] { cs::log_resume_exchange(folder, q, a); });
}

// A cache or checkpoint call of the turn: an ordinary error is no failure of
// the turn (a load that fails is a miss).
template <typename F>
py::object tolerant(F&& call) {
  try {
    // The None returned for an error reads as a cache miss to the caller that looks at the result;
    // the other callers ignore it.
    return call();
  } catch (py::error_already_set& e) {
    if (!ordinary_error(e)) throw;
    return py::none();
  }
}

// The live fields a cache hit clears, each a new value.
void clear_live_view(const py::object& self) {
  set(self, "pending_selection", py::list());
  set(self, "latest_reasoning", py::str(""));
  set(self, "plan", py::list());
  set(self, "transcript", py::str(""));
  set(self, "live_activity", py::list());
  set(self, "live_narration", py::list());
  set(self, "progress", py::int_(0));
}

// Gives each field a new object instead of clearing the old one, so a host still holding last
// turn's plan or narration keeps it intact. external_edit seeds turn_committed_write, so a turn
// that began with files changed from outside starts with the flag set.
void reset_turn_fields(const py::object& self, bool external_edit) {
  set(self, "pending_selection", py::list());
  set(self, "_turn_runtime", py::none());
  set(self, "latest_reasoning", py::str(""));
  set(self, "plan", py::list());
  set(self, "_plan_nudged", py::bool_(false));
  set(self, "transcript", py::str(""));
  set(self, "live_activity", py::list());
  set(self, "_activity_seq", py::int_(0));
  set(self, "progress", py::int_(0));
  set(self, "live_narration", py::list());
  set(self, "_narration_seq", py::int_(0));
  set(self, "turn_output_tokens", py::int_(0));
  set(self, "turn_live_estimate", py::int_(0));
  set(self, "edited_originals", py::dict());
  set(self, "_commit_rechecks", py::int_(0));
  set(self, "_scope_card_shown", py::bool_(false));
  set(self, "_commit_cards_shown", py::bool_(false));
  set(self, "_touched_scopes", py::list());
  set(self, "turn_committed_write", py::bool_(external_edit));
}

py::object ask(py::module_ m, const py::object& self, const py::object& question, const py::object& active_context) {
  // The turn runs in this order: bring the index up to date, try the cached orientation, build and
  // log the question, reset the live fields, run the provider's loop, then restore the model and
  // save.
  bool external_edit = false;
  py::object edit = self.attr("edit_config");
  const bool edit_session = !edit.is_none() && cp::truthy(edit);
  if (edit_session) {
    py::object edit_root = edit["root"];
    // Files may have changed since the last turn, and edits rely on the index's line numbers. The
    // check is made for sessions that can edit; others keep the index they have.
    if (cp::truthy(m.attr("_signatures_moved")(self, edit_root))) {
      m.attr("_reindex_after_write")(self, self.attr("index"), edit_root);
      external_edit = true;
    }
  }
  tolerant([&] { return m.attr("_maybe_save_incremental_cache")(self); });

  py::object root = self.attr("index").attr("source_root");
  // Four conditions make a turn a cacheable orientation: the stock opening question, no active
  // context, a source root and an edit session. Another question or a given context would make the
  // answer unfit for reuse.
  const bool kickoff = question.equal(py::object(m.attr("CHAT_KICKOFF"))) &&
                       (active_context.is_none() || !cp::truthy(active_context)) && !root.is_none() && edit_session;
  py::object sig = py::none();
  py::object root_text = py::none();
  if (kickoff) {
    root_text = cp::fs_str(cp::fs_path_arg(root, "source_root"));
    sig = m.attr("_project_signature")(root_text);
    if (!sig.is_none()) {
      // The look-up key has the root, the model id and the project's signature, so an answer is
      // not reused for another model or after the project changed. A load that fails counts as a
      // miss.
      py::object cached = tolerant([&] { return m.attr("_load_orientation_cache")(root_text, self.attr("model_id"), sig); });
      if (!cached.is_none()) {
        // A hit returns before the question is logged or added to the history, so the model later
        // knows nothing of this exchange. The live view is cleared because no turn will reset it.
        clear_live_view(self);
        return cached;
      }
    }
  }

  std::optional<std::string> notice, resume;
  py::object pending = py::getattr(self, "_pending_run_notice", py::none());
  if (!pending.is_none() && cp::truthy(pending)) {
    // Both prefixes are used once: the field is cleared as soon as its text is taken, so the
    // following question goes without it.
    notice = cp::utf8(py::repr(pending));
    set(self, "_pending_run_notice", py::none());
  }
  py::object context = py::getattr(self, "_resume_context", py::none());
  if (!context.is_none() && cp::truthy(context)) {
    resume = cp::name_arg(context, "_resume_context");
    set(self, "_resume_context", py::none());
  }
  py::object content = question;
  // The prefix goes into the message for the model alone. user_log below gets the plain question,
  // which is what the compaction note quotes.
  if (notice || resume) content = cp::str_of(cs::question_prefix(resume, notice) + cp::name_arg(question, "question"));

  // _run_start is the length before the append and so the position of this question: with 4
  // entries in the log it becomes 4, and the question is entry 4.
  py::list user_log = self.attr("user_log");
  set(self, "_run_start", py::int_(py::len(user_log)));
  user_log.append(question);
  py::dict message;
  message["role"] = "user";
  message["content"] = content;
  self.attr("messages").attr("append")(message);
  // Comes before answering is set, so a host that sees the flag does not find the previous turn's
  // plan or narration beside it.
  reset_turn_fields(self, external_edit);

  set(self, "answering", py::bool_(true));
  py::object answer;
  try {
    const bool openai = py::object(self.attr("provider")).equal(py::str("openai"));
    // Called by attribute name, so a method replaced on the class or the instance is the one that
    // runs.
    answer = self.attr(openai ? "_ask_openai" : "_ask_anthropic")();
  } catch (...) {
    set(self, "answering", py::bool_(false));
    // An escalation lasts for one turn and ends on the error path too; otherwise the next question
    // would go to the larger model.
    self.attr("restore_model")();
    throw;
  }
  set(self, "answering", py::bool_(false));
  self.attr("restore_model")();

  // Saved after restore_model, so the model id in the key is the base one the look-up above used
  // even if this turn escalated. The signature is the one taken before the turn.
  if (kickoff && !sig.is_none())
    tolerant([&] {
      return m.attr("_save_orientation_cache")(root_text, self.attr("model_id"), sig, answer,
                                               self.attr("pending_selection"));
    });
  // Reached by an answered turn alone: an error has left above, and a cached orientation returned
  // earlier.
  self.attr("_log_resume_exchange")(question, answer);
  return answer;
}

void define_ask_turn(py::module_ m, py::object& cls) {
  method(cls, "enable_chat_history", &enable_chat_history, "Turns the chat history on and loads the earlier chat.",
         py::arg("path"));
  method(cls, "record_exchange", &record_exchange, "Adds one finished exchange to the chat history.",
         py::arg("user_text"), py::arg("answer_html"));
  method(cls, "enable_resume", [m](const py::object& self) { enable_resume(m, self); },
         "Points resume at the project's session directory and builds the resume context.");
  method(cls, "_log_resume_exchange", &log_resume_exchange, "Adds an answered turn to the resume record.",
         py::arg("question"), py::arg("answer"));
  method(cls, "ask",
         [m](const py::object& self, const py::object& question, const py::object& active_context) {
           return ask(m, self, question, active_context);
         },
         "Answers one user message: one turn of the session.", py::arg("question"),
         py::arg("active_context") = py::none());
}

}  // namespace

void define_chat_session(py::module_& m) {
  py::dict ns;
  ns["__module__"] = "colloquy";
  ns["__doc__"] = "One open-ended conversation with the agent over one codebase.";
  // Made by calling Python's type, so it is an ordinary class and not a bound C++ one: instances
  // take new attributes freely, which the set calls depend on, and hosts can subclass or patch it.
  py::object cls = py::module_::import("builtins").attr("type")("ChatSession", py::make_tuple(py::module_::import("builtins").attr("object")), ns);
  cls.attr("__init__") = py::cpp_function(
      [m](const py::object& self, const py::object& data, const py::object& model, const py::object& source_root,
          const py::object& system_prompt, const py::object& edit_config, const py::object& memory_enabled,
          const py::object& exec_config, const py::object& on_fly_shell, const py::object& ui_tools) {
        // The lambda adds the module to the arguments, because the constructor takes its tables
        // and helper functions from there.
        init_session(m, self, data, model, source_root, system_prompt, edit_config, memory_enabled, exec_config,
                     on_fly_shell, ui_tools);
      },
      // Not named "__init__": that name makes the binding treat it as the
      // constructor of a bound C++ class, which this plain class is not.
      py::name("ChatSession"), py::is_method(cls), py::arg("data"), py::arg("model"),
      py::arg("source_root") = py::none(), py::arg("system_prompt") = py::none(), py::arg("edit_config") = py::none(),
      py::arg("memory_enabled") = true, py::arg("exec_config") = py::none(), py::arg("on_fly_shell") = false,
      py::arg("ui_tools") = true);
  method(cls, "escalate", &escalate, "Switches to the escalation model for the rest of this task.");
  method(cls, "restore_model", &restore_model, "Returns to the base model after an escalation.");
  // Puts the loop constants on the module. They are read while a turn runs and not here, so their
  // place among these calls does not matter.
  define_loop_constants(m);
  define_loop_pieces(m, cls);
  define_anthropic_loop(m, cls);
  define_commit_recheck(m, cls);
  define_openai_loop(m, cls);
  // [compaction]
  define_compaction_methods(cls);
  // [ask turn]
  define_ask_turn(m, cls);
  // Published last, so the module gets the name once the class has all its methods.
  m.attr("ChatSession") = cls;
}

// [compaction]
void define_compaction_limits(py::module_& m) {
  // These are copies for hosts to read. The compaction code above uses the C++ constants, for
  // example COMPACT_HIGH_TOKENS and SUMMARY_MAX_TOKENS, so assigning a new value on the module
  // does not change its behaviour.
  m.attr("COMPACT_HIGH_TOKENS") = cs::COMPACT_HIGH_TOKENS;
  m.attr("COMPACT_TAIL_ROUNDS") = cs::COMPACT_TAIL_ROUNDS;
  m.attr("COMPACT_TAIL_MAX_TOKENS") = cs::COMPACT_TAIL_MAX_TOKENS;
  m.attr("COMPACT_LOW_TOKENS") = cs::COMPACT_LOW_TOKENS;
  m.attr("SUMMARY_RESULT_CHARS") = cs::SUMMARY_RESULT_CHARS;
  m.attr("SUMMARY_INPUT_MAX_CHARS") = cs::SUMMARY_INPUT_MAX_CHARS;
  m.attr("SUMMARY_MAX_TOKENS") = cs::SUMMARY_MAX_TOKENS;
  m.attr("USER_LOG_MAX_CHARS") = cs::USER_LOG_MAX_CHARS;
  m.attr("_STUB_MARK") = text(cs::STUB_MARK);
  m.attr("COMPACTION_PROMPT") = text(cs::COMPACTION_PROMPT);
}

void define_prompt_texts(py::module_& m) {
  m.attr("CHAT_TIERS") = text(ss::CHAT_TIERS);
  m.attr("CHAT_NAVIGATION") = text(ss::CHAT_NAVIGATION);
  m.attr("CHAT_REFERENCE_TOPICS") = text(ss::CHAT_REFERENCE_TOPICS);
  m.attr("_CHAT_SYSTEM_PROMPT_TEMPLATE") = text(ss::CHAT_SYSTEM_PROMPT_TEMPLATE);
  m.attr("_SELECTION_NOTE") = text(ss::SELECTION_NOTE);
  // Builds a dict of dicts: the block's name leads to its slots, and a slot's name to its text.
  py::dict blocks;
  for (const ss::UiBlock& block : ss::ui_blocks()) {
    py::dict slots;
    for (const auto& [slot, value] : block.slots) slots[text(slot)] = text(value);
    blocks[text(block.name)] = slots;
  }
  m.attr("_UI_BLOCKS") = blocks;
  m.def("chat_system_prompt", &chat_system_prompt, py::arg("ui") = py::none(),
        "The stock system prompt for one screen (None, \"graph\" or \"snippets\"), session slots left in place.");
  m.def("fill_session_slots", &fill_session_slots, py::arg("prompt"), py::arg("engine_line"),
        py::arg("capabilities"), py::arg("talking"),
        "Puts one session's engine line, talking block and capability sections into a prompt.");
  // Goes through the function defined just above, so it has to follow that definition.
  // compose_prompt falls back to this text when a session brings no prompt of its own.
  m.attr("CHAT_SYSTEM_PROMPT") = m.attr("chat_system_prompt")();
}

void define_session_addenda(py::module_& m) {
  m.attr("READONLY_PROMPT_ADDENDUM") = text(ss::READONLY_PROMPT_ADDENDUM);
  m.attr("EDIT_PROMPT_ADDENDUM") = text(ss::EDIT_PROMPT_ADDENDUM);
  const SystemInfo sys = system_info();
  std::optional<std::string> shell;
  // POSIX_SHELL has to be on the module before this runs. When it is absent or None the shell
  // stays empty, and the name and caveats are chosen for that case.
  if (py::hasattr(m, "POSIX_SHELL") && !m.attr("POSIX_SHELL").is_none())
    shell = cp::str_arg(m.attr("POSIX_SHELL"), "POSIX_SHELL");
  const std::string shell_name = ss::shell_name(shell, sys.name);
  const std::string os_name = ss::os_name(sys.name, sys.release);
  const std::string_view caveats = ss::shell_caveats(shell);
  m.attr("_SHELL_NAME") = text(shell_name);
  m.attr("_OS_NAME") = text(os_name);
  m.attr("_SHELL_CAVEATS") = text(caveats);
  m.attr("ESCALATE_PROMPT_ADDENDUM") = text(ss::ESCALATE_PROMPT_ADDENDUM);
  // Put together from the system and shell found here, so it holds for the machine the module was
  // loaded on. compose_prompt reads it from the module for each new session.
  m.attr("EXEC_PROMPT_ADDENDUM") = text(ss::exec_prompt_addendum(os_name, shell_name, caveats));
  m.attr("ON_FLY_SHELL_PROMPT_ADDENDUM") = text(ss::ON_FLY_SHELL_PROMPT_ADDENDUM);
  m.attr("UI_TOOLS_PROMPT_ADDENDUM") = text(ss::UI_TOOLS_PROMPT_ADDENDUM);
  m.attr("PLANNER_PROMPT") = text(ss::PLANNER_PROMPT);
  m.attr("PLANNER_PROMPT_ENABLED") = ss::PLANNER_PROMPT_ENABLED;
  m.attr("MEMORY_PROMPT") = text(ss::MEMORY_PROMPT);
  m.attr("NO_MEMORY_NOTE") = text(ss::NO_MEMORY_NOTE);
}

void define_pace_addendum(py::module_& m) { m.attr("PACE_PROMPT_ADDENDUM") = text(ss::PACE_PROMPT_ADDENDUM); }

// commit_time_recheck reads the cap from the module at each check, so a value assigned there takes
// effect, unlike the compaction limits.
void define_commit_recheck_cap(py::module_& m) { m.attr("COMMIT_RECHECK_CAP") = ss::COMMIT_RECHECK_CAP; }

// [ask turn]
void define_resume_limits(py::module_& m) {
  // For hosts to read: enable_resume takes the number of exchanges from the C++ constant.
  m.attr("RESUME_EXCHANGES") = colloquy::session::RESUME_EXCHANGES;
  m.attr("RESUME_TEXT_MAX_CHARS") = colloquy::session::RESUME_TEXT_MAX_CHARS;
  m.attr("RESUME_SUMMARY_MAX_CHARS") = colloquy::session::RESUME_SUMMARY_MAX_CHARS;
}

}  // namespace colloquy::bind
