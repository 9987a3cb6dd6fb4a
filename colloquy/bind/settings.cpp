// Shims of the agent settings: tool-name aliasing, the key argument, the
// model tables and provider shapes, the description gate, the tool lists of
// the catalogue, call-argument binding, Markdown to HTML with link defusing,
// regex repair.
#include <optional>
#include <string>

#include "colloquy/bind/bindings.h"
#include "colloquy/settings/aliasing.h"
#include "colloquy/settings/arguments.h"
#include "colloquy/settings/catalogue.h"
#include "colloquy/settings/env.h"
#include "colloquy/settings/gate.h"
#include "colloquy/settings/markdown.h"
#include "colloquy/settings/models.h"
#include "colloquy/settings/module_values.h"
#include "colloquy/settings/provider.h"
#include "colloquy/settings/regex_repair.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/iterators.h"
#include "core/py/module_values.h"
#include "core/py/typed_functions.h"

namespace colloquy::bind {

namespace {

namespace s = colloquy::settings;
namespace cp = core::py;

// Fills a module with the agent's settings: alias functions, model tables, tool lists, the
// argument binder and the Markdown converter. The switches for aliasing and the description gate
// are read once, when their define function runs, and the bound functions keep that value. Order
// matters: a tool list built through gated needs _apply_tool_philosophy_gate already on the
// module. Tool lists start as C++ JSON and become host objects before the gate edits them.
py::str text(std::string_view v) { return cp::str_of(v); }

// The list a step binds: the gate's result for it, the same object.
py::object gated(py::module_& m, const core::Json& tools) {
  // The gate is looked up on the module and called from there, so define_description_gate has to
  // run before this.
  return m.attr("_apply_tool_philosophy_gate")(cp::to_python(tools));
}

// The pairs of one call site, the parameter list read at the first next().
cp::HostIterator<s::LazyArgBinder> bind_args(const py::object& arg_text, const py::object& params,
                                             const py::object& language) {
  const std::optional<std::string> lang = cp::opt_str_arg(language, "language");
  // This checks params at the call, while its items are read at the first next(). A wrong type is
  // therefore reported at once and not in the middle of an iteration.
  cp::list_arg(params, "params");
  // The lambda holds its own reference to params, which keeps the list alive until the iterator
  // reads it.
  return cp::HostIterator(s::LazyArgBinder(
      cp::str_arg(arg_text, "arg_text"), [params] { return cp::str_items(params, "params"); }, lang.value_or("")));
}

// The converter with raw HTML switched off, so markup the model writes comes
// out as text; a fresh instance per call shares nothing between threads.
std::string convert_markdown(const py::object& markdown, const std::string& text) {
  py::list extensions;
  extensions.append("extra");
  py::object md = markdown.attr("Markdown")(py::arg("extensions") = extensions);
  // Blocks of raw HTML and inline tags are handled by two separate parts of the converter, so both
  // are removed. This has to follow the constructor, because the extra extension registers an
  // html_block step of its own.
  md.attr("preprocessors").attr("deregister")("html_block");
  md.attr("inlinePatterns").attr("deregister")("html");
  return cp::str_arg(md.attr("convert")(text), "converted text");
}

}  // namespace

void define_tool_aliasing(py::module_& m) {
  const bool on = s::tool_aliases_on();
  cp::set_module_values(m, s::aliasing_values(on));
  cp::set_module_patterns(m, s::aliasing_patterns());
  m.def(
      "_alias_text",
      [on](py::object given) -> py::object {
        if (given.is_none()) return given;
        // The argument is read as a string before the switch is tested, so a wrong type is
        // rejected even with aliasing off. An empty text, or any text with aliasing off, comes
        // back as the same object.
        const std::string value = cp::str_arg(given, "s");
        if (!on || value.empty()) return given;
        return text(s::alias_text(value, on));
      },
      py::arg("s"), "The text with every canonical tool name, as a whole word, replaced by its alias.");
  m.def(
      "_canon_tool",
      [on](py::object name) -> py::object {
        // A name that is not a string is handed back unchanged instead of raising, unlike in
        // _alias_text.
        if (!on || !PyUnicode_Check(name.ptr())) return name;
        if (auto canonical = s::canonical_of(cp::utf8(name))) return text(*canonical);
        return name;
      },
      py::arg("name"), "The canonical name of a tool-call name the model sent.");
  m.def(
      "_alias_schema",
      [on](py::handle obj) { return cp::to_python(s::alias_schema(cp::from_python(obj), on)); }, py::arg("obj"),
      "A new copy of a schema (or any piece of one) in the model's tool names.");
}

void define_key_argument(py::module_& m) {
  cp::set_module_values(m, s::key_arg_values());
  // A value the bridge cannot carry goes in as its host str() text when it
  // is not falsy.
  cp::def_typed_fn<cp::host_arg>(m, "_key_arg", &s::key_arg_of<cp::HostTree>,
                                 "The one argument that names a tool call, at most 50 characters.",
                                 py::arg("tool_input"));
}

void define_model_tables(py::module_& m) {
  // The proxy row's address is read now.
  const s::ModelTables tables = s::model_tables(s::proxy_url());
  // The same tables feed the module values and, by copy, the key_env_for function, so the two
  // agree even if the environment changes later.
  cp::set_module_values(m, s::model_values(tables));
  m.def(
      "key_env_for", [tables](const std::string& model) { return s::key_env_for(tables, model); }, py::arg("model"),
      "The environment variable that holds the key a model alias needs.");
  m.def(
      "_anthropic_tools_to_openai", [](const py::object& tools) { return s::openai_tools<cp::HostTree>(tools); },
      py::arg("tools"), "The tool list in the OpenAI function-tool form.");
}

void define_description_gate(py::module_& m) {
  const bool enabled = s::tool_philosophy_enabled();
  cp::set_module_values(m, s::gate_values(enabled));
  m.def(
      "_apply_tool_philosophy_gate",
      [enabled](py::object tools) {
        // The gate edits the list it was given, and the same object is returned, so a caller
        // holding the list sees the cut descriptions too.
        s::apply_gate<cp::HostTree>(tools, enabled);
        return tools;
      },
      py::arg("tools"), "Cuts the listed directive fragments from the tools' descriptions, in place.");
}

void bind_chat_tool_list(py::module_& m) { m.attr("CHAT_TOOLS") = gated(m, s::chat_tools()); }

void bind_memory_tool_list(py::module_& m) {
  // remember's type enum: a list copy of memory.TYPES, read once here.
  core::Json types = core::Json::array();
  // The types are copied into the schema here, so memory must already be on the module, and a
  // later change to TYPES does not reach MEMORY_TOOLS.
  for (py::handle type : m.attr("memory").attr("TYPES")) types.push_back(cp::from_python(type));
  m.attr("MEMORY_TOOLS") = gated(m, s::memory_tools(types));
}

// This list is bound without passing through the gate, as ESCALATE_TOOLS is below.
void bind_edit_tool_list(py::module_& m) { m.attr("EDIT_TOOLS") = cp::to_python(s::edit_tools()); }

void bind_exec_tool_lists(py::module_& m) {
  py::object exec = gated(m, s::exec_tools());
  m.attr("EXEC_TOOLS") = exec;
  // The shell tool is picked from the gated list, so its description has already been through the
  // gate.
  m.attr("SHELL_ONLY_TOOLS") = s::tools_named<cp::HostTree>(exec, "shell");
  m.attr("ESCALATE_TOOLS") = cp::to_python(s::escalate_tools());
}

void define_call_arguments(py::module_& m) {
  cp::set_module_patterns(m, s::argument_patterns());
  py::dict res;
  // Both patterns are read back from the module, so they must have been set before this. The table
  // is keyed by the sign between a parameter's name and its value.
  res["="] = m.attr("_KWARG_RE");
  res[":"] = m.attr("_KWARG_RE_COLON");
  m.attr("_KWARG_RES") = res;
  // The iterator type is registered before the function that returns one.
  cp::define_iterator_type<s::LazyArgBinder>(m, "_ArgBindings");
  m.def("_bind_args", &bind_args, py::arg("arg_text"), py::arg("params"), py::arg("language") = py::none(),
        "Lazy (parameter, argument text) pairs of a call site's arguments against a parameter list.");
}

void bind_markdown(py::module_& m) {
  cp::set_module_patterns(m, s::markdown_patterns());
  // The markdown package is taken from the module once and kept by the lambda, so it must be there
  // before this runs.
  py::object markdown = m.attr("markdown");
  cp::def_typed_fn<cp::opt_str_arg>(m, "md_to_html", [markdown](const std::optional<std::string>& text) {
    // The GIL is released for the C++ passes before and after the conversion, but not for the
    // conversion itself, which runs Python code. A text of None is converted as an empty one.
    const std::string prepared = cp::nogil([&] { return s::prepare_markdown(text.value_or("")); });
    const std::string html = convert_markdown(markdown, prepared);
    // The attribute pass works on the finished HTML, because links written in Markdown become tags
    // with attributes only during the conversion.
    return cp::nogil([&] { return s::drop_unsafe_attributes(html); });
  }, "HTML of the model's Markdown, with the blank lines block openers need and no script.", py::arg("text"));
  cp::def_typed_fn<cp::str_arg>(m, "_defuse_anchors", &s::defuse_anchors,
                                "Links to web addresses open apart with no opener; every other link becomes its text.",
                                py::arg("html"));
  cp::def_typed_fn<cp::str_arg>(m, "_repair_unbalanced", &s::repair_unbalanced,
                                "The pattern with its unpaired brackets escaped.", py::arg("pat"));
}

}  // namespace colloquy::bind
