// Shims of the chat session: the prompt texts and the two prompt functions.
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/session/construction.h"
#include "colloquy/session/interjections.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/narration_log.h"
#include "colloquy/session/openai_loop.h"
#include "colloquy/session/prompts.h"
#include "colloquy/session/recheck.h"
#include "colloquy/session/usage.h"
#include "colloquy/settings/env.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/json_text.h"
#include "core/py/strings.h"
#include "core/text.h"

namespace colloquy::bind {

namespace {

namespace ss = colloquy::session;
namespace cp = core::py;

py::str text(std::string_view v) { return py::str(v.data(), v.size()); }

struct SystemInfo {
  std::string name, release;
};

SystemInfo system_info() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return {u.sysname, u.release};
}

py::str chat_system_prompt(const py::object& ui) {
  std::optional<std::string> screen;
  if (!ui.is_none()) {
    screen = PyUnicode_Check(ui.ptr()) ? std::optional<std::string>(cp::utf8(ui)) : std::nullopt;
    if (!screen || !ss::chat_system_prompt(screen)) {
      const std::string shown = cp::utf8(py::repr(ui));
      throw core::ValueError("unknown ui " + shown + "; expected None or one of ['graph', 'snippets']");
    }
  }
  return text(*ss::chat_system_prompt(screen));
}

py::str fill_session_slots(const py::object& prompt, const py::object& engine_line, const py::object& capabilities,
                           const py::object& talking) {
  return text(ss::fill_session_slots(cp::str_arg(prompt, "prompt"), cp::str_arg(engine_line, "engine_line"),
                                     cp::str_arg(capabilities, "capabilities"), cp::str_arg(talking, "talking")));
}

// --- the session's construction ------------------------------------------------

namespace se = colloquy::settings;

void set(const py::object& self, const char* name, py::handle value) { self.attr(name) = value; }

std::vector<std::string> keys_of(const py::object& table) {
  std::vector<std::string> out;
  for (py::handle key : table) out.push_back(cp::utf8(key));
  return out;
}

// Step 5: the tools the model is offered.
py::list tool_set(py::module_ m, bool ui_tools, bool memory, bool edit, bool exec, bool on_fly, bool escalate) {
  py::list tools;
  for (py::handle tool : m.attr("CHAT_TOOLS")) {
    const std::string name = cp::utf8(tool["name"]);
    if (!ui_tools && (name == "set_selection" || name == "in_flight_message")) continue;
    tools.append(tool);
  }
  const auto extend = [&](const char* list) {
    for (py::handle tool : m.attr(list)) tools.append(tool);
  };
  if (memory) extend("MEMORY_TOOLS");
  if (edit) extend("EDIT_TOOLS");
  if (exec) extend("EXEC_TOOLS");
  else if (on_fly) extend("SHELL_ONLY_TOOLS");
  if (escalate) extend("ESCALATE_TOOLS");
  const std::vector<std::string> disabled = se::disabled_tools();
  if (!disabled.empty()) {
    py::list kept;
    for (py::handle tool : tools) {
      const std::string name = cp::utf8(tool["name"]);
      if (std::find(disabled.begin(), disabled.end(), name) == disabled.end()) kept.append(tool);
    }
    tools = kept;
  }
  py::list out = m.attr("_with_progress_field")(tools);
  if (!cp::truthy(m.attr("TOOL_ALIASES_ON"))) return out;
  py::list aliased;
  for (py::handle tool : out) aliased.append(m.attr("_alias_schema")(tool));
  return aliased;
}

// Step 6: the model id an alias names, else the alias itself.
std::string engine_id(py::module_ m, const std::string& model) {
  py::str key(model);
  py::dict claude = m.attr("CLAUDE_MODELS"), openai = m.attr("OPENAI_MODELS");
  if (claude.contains(key)) return cp::utf8(claude[key]);
  if (openai.contains(key)) return cp::utf8(py::tuple(openai[key])[0]);
  return model;
}

std::string listing_json(const py::object& index) {
  return core::dumps(cp::from_python(index.attr("list_files")()), core::DumpOptions::spaced(true));
}

// Steps 6 to 10: the static part and the whole prompt.
void compose_prompt(py::module_ m, const py::object& self, const std::string& model, const py::object& system_prompt,
                    bool ui_tools) {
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
  if (memory) {
    py::object root = index.attr("source_root");
    if (!root.is_none()) index_text = cp::str_arg(m.attr("memory").attr("load_index")(root), "memory index");
  }
  const std::string memory_text = ss::memory_block(memory, index_text);
  py::object prompt = cp::truthy(system_prompt) && PyUnicode_Check(system_prompt.ptr()) ? system_prompt
                                                                                          : m.attr("CHAT_SYSTEM_PROMPT");
  const std::string filled =
      ss::fill_session_slots(cp::str_arg(prompt, "system_prompt"), ss::engine_line(engine_id(m, model)), capabilities,
                             ui_tools ? ss::UI_TOOLS_PROMPT_ADDENDUM : std::string_view());
  py::str stat = m.attr("_alias_text")(text(filled));
  set(self, "system_static", stat);
  std::string whole = cp::utf8(stat) + memory_text + ss::project_root_block(listing_json(index));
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
  py::str key(model);
  py::dict claude = m.attr("CLAUDE_MODELS"), openai = m.attr("OPENAI_MODELS");
  if (claude.contains(key)) {
    py::object library = py::module_::import("anthropic");
    set(self, "provider", py::str("anthropic"));
    set(self, "client", library.attr("Anthropic")());
    set(self, "model_id", claude[key]);
    set(self, "max_output_tokens", m.attr("CLAUDE_MAX_TOKENS"));
    set(self, "_deepseek", py::bool_(false));
    return "";
  }
  if (!openai.contains(key)) throw core::ValueError(ss::unknown_model_error(model, keys_of(m.attr("CHAT_MODELS"))));
  py::object library = py::module_::import("openai");
  py::tuple row = openai[key];
  const std::string model_id = cp::utf8(row[0]);
  const std::string base_url = row[1].is_none() ? std::string() : cp::utf8(row[1]);
  const std::string variable = cp::utf8(row[2]);
  set(self, "model_id", row[0]);
  set(self, "provider", py::str("openai"));
  const std::optional<std::string> api_key = se::lookup(variable);
  if (!api_key || api_key->empty()) throw core::ValueError(ss::missing_key_error(variable, model));
  set(self, "client", library.attr("OpenAI")(py::arg("base_url") = row[1], py::arg("api_key") = text(*api_key)));
  set(self, "_openai_native", py::bool_(base_url.find("api.openai.com") != std::string::npos));
  set(self, "_deepseek", py::bool_(model_id.starts_with("deepseek-")));
  set(self, "_deepseek_effort", text(se::deepseek_effort(model_id)));
  set(self, "max_output_tokens", py::none());
  set(self, "tools_openai", m.attr("_anthropic_tools_to_openai")(self.attr("tools")));
  py::dict system;
  system["role"] = "system";
  system["content"] = self.attr("system_prompt");
  self.attr("messages").attr("append")(system);
  return base_url;
}

// Step 13: the escalation target, checked against the session's endpoint.
void check_escalation(py::module_ m, const py::object& self, const std::string& model, const std::string& own_base) {
  set(self, "_base_model_id", self.attr("model_id"));
  py::object alias = self.attr("_escalate_alias");
  if (alias.is_none()) return;
  const std::string target = cp::utf8(alias);
  py::dict claude = m.attr("CLAUDE_MODELS"), openai = m.attr("OPENAI_MODELS");
  const bool on_openai = cp::utf8(self.attr("provider")) == "openai";
  if (claude.contains(alias)) {
    if (on_openai) throw core::ValueError(ss::cross_endpoint_error(target, model));
    set(self, "_escalate_target", claude[alias]);
    return;
  }
  if (!openai.contains(alias)) throw core::ValueError(ss::unknown_escalation_error(target, keys_of(m.attr("CHAT_MODELS"))));
  py::tuple row = openai[alias];
  const std::string base = row[1].is_none() ? std::string() : cp::utf8(row[1]);
  if (!on_openai || base != own_base) throw core::ValueError(ss::cross_endpoint_error(target, model));
  set(self, "_escalate_target", row[0]);
}

void init_session(py::module_ m, const py::object& self, const py::object& data, const py::object& model,
                  const py::object& source_root, const py::object& system_prompt, const py::object& edit_config,
                  const py::object& memory_enabled, const py::object& exec_config, const py::object& on_fly_shell,
                  const py::object& ui_tools) {
  const std::string alias = cp::str_arg(model, "model");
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
  const std::string escalate_alias = se::escalate_model();
  set(self, "_escalate_alias", escalate_alias.empty() ? py::object(py::none()) : py::object(text(escalate_alias)));
  set(self, "_escalate_dryrun", py::bool_(se::escalate_dryrun()));
  set(self, "_base_model_id", py::none());
  set(self, "escalated", py::bool_(false));
  set(self, "escalation_reason", py::str(""));
  set(self, "tools", tool_set(m, cp::truthy(ui_tools), cp::truthy(memory_enabled), cp::truthy(edit_config),
                              cp::truthy(exec_config), cp::truthy(on_fly_shell), !escalate_alias.empty()));
  compose_prompt(m, self, alias, system_prompt, cp::truthy(ui_tools));
  set_live_fields(self);
  const std::string own_base = choose_provider(m, self, alias);
  check_escalation(m, self, alias, own_base);
}

// --- escalation ------------------------------------------------------------------

py::dict escalate(const py::object& self, const py::object& reason) {
  py::dict out;
  if (self.attr("_escalate_alias").is_none()) {
    out["error"] = "escalation not enabled for this session";
    return out;
  }
  if (cp::truthy(self.attr("escalated"))) {
    out["ok"] = "already upgraded -- you are on the larger model";
    out["model"] = self.attr("model_id");
    return out;
  }
  set(self, "escalated", py::bool_(true));
  set(self, "escalation_reason", reason);
  if (!cp::truthy(self.attr("_escalate_dryrun"))) set(self, "model_id", self.attr("_escalate_target"));
  out["ok"] = "upgraded for the remainder of this task -- your context carried over";
  out["reason_recorded"] = reason;
  return out;
}

void restore_model(const py::object& self) {
  py::object base = self.attr("_base_model_id");
  if (!cp::truthy(self.attr("escalated")) || !PyUnicode_Check(base.ptr()) || !cp::truthy(base)) return;
  set(self, "model_id", base);
  set(self, "escalated", py::bool_(false));
}

template <typename F, typename... Extra>
void method(py::object& cls, const char* name, F&& f, const char* doc, const Extra&... extra) {
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls), doc, extra...);
}

