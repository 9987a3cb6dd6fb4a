// The agent module's binding: the load-time setup and, one file per folder of
// the core, the shims it defines.
#pragma once
#include <pybind11/pybind11.h>

namespace colloquy::bind {

namespace py = pybind11;

// setup.cpp: fills a new module in the fixed load order.
void run_setup(py::module_& m);

// settings.cpp: tool-name aliasing, the key argument, the model tables and
// provider shapes, the description gate, the tool lists and the text
// functions; the switches each step needs are read there.
void define_tool_aliasing(py::module_& m);    // TOOL_ALIASES_ON, TOOL_ALIASES .. _alias_schema
void define_key_argument(py::module_& m);     // _KEY_ARG_FIELDS, _key_arg
void define_model_tables(py::module_& m);     // *_MODELS, key_env_for, _anthropic_tools_to_openai
void define_description_gate(py::module_& m);  // TOOL_PHILOSOPHY_ENABLED, _TOOL_PHILOSOPHY_STRIPS, the gate
// The tool lists, each bound under its name at its step.
void bind_chat_tool_list(py::module_& m);
void bind_memory_tool_list(py::module_& m);
void bind_edit_tool_list(py::module_& m);
void bind_exec_tool_lists(py::module_& m);  // EXEC_TOOLS, SHELL_ONLY_TOOLS, ESCALATE_TOOLS
void define_call_arguments(py::module_& m);  // the named-argument patterns, _bind_args
void bind_markdown(py::module_& m);          // Markdown, link defusing, regex repair

// index/: the class CodeIndex.
void define_code_index(py::module_& m);

// tools/: the local and restricted shells with the shell command
// classification, and the tool support.
void define_shells(py::module_& m);        // POSIX_SHELL, the shells, the classification
// _ACTIVITY_*, _record_activity .., PROGRESS_FIELD, _note_progress .., the
// narration and _bottom_up_edit_order.
void define_tool_support(py::module_& m);

// dispatch/: tool results as text and the receipts' texts (results.cpp), the
// tool-call wrapper and the dispatcher (wrapper.cpp, frame.cpp), the session-
// state tools (state.cpp), recorded runs (execution.cpp), the write tools and
// the syntax gate (writes.cpp) over their host (write_host*.cpp).
void define_result_formatting(py::module_& m);  // TOON_EXCLUDED_TOOLS, _SOURCE_TEXT_KEYS, _safe_json, ...
void define_receipt_texts(py::module_& m, bool aliases_on);  // _line_shifts, _clip_card
void define_dispatcher(py::module_& m);  // _as_int, _trace_tool, _run_index_tool, run_index_tool
void define_recorded_runs(py::module_& m);  // _execution_facts
void define_writes(py::module_& m);      // REVERT_THRASH_CAP, HOST_PAGE_FILES, _syntax_gate
void define_commit_recheck_cap(py::module_& m);  // COMMIT_RECHECK_CAP (session/recheck.cpp)

// session/: the prompt texts and functions, the class ChatSession.
void define_prompt_texts(py::module_& m);     // the template, its blocks, chat_system_prompt
void define_session_addenda(py::module_& m);  // the capability addenda (needs POSIX_SHELL)
void define_pace_addendum(py::module_& m);    // PACE_PROMPT_ADDENDUM, after PACE_ENABLED
void define_chat_session(py::module_& m);     // the class ChatSession
void define_compaction_limits(py::module_& m);  // COMPACT_*, SUMMARY_*, USER_LOG_MAX_CHARS, _STUB_MARK, COMPACTION_PROMPT
void define_resume_limits(py::module_& m);      // RESUME_EXCHANGES, RESUME_TEXT_MAX_CHARS, RESUME_SUMMARY_MAX_CHARS

// upkeep/: the live skip set, the stat sweeps, both reindex generations
// with their entry (unwrapped), the index refresh and restore, the parse
// cache's packing and checkpoint file, the orientation cache.
void define_map_upkeep(py::module_& m);

}  // namespace colloquy::bind
