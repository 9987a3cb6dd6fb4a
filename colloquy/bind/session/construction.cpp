// Shims of the session's construction (tools, prompt, live fields, provider
// and escalation target), the escalation switch, and the class itself.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/construction.h"
#include "colloquy/session/prompts.h"
#include "colloquy/session/session_fields.h"
#include "core/py/host_tree.h"
#include "colloquy/settings/env.h"
#include "colloquy/settings/provider.h"
#include "core/errors.h"
#include "core/py/module_values.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;
namespace se = colloquy::settings;

// The tools the model is offered.
py::list tool_set(py::module_ m, bool ui_tools, const ss::ToolChoice& choice) {
  // Two parallel lists: position i in names is the name of the tool at position i in candidates.
  // The filter works on names alone and hands back positions, so both must grow together, as the
  // add lambda makes them.
  std::vector<py::object> candidates;
  std::vector<std::string> names;
  const auto add = [&](const py::object& list) {
    for (py::handle tool : list) {
      candidates.push_back(py::reinterpret_borrow<py::object>(tool));
      names.push_back(cp::utf8(tool["name"]));
    }
  };
  add(m.attr("CHAT_TOOLS"));
  // The number of tools that came from CHAT_TOOLS, taken before the extra lists are added. With 12
  // tools there, positions 0 to 11 are from CHAT_TOOLS and 12 is the first extra one, so this line
  // has to stay between the two add steps.
  const std::size_t reading = names.size();
  for (std::string_view list : ss::more_tool_lists(choice)) add(m.attr(text(list)));
  py::list tools;
  for (std::size_t i : ss::offered_tools(names, reading, ui_tools, se::disabled_tools())) tools.append(candidates[i]);
  // Runs before the aliasing below, so _alias_schema receives schemas that have already been
  // through the progress step.
  py::list out = m.attr("_with_progress_field")(tools);
  if (!cp::truthy(m.attr("TOOL_ALIASES_ON"))) return out;
  py::list aliased;
  for (py::handle tool : out) aliased.append(m.attr("_alias_schema")(tool));
  return aliased;
}

ss::ModelTables model_tables(py::module_ m) {
  ss::ModelTables out{cp::from_python(m.attr("CLAUDE_MODELS")), cp::from_python(m.attr("OPENAI_MODELS")), {}};
  // Iterating the Python mapping yields its keys, so only the alias names are kept here.
  for (py::handle key : py::object(m.attr("CHAT_MODELS"))) out.aliases.push_back(cp::utf8(key));
  return out;
}

core::Json top_level_listing(const py::object& index) { return cp::from_python(index.attr("list_files")()); }

// The static part of the system prompt and the whole prompt.
void compose_prompt(py::module_ m, const py::object& self, const std::string& engine, const py::object& system_prompt,
                    bool ui_tools) {
  const bool memory = cp::truthy(self.attr("memory_enabled"));
  const ss::Capabilities caps = ss::capabilities_of<cp::HostTree>(m, self, memory);
  const std::string exec_addendum = cp::utf8(m.attr("EXEC_PROMPT_ADDENDUM"));
  py::object index = self.attr("index");
  std::string index_text;
  // index_text stays empty when memory is off or the index has no source root; load_index is not
  // called in either case.
  if (memory) {
    py::object root = index.attr("source_root");
    if (!root.is_none()) index_text = cp::str_arg(m.attr("memory").attr("load_index")(root), "memory index");
  }
  // Only a non-empty str replaces the default prompt. None, an empty string or a truthy value of
  // another type falls back to CHAT_SYSTEM_PROMPT.
  py::object prompt = cp::truthy(system_prompt) && PyUnicode_Check(system_prompt.ptr()) ? system_prompt
                                                                                          : m.attr("CHAT_SYSTEM_PROMPT");
  const std::string filled = ss::static_prompt(cp::str_arg(prompt, "system_prompt"), engine, caps, exec_addendum, ui_tools);
  // The whole prompt is built from this aliased text rather than from filled, so system_static and
  // system_prompt carry the same tool wording. The memory index and file listing join afterwards
  // and do not pass through _alias_text here.
  py::str stat = m.attr("_alias_text")(text(filled));
  set(self, "system_static", stat);
  set(self, "system_prompt", text(ss::whole_prompt(cp::utf8(stat), memory, index_text, top_level_listing(index))));
}

// The provider, its client and the model, and the escalation target.
void set_provider(py::module_ m, const py::object& self, const ss::ProviderChoice& choice) {
  // Each SDK is imported inside its own branch, so a session needs only the package of the
  // provider it uses. The Anthropic client is built without arguments and takes its settings from
  // its own defaults, while the OpenAI one gets the base URL and key from the choice.
  const auto make_client = [](const ss::ProviderChoice& c) -> py::object {
    if (!c.openai) return py::module_::import("anthropic").attr("Anthropic")();
    return py::module_::import("openai").attr("OpenAI")(py::arg("base_url") = cp::to_python(c.base_url),
                                                        py::arg("api_key") = text(c.api_key));
  };
  // A second reference to the same Python object, not a copy of the session, so attributes set
  // through it land on self.
  py::object session = self;
  ss::set_provider<cp::HostTree>(m, session, choice, make_client,
                                 [&](const py::object& tools) { return m.attr("_anthropic_tools_to_openai")(tools); });
}