// --- [placeholders until their owners land] ------------------------------------
// Compaction is reached by attribute; until it is built it changes nothing.

void define_loop_placeholders(py::object& cls) {
  method(cls, "_compact_history", [](const py::object&) {}, "Compacts the history when it has grown too large.");
}

// --- [anthropic loop] --------------------------------------------------------------

bool is_text(py::handle v, std::string_view want) { return PyUnicode_Check(v.ptr()) && cp::utf8(v) == want; }

[[noreturn]] void no_strip(py::handle v) {
  PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute 'strip'", Py_TYPE(v.ptr())->tp_name);
  throw py::error_already_set();
}

// (text or "").strip(): the host's failure for a non-empty value that is no text.
std::string stripped_text(py::handle v) {
  if (!cp::truthy(v)) return "";
  if (!PyUnicode_Check(v.ptr())) no_strip(v);
  return std::string(core::text::strip(cp::utf8(v)));
}

// A usage count: an integer (or a finite number cut to one); anything else,
// and a count past 64 bits, is 0.
std::int64_t count_of(py::handle v) {
  if (v.is_none() || PyBool_Check(v.ptr())) return 0;
  if (PyFloat_Check(v.ptr())) {
    const double d = PyFloat_AS_DOUBLE(v.ptr());
    return std::isfinite(d) && std::fabs(d) < 9.0e18 ? static_cast<std::int64_t>(d) : 0;
  }
  if (!PyLong_Check(v.ptr())) return 0;
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow ? 0 : x;
}

