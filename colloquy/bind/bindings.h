// The agent module's binding: the load-time setup and, one file per folder of
// the core, the shims it defines.
#pragma once
#include <pybind11/pybind11.h>

namespace colloquy::bind {

namespace py = pybind11;

// setup.cpp: fills a new module in the fixed load order.
void run_setup(py::module_& m);

// settings.cpp: tool-name aliasing, the key argument, provider shapes, the
// description gate, the tool lists and the text functions.
void define_tool_aliasing(py::module_& m, bool on);  // TOOL_ALIASES .. _alias_schema
void define_key_argument(py::module_& m);            // _KEY_ARG_FIELDS, _key_arg
void define_provider_shapes(py::module_& m);         // _anthropic_tools_to_openai
void define_description_gate(py::module_& m, bool enabled);  // _TOOL_PHILOSOPHY_STRIPS, the gate
// The tool lists, each bound under its name at its step.
void bind_chat_tool_list(py::module_& m);
void bind_memory_tool_list(py::module_& m);
void bind_edit_tool_list(py::module_& m);
void bind_exec_tool_lists(py::module_& m);  // EXEC_TOOLS, SHELL_ONLY_TOOLS, ESCALATE_TOOLS
void bind_call_arguments(py::module_& m);  // the named-argument patterns
void bind_arg_binder(py::module_& m);      // _bind_args
void bind_markdown(py::module_& m);        // Markdown, link defusing, regex repair

// index.cpp: the class CodeIndex.
void define_code_index(py::module_& m);

// tools.cpp: the local and restricted shells, their tables and the shell
// command classification.
void define_shell_limits(py::module_& m);  // SHELL_DEFAULT_TIMEOUT_S
void define_shells(py::module_& m);        // POSIX_SHELL, the shells, the classification

}  // namespace colloquy::bind