// The order of steps matters: compose_prompt reads index and memory_enabled back from self, so
// those are set first, and the provider comes last.
void init_session(py::module_ m, const py::object& self, const py::object& data, const py::object& model,
                  const py::object& source_root, const py::object& system_prompt, const py::object& edit_config,
                  const py::object& memory_enabled, const py::object& exec_config, const py::object& on_fly_shell,
                  const py::object& ui_tools) {
  const std::string alias = cp::str_arg(model, "model");
  // Checked before the first attribute is set, so a refused call leaves no half-filled session.
  // Truthiness decides: an empty exec_config together with on_fly_shell passes.
  if (cp::truthy(exec_config) && cp::truthy(on_fly_shell)) {
    PyErr_SetString(PyExc_AssertionError, std::string(ss::kExclusiveShells).c_str());
    throw py::error_already_set();
  }
  set(self, "index", m.attr("CodeIndex")(data, source_root));
  set(self, "edit_config", edit_config);
  set(self, "exec_config", exec_config);
  set(self, "on_fly_shell", on_fly_shell);
  set(self, "memory_enabled", memory_enabled);
  // An empty alias means no escalation target. It becomes nullopt, which also turns off the last
  // flag of the ToolChoice below.
  const std::string alias_text = se::escalate_model();
  const std::optional<std::string> escalate =
      alias_text.empty() ? std::nullopt : std::optional<std::string>(alias_text);
  cp::set_attrs(self, ss::first_fields(escalate, se::escalate_dryrun()));
  const ss::ToolChoice choice{cp::truthy(memory_enabled), cp::truthy(edit_config), cp::truthy(exec_config),
                              cp::truthy(on_fly_shell), escalate.has_value()};
  set(self, "tools", tool_set(m, cp::truthy(ui_tools), choice));
  const ss::ModelTables tables = model_tables(m);
  compose_prompt(m, self, ss::engine_id(alias, tables), system_prompt, cp::truthy(ui_tools));
  // The same helper the ask turn uses for its own resets; a lock field gets a new threading.Lock
  // for each session. It runs before set_provider, so nothing the provider step writes is reset
  // here.
  reset_fields(self, ss::SESSION_FIELDS);
  set_provider(m, self, ss::choose_provider(alias, escalate, tables));
}

py::dict escalate(const py::object& self, const py::object& reason) {
  py::object session = self;
  return ss::escalate<cp::HostTree>(session, reason);
}

// The ask turn reaches this through the session's restore_model attribute, so a replacement set on
// the class or instance is honoured.
void restore_model(const py::object& self) {
  py::object session = self;
  ss::restore_model<cp::HostTree>(session);
}

}  // namespace

}  // namespace colloquy::bind::chat

namespace colloquy::bind {

void define_chat_session(py::module_& m) {
  namespace ch = chat;
  py::dict ns;
  ns["__module__"] = "colloquy";
  ns["__doc__"] = "One open-ended conversation with the agent over one codebase.";
  py::module_ builtins = py::module_::import("builtins");
  // Calling type() makes an ordinary Python class, whose instances accept the arbitrary attributes
  // the shims set and whose methods can be attached afterwards.
  py::object cls = builtins.attr("type")("ChatSession", py::make_tuple(builtins.attr("object")), ns);
  // The lambda captures the module, so the session's tables and helpers are looked up on it at
  // each construction, and a value replaced on the module affects sessions made later.
  cls.attr("__init__") = py::cpp_function(
      [m](const py::object& self, const py::object& data, const py::object& model, const py::object& source_root,
          const py::object& system_prompt, const py::object& edit_config, const py::object& memory_enabled,
          const py::object& exec_config, const py::object& on_fly_shell, const py::object& ui_tools) {
        ch::init_session(m, self, data, model, source_root, system_prompt, edit_config, memory_enabled, exec_config,
                         on_fly_shell, ui_tools);
      },
      // Not named "__init__": that name makes the binding treat it as the
      // constructor of a bound C++ class, which this plain class is not.
      py::name("ChatSession"), py::is_method(cls), py::arg("data"), py::arg("model"),
      py::arg("source_root") = py::none(), py::arg("system_prompt") = py::none(), py::arg("edit_config") = py::none(),
      py::arg("memory_enabled") = true, py::arg("exec_config") = py::none(), py::arg("on_fly_shell") = false,
      py::arg("ui_tools") = true);
  ch::define_method(cls, "escalate", &ch::escalate, "Switches to the escalation model for the rest of this task.");
  ch::define_method(cls, "restore_model", &ch::restore_model, "Returns to the base model after an escalation.");
  ch::define_loop_constants(m);
  ch::define_loop_pieces(m, cls);
  ch::define_anthropic_loop(m, cls);
  ch::define_commit_recheck(m, cls);
  ch::define_openai_loop(m, cls);
  ch::define_compaction(cls);
  ch::define_summary(cls);
  ch::define_resume(m, cls);
  ch::define_ask_turn(m, cls);
  m.attr("ChatSession") = cls;
}

}  // namespace colloquy::bind