std::int64_t count_field(py::handle record, const char* name) { return count_of(cp::field_of(record, name)); }

// A details record counts when it holds a field: a non-empty map, or an
// attribute object with attributes.
bool has_fields(py::handle record) {
  if (record.is_none()) return false;
  if (PyDict_Check(record.ptr())) return PyDict_Size(record.ptr()) > 0;
  if (py::hasattr(record, "__dict__")) return cp::truthy(record.attr("__dict__"));
  return cp::truthy(record);
}

ss::UsageRecord usage_record(py::handle u) {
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
  if (!has_fields(details)) details = cp::field_of(u, "output_tokens_details");
  if (has_fields(details)) {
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
  py::dict old = self.attr("usage");
  py::dict usage;
  for (auto item : old) usage[item.first] = item.second;
  for (std::size_t i = 0; i < ss::USAGE_KEYS.size(); ++i) {
    py::str key = cp::str_of(ss::USAGE_KEYS[i]);
    const std::int64_t before = usage.contains(key) ? count_of(usage[key]) : 0;
    usage[key] = before + delta[i];
  }
  set(self, "usage", usage);
  set(self, "turn_output_tokens", py::int_(count_of(self.attr("turn_output_tokens")) + delta[1]));
}

// One bubble: the text rendered as a final answer is, then one append.
void record_narration(py::module_ m, const py::object& self, const py::object& raw) {
  const std::string stripped = stripped_text(raw);
  if (stripped.empty()) return;
  py::object html = self.attr("index").attr("linkify")(m.attr("md_to_html")(cp::str_of(stripped)));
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
  if (cp::truthy(self.attr("_plan_nudged")) || cp::truthy(self.attr("plan"))) return py::none();
  py::object tools = m.attr("PLAN_NUDGE_TOOLS");
  bool wrote = false;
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
  const std::string stripped = stripped_text(raw);
  if (stripped.empty()) return;
  py::dict item;
  item["text"] = cp::str_of(stripped);
  item["selection"] = selection;
  py::object lock = self.attr("_interject_lock");
  lock.attr("acquire")();
  try {
    self.attr("pending_interjections").attr("append")(item);
  } catch (...) {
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
    if (cp::truthy(pending)) {
      queue = pending;
      set(self, "pending_interjections", py::list());
    }
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
  if (!queue) return py::none();
  py::object log = self.attr("user_log");
  std::vector<ss::DrainedInterjection> items;
  for (py::handle item : queue) {
    py::object said = cp::field_of(item, "text");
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
  const Py_ssize_t n = PyList_GET_SIZE(messages.ptr());
  if (n > 0) {
    py::object last = messages[n - 1];
    if (is_text(cp::field_of(last, "role"), "user")) {
      py::object content = cp::field_of(last, "content");
      if (PyUnicode_Check(content.ptr())) {
        last[py::str("content")] = content + py::str("\n\n") + said;
        return;
      }
      if (PyList_Check(content.ptr())) {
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
  py::object stat = py::getattr(self, "system_static", py::str(""));
  const std::string static_text = cp::truthy(stat) ? cp::str_arg(stat, "system_static") : std::string();
  const ss::SystemBlocks blocks =
      ss::system_blocks(static_text, cp::str_arg(self.attr("system_prompt"), "system_prompt"));
  py::list out;
  py::dict head = text_block(cp::str_of(blocks.marked));
  head["cache_control"] = marker();
  out.append(head);
  if (blocks.tail) out.append(text_block(cp::str_of(*blocks.tail)));
  return out;
}

// One conversation marker, on the last block of the newest user message.
void move_cache_breakpoint(const py::object& self) {
  py::list messages = self.attr("messages");
  py::str key("cache_control");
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
  if (!is_text(cp::field_of(last, "role"), "user")) return;
  py::object content = cp::field_of(last, "content");
  if (PyUnicode_Check(content.ptr())) {
    py::list blocks;
    blocks.append(text_block(content));
    last[py::str("content")] = blocks;
    content = blocks;
  }
  if (!PyList_Check(content.ptr()) || PyList_GET_SIZE(content.ptr()) == 0) return;
  py::object tail = py::reinterpret_borrow<py::list>(content)[PyList_GET_SIZE(content.ptr()) - 1];
  if (PyDict_Check(tail.ptr())) tail[key] = marker();
}

// The final message of one streamed request; the stream's scope is left on
// every path, as a with statement leaves it.
py::object final_message(const py::object& stream) {
  py::object kind = py::type::of(stream);
  py::object exit = kind.attr("__exit__");
  py::object scoped = kind.attr("__enter__")(stream);
  py::object message;
  try {
    message = scoped.attr("get_final_message")();
  } catch (py::error_already_set& e) {
    exit(stream, e.type(), e.value(), e.trace());
    throw;
  } catch (...) {
    exit(stream, py::none(), py::none(), py::none());
    throw;
  }
  exit(stream, py::none(), py::none(), py::none());
  return message;
}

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
  if (!PyDict_Check(input.ptr())) return py::reinterpret_borrow<py::object>(input);
  PyObject* copy = PyDict_Copy(input.ptr());
  if (!copy) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(copy);
}

// One tool round: every call run (line edits of a file bottom-up, refused
// overlaps answered with their errors), the results in the response's order.
py::list run_tool_round(py::module_ m, const py::object& self, const std::vector<py::object>& uses) {
  py::list calls;
  for (const py::object& use : uses) {
    py::object name = m.attr("_canon_tool")(cp::field_of(use, "name"));
    calls.append(py::make_tuple(name, input_copy(cp::field_of(use, "input"))));
  }
  py::list order;
  py::dict refused;
  py::object edit = self.attr("edit_config");
  if (cp::truthy(edit)) {
    py::tuple planned = m.attr("_bottom_up_edit_order")(self.attr("index"), edit[py::str("root")], calls);
    order = planned[0];
    refused = planned[1];
  } else {
    for (std::size_t i = 0; i < uses.size(); ++i) order.append(i);
  }
  std::vector<py::object> results(uses.size());
  for (py::handle at : order) {
    const std::size_t i = at.cast<std::size_t>();
    py::tuple call = calls[i];
    if (refused.contains(at)) {
      results[i] = refused[at];
      continue;
    }
    results[i] = m.attr("run_index_tool")(self.attr("index"), call[0], call[1], py::arg("session") = self);
  }
  py::list blocks;
  for (std::size_t i = 0; i < uses.size(); ++i) {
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
    self.attr("_compact_history")();
    py::object interject = self.attr("_drain_interjections")();
    if (!interject.is_none()) self.attr("_append_interjection")(interject);
    self.attr("_move_cache_breakpoint")();
    py::dict effort;
    effort["effort"] = m.attr("ANTHROPIC_EFFORT");
    py::dict kw;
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
    py::list content = PyList_Check(received.ptr()) ? py::reinterpret_borrow<py::list>(received)
                       : received.is_none()           ? py::list()
                                                      : py::list(received);
    std::vector<py::object> uses;
    for (py::handle block : content)
      if (is_text(cp::field_of(block, "type"), "tool_use")) uses.push_back(py::reinterpret_borrow<py::object>(block));
    py::list messages = self.attr("messages");
    if (!uses.empty()) {
      self.attr("_record_narration")(cp::str_of(response_text(content)));
      py::list results = run_tool_round(m, self, uses);
      messages.append(message("assistant", content));
      messages.append(message("user", results));
      continue;
    }
    messages.append(message("assistant", content));
    if (is_text(cp::field_of(response, "stop_reason"), "max_tokens")) {
      messages.append(message("user", cp::str_of(ss::CONTINUE_TEXT)));
      continue;
    }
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
  method(
      cls, "_ask_anthropic", [m](const py::object& self) { return ask_anthropic(m, self); },
      "Runs the turn's rounds against the Anthropic Messages API; the answer as Markdown text.");
}

// Step 23's constants of the tool loops and the live view.
void define_loop_constants(py::module_& m) {
  py::dict thinking;
  thinking["type"] = text(ss::ANTHROPIC_THINKING_TYPE);
  m.attr("ANTHROPIC_THINKING") = thinking;
  m.attr("LIVE_TRANSCRIPT") = ss::LIVE_TRANSCRIPT;
  m.attr("PLAN_NUDGE_ENABLED") = ss::PLAN_NUDGE_ENABLED;
  py::set tools;
  for (std::string_view name : ss::PLAN_NUDGE_TOOLS) tools.add(text(name));
  m.attr("PLAN_NUDGE_TOOLS") = tools;
  m.attr("PLAN_NUDGE") = text(ss::PLAN_NUDGE);
}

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
  if (cp::truthy(py::getattr(self, "_commit_cards_shown", py::bool_(true)))) return py::none();
  if (!se::scope_cards()) return py::none();
  py::object touched = py::getattr(self, "_touched_scopes", py::none());
  std::vector<py::object> kept;
  if (cp::truthy(touched)) {
    for (py::handle scope : py::list(touched)) {
      if (kept.size() == ss::SCOPE_CARDS_MAX) break;
      kept.push_back(py::reinterpret_borrow<py::object>(scope));
    }
  }
  if (kept.empty()) return py::none();
  set(self, "_commit_cards_shown", py::bool_(true));
  py::object index = self.attr("index");
  std::string lines;
  bool any = false;
  for (const py::object& scope : kept) {
    std::string line;
    try {
      py::dict entry;
      entry["scope"] = scope;
      entry["profile"] = m.attr("_clip_card")(index.attr("profile")(scope));
      line = ss::cut_card_line(cp::dumps_host(entry, core::DumpOptions::spaced(), cp::NonJson::as_text));
    } catch (py::error_already_set& e) {
      if (!ordinary_error(e)) throw;
      continue;
    } catch (const std::exception&) {
      continue;
    }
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
  if (originals.is_none() || !cp::truthy(originals)) return py::none();
  const std::int64_t done = cp::int_arg(py::getattr(self, "_commit_rechecks", py::int_(0)), "_commit_rechecks");
  if (done >= cp::int_arg(m.attr("COMMIT_RECHECK_CAP"), "COMMIT_RECHECK_CAP")) return py::none();
  std::vector<std::string> errors;
  for (py::handle error : m.attr("editor").attr("commit_time_check")(originals)) errors.push_back(cp::shown_text(error));
  if (errors.empty()) {
    set(self, "turn_committed_write", py::bool_(true));
    py::object cards = self.attr("_commit_scope_cards")();
    if (cards.is_none()) return py::none();
    const std::string head = cp::str_arg(m.attr("_alias_text")(text(ss::CLEAN_CHECK_HEAD)), "_alias_text");
    return cp::str_of(ss::clean_check_message(head, cp::name_arg(cards, "scope cards")));
  }
  set(self, "_commit_rechecks", py::int_(done + 1));
  py::object cards = self.attr("_commit_scope_cards")();
  std::optional<std::string> shown;
  if (!cards.is_none()) shown = cp::name_arg(cards, "scope cards");
  return cp::str_of(ss::fix_forward_message(errors, shown));
}

// --- [openai loop] ---------------------------------------------------------------

// A field's text when it is a str; "" for None, an absent field or another
// type.
std::string text_field(py::handle record, const char* name) {
  py::object v = cp::field_of(record, name);
  if (!PyUnicode_Check(v.ptr())) return std::string();
  return cp::utf8(v);
}

ss::RequestSettings request_settings(const py::object& self) {
  ss::RequestSettings out;
  py::object cap = self.attr("max_output_tokens");
  if (!cap.is_none() && cp::truthy(cap)) out.max_output_tokens = cp::int_arg(cap, "max_output_tokens");
  out.openai_native = cp::truthy(self.attr("_openai_native"));
  out.model_id = cp::str_arg(self.attr("model_id"), "model_id");
  out.deepseek_effort = cp::str_arg(self.attr("_deepseek_effort"), "_deepseek_effort");
  return out;
}

ss::ToolFragment tool_fragment(py::handle f) {
  ss::ToolFragment out;
  py::object index = cp::field_of(f, "index");
  if (!index.is_none()) out.index = cp::int_arg(index, "tool call index");
  out.id = text_field(f, "id");
  py::object function = cp::field_of(f, "function");
  if (function.is_none()) return out;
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
  options["include_usage"] = true;
  kwargs["stream_options"] = options;
  const core::Json extras = ss::request_extras(request_settings(self));
  for (const auto& [name, value] : extras.items()) kwargs[text(name)] = cp::to_python(value);
  py::object stream = self.attr("client").attr("chat").attr("completions").attr("create")(**kwargs);
  ss::StreamAssembly got;
  py::object usage = py::none();
  for (py::handle chunk : stream) {
    if (py::object u = cp::field_of(chunk, "usage"); !u.is_none()) usage = u;
    py::object choices = cp::field_of(chunk, "choices");
    if (choices.is_none() || !cp::truthy(choices)) continue;
    py::object choice = choices[py::int_(0)];
    if (std::string finish = text_field(choice, "finish_reason"); !finish.empty()) got.finish_with(finish);
    py::object delta = cp::field_of(choice, "delta");
    if (std::string reasoning = text_field(delta, "reasoning_content"); !reasoning.empty()) {
      got.add_reasoning(reasoning);
      set(self, "latest_reasoning", cp::str_of(got.reasoning()));
    }
    if (std::string content = text_field(delta, "content"); !content.empty()) got.add_content(content);
    set(self, "turn_live_estimate", py::int_(got.estimate()));
    py::object fragments = cp::field_of(delta, "tool_calls");
    if (fragments.is_none()) continue;
    for (py::handle f : fragments) got.add_fragment(tool_fragment(f));
  }
  if (!usage.is_none()) self.attr("_tally_usage")(usage);
  set(self, "turn_live_estimate", py::int_(0));
  return got;
}

py::object opt_str(const std::optional<std::string>& v) { return v ? py::object(cp::str_of(*v)) : py::object(py::none()); }

// The StreamedToolCall record the narration pieces read.
py::dict call_record(const ss::StreamedToolCall& call) {
  py::dict out;
  out["id"] = opt_str(call.id);
  out["name"] = opt_str(call.name);
  out["arguments"] = cp::str_of(call.arguments);
  return out;
}

// A call's input: its argument text decoded, {} for empty or invalid text.
py::object call_input(const std::string& arguments) {
  if (arguments.empty()) return py::dict();
  try {
    return cp::to_python(core::parse_json(arguments));
  } catch (const std::exception&) {
    return py::dict();
  }
}

void tool_round(py::module_ m, const py::object& self, const ss::StreamAssembly& got,
                const std::vector<ss::StreamedToolCall>& calls) {
  self.attr("_record_narration")(cp::str_of(got.text()));
  const bool echo = cp::truthy(self.attr("_deepseek"));
  py::object assistant = cp::to_python(ss::assistant_message(got.text(), got.reasoning(), echo, calls));
  py::list parsed, records;
  std::vector<py::object> names, inputs;
  for (const ss::StreamedToolCall& call : calls) {
    names.push_back(m.attr("_canon_tool")(cp::str_of(*call.name)));
    inputs.push_back(call_input(call.arguments));
    parsed.append(py::make_tuple(names.back(), inputs.back()));
    records.append(call_record(call));
  }
  py::list order;
  py::dict errors;
  py::object edit_config = self.attr("edit_config");
  if (cp::truthy(edit_config)) {
    py::tuple planned = m.attr("_bottom_up_edit_order")(self.attr("index"), edit_config["root"], parsed);
    order = py::list(planned[0]);
    errors = py::dict(planned[1]);
  } else {
    for (std::size_t i = 0; i < calls.size(); ++i) order.append(i);
  }
  py::dict results;
  for (py::handle i : order) {
    const std::size_t at = static_cast<std::size_t>(cp::int_arg(i, "edit order"));
    if (errors.contains(i)) {
      results[i] = errors[i];
      continue;
    }
    results[i] = m.attr("run_index_tool")(self.attr("index"), names.at(at), inputs.at(at), py::arg("session") = self);
  }
  py::list replies;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    py::dict reply;
    reply["role"] = "tool";
    reply["tool_call_id"] = cp::str_of(*calls[i].id);
    reply["content"] = m.attr("_safe_json")(names[i], results[py::int_(i)]);
    replies.append(reply);
  }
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
  messages.attr("append")(assistant);
  for (py::handle reply : replies) messages.attr("append")(reply);
  py::object nudge = self.attr("_plan_nudge_message")(records);
  if (!nudge.is_none()) messages.attr("append")(nudge);
}

py::str ask_openai(py::module_ m, const py::object& self) {
  for (;;) {
    self.attr("_compact_history")();
    py::object interjection = self.attr("_drain_interjections")();
    if (!interjection.is_none()) self.attr("_append_interjection")(interjection);
    const ss::StreamAssembly got = stream_turn(self);
    if (cp::truthy(m.attr("LIVE_TRANSCRIPT"))) {
      set(self, "latest_reasoning", py::str(""));
      const std::string transcript = cp::name_arg(self.attr("transcript"), "transcript");
      set(self, "transcript", cp::str_of(ss::with_reasoning(transcript, got.reasoning())));
    }
    const std::vector<ss::StreamedToolCall> calls = ss::usable_calls(got.calls(), got.finish());
    if (!calls.empty()) {
      tool_round(m, self, got, calls);
      continue;
    }
    py::object messages = self.attr("messages");
    const bool echo = cp::truthy(self.attr("_deepseek"));
    messages.attr("append")(cp::to_python(ss::assistant_message(got.text(), got.reasoning(), echo, {})));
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

void define_openai_loop(py::module_ m, py::object& cls) {
  method(cls, "_ask_openai", [m](const py::object& self) { return ask_openai(m, self); },
         "The model side of one turn over an OpenAI-compatible endpoint: rounds of streamed requests and tool calls "
         "until the model answers.");
}

void define_commit_recheck(py::module_ m, py::object& cls) {
  method(cls, "_commit_time_recheck", [m](const py::object& self) { return commit_time_recheck(m, self); },
         "After a tool-free response: the fix-forward or scope-card message for the files this turn wrote, or None.");
  method(cls, "_commit_scope_cards", [m](const py::object& self) { return commit_scope_cards(m, self); },
         "The profile cards of the first scopes this turn touched, once per turn, when ORVANE_SCOPE_CARDS is \"1\".");
}

}  // namespace

void define_chat_session(py::module_& m) {
  py::dict ns;
  ns["__module__"] = "colloquy";
  ns["__doc__"] = "One open-ended conversation with the agent over one codebase.";
  py::object cls = py::module_::import("builtins").attr("type")("ChatSession", py::make_tuple(py::module_::import("builtins").attr("object")), ns);
  cls.attr("__init__") = py::cpp_function(
      [m](const py::object& self, const py::object& data, const py::object& model, const py::object& source_root,
          const py::object& system_prompt, const py::object& edit_config, const py::object& memory_enabled,
          const py::object& exec_config, const py::object& on_fly_shell, const py::object& ui_tools) {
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
  define_loop_placeholders(cls);  // first, so an owner's method bound later replaces it
  define_loop_constants(m);
  define_loop_pieces(m, cls);
  define_anthropic_loop(m, cls);
  define_commit_recheck(m, cls);
  define_openai_loop(m, cls);
  m.attr("ChatSession") = cls;
}

void define_prompt_texts(py::module_& m) {
  m.attr("CHAT_TIERS") = text(ss::CHAT_TIERS);
  m.attr("CHAT_NAVIGATION") = text(ss::CHAT_NAVIGATION);
  m.attr("CHAT_REFERENCE_TOPICS") = text(ss::CHAT_REFERENCE_TOPICS);
  m.attr("_CHAT_SYSTEM_PROMPT_TEMPLATE") = text(ss::CHAT_SYSTEM_PROMPT_TEMPLATE);
  m.attr("_SELECTION_NOTE") = text(ss::SELECTION_NOTE);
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
  m.attr("CHAT_SYSTEM_PROMPT") = m.attr("chat_system_prompt")();
}

void define_session_addenda(py::module_& m) {
  m.attr("READONLY_PROMPT_ADDENDUM") = text(ss::READONLY_PROMPT_ADDENDUM);
  m.attr("EDIT_PROMPT_ADDENDUM") = text(ss::EDIT_PROMPT_ADDENDUM);
  const SystemInfo sys = system_info();
  std::optional<std::string> shell;
  if (py::hasattr(m, "POSIX_SHELL") && !m.attr("POSIX_SHELL").is_none())
    shell = cp::str_arg(m.attr("POSIX_SHELL"), "POSIX_SHELL");
  const std::string shell_name = ss::shell_name(shell, sys.name);
  const std::string os_name = ss::os_name(sys.name, sys.release);
  const std::string_view caveats = ss::shell_caveats(shell);
  m.attr("_SHELL_NAME") = text(shell_name);
  m.attr("_OS_NAME") = text(os_name);
  m.attr("_SHELL_CAVEATS") = text(caveats);
  m.attr("ESCALATE_PROMPT_ADDENDUM") = text(ss::ESCALATE_PROMPT_ADDENDUM);
  m.attr("EXEC_PROMPT_ADDENDUM") = text(ss::exec_prompt_addendum(os_name, shell_name, caveats));
  m.attr("ON_FLY_SHELL_PROMPT_ADDENDUM") = text(ss::ON_FLY_SHELL_PROMPT_ADDENDUM);
  m.attr("UI_TOOLS_PROMPT_ADDENDUM") = text(ss::UI_TOOLS_PROMPT_ADDENDUM);
  m.attr("PLANNER_PROMPT") = text(ss::PLANNER_PROMPT);
  m.attr("PLANNER_PROMPT_ENABLED") = ss::PLANNER_PROMPT_ENABLED;
  m.attr("MEMORY_PROMPT") = text(ss::MEMORY_PROMPT);
  m.attr("NO_MEMORY_NOTE") = text(ss::NO_MEMORY_NOTE);
}

void define_pace_addendum(py::module_& m) { m.attr("PACE_PROMPT_ADDENDUM") = text(ss::PACE_PROMPT_ADDENDUM); }

void define_commit_recheck_cap(py::module_& m) { m.attr("COMMIT_RECHECK_CAP") = ss::COMMIT_RECHECK_CAP; }

}  // namespace colloquy::bind
