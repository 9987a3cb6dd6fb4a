// The agent module's setup, in its fixed load order: one function per step,
// each relying on everything bound before it. Steps that later parts of the
// agent fill are listed with what they will hold; an empty step does nothing.
#include <array>

#include "colloquy/bind/bindings.h"
#include "colloquy/dispatch/reference.h"
#include "colloquy/dispatch/results.h"
#include "colloquy/index/directory.h"
#include "colloquy/index/grep.h"
#include "colloquy/index/listings.h"
#include "colloquy/index/source.h"
#include "colloquy/settings/env.h"
#include "colloquy/settings/models.h"
#include "colloquy/settings/module_values.h"
#include "colloquy/tools/shell.h"
#include "core/py/bridge.h"
#include "core/py/module_values.h"

namespace colloquy::bind {

namespace {

namespace s = colloquy::settings;

// Outside converters: Markdown to HTML and the TOON encoder.
void bind_converters(py::module_& m) {
  m.attr("markdown") = py::module_::import("markdown");
  m.attr("toon") = py::module_::import("toon");
}

// The refiner's names, kept as the objects found at load.
void bind_refiner_names(py::module_& m) {
  static constexpr std::array<const char*, 9> kNames{
      "build_nodes", "load_call_edges", "build_skims", "_split_top_level_args", "dir_node_id",
      "PATH_SPLIT_RE", "ENRICHMENT_FIELDS", "SKIM_MAX_STEPS", "parse"};
  py::module_ refiner = py::module_::import("refiner");
  for (const char* name : kNames) m.attr(name) = refiner.attr(name);
}

// Modules whose functions are looked up at each call, and the big-stack
// decorator.
void bind_modules(py::module_& m) {
  static constexpr std::array<const char*, 7> kModules{"tracer", "cipher", "terrain2", "editor",
                                                       "languages", "pinmark", "memory"};
  for (const char* name : kModules) m.attr(name) = py::module_::import(name);
  m.attr("on_deep_call") = py::module_::import("deepcall").attr("on_deep_call");
}

// Limits and fixed values of the index, dispatcher, shells and session.
void bind_limits(py::module_& m) {
  m.attr("CLAUDE_MAX_TOKENS") = s::CLAUDE_MAX_TOKENS;
  m.attr("LIST_FILES_MAX") = colloquy::index::LIST_FILES_MAX;
  m.attr("GREP_MAX_MATCHES") = colloquy::index::GREP_MAX_MATCHES;
  m.attr("GREP_TIME_LIMIT_S") = colloquy::index::GREP_TIME_LIMIT_S;
  m.attr("ANTHROPIC_EFFORT") = s::anthropic_effort();
  m.attr("EXTERNAL_CALLS_MAX") = colloquy::index::EXTERNAL_CALLS_MAX;
  m.attr("RAW_READ_MAX_CHARS") = colloquy::index::RAW_READ_MAX_CHARS;
  m.attr("TOOL_RESULT_MAX_CHARS") = colloquy::dispatch::TOOL_RESULT_MAX_CHARS;
  m.attr("SHELL_DEFAULT_TIMEOUT_S") = colloquy::tools::SHELL_DEFAULT_TIMEOUT_S;
  define_compaction_limits(m);
  define_resume_limits(m);
}

// The note on unresolved calls, in the model's tool names.
void bind_unresolved_note(py::module_& m) {
  m.attr("_UNRESOLVED_NOTE") = m.attr("_alias_text")(colloquy::index::kUnresolvedNote);
}

// The dispatcher, tool support and receipts.
void bind_dispatcher(py::module_& m) {
  define_result_formatting(m);
  define_tool_support(m);
  define_dispatcher(m);
  define_writes(m);
  define_commit_recheck_cap(m);
  define_receipt_texts(m, m.attr("TOOL_ALIASES_ON").cast<bool>());
}

// Map upkeep; the reindex entry runs on a big stack.
void bind_map_upkeep(py::module_& m) {
  define_map_upkeep(m);
  m.attr("_incremental_analyze") = m.attr("on_deep_call")(m.attr("_incremental_analyze"));
}

// Recorded runs and the reference topics.
void bind_recorded_runs(py::module_& m) {
  define_recorded_runs(m);
  m.attr("REFERENCE_TOPICS") = core::py::to_python(colloquy::dispatch::reference_topic_map());
}

// The session's prompt addenda.
void bind_session_addenda(py::module_& m) {
  define_session_addenda(m);
  m.attr("PACE_ENABLED") = s::pace_enabled();
  define_pace_addendum(m);
}

// The orientation questions.
void bind_orientation_questions(py::module_& m) { core::py::set_module_values(m, s::kickoff_values()); }

using Step = void (*)(py::module_&);

// The steps that only bind one part's names call that part's definition.
constexpr std::array<Step, 24> kSteps{
    bind_converters,
    bind_refiner_names,
    bind_modules,
    define_tool_aliasing,   // tool-name aliasing
    bind_limits,
    define_key_argument,    // the provider schema's key argument
    define_model_tables,    // the model tables and provider shapes
    define_call_arguments,  // call-argument binding
    bind_markdown,          // Markdown to HTML, link defusing and regex repair
    bind_unresolved_note,
    define_code_index,      // the code index
    define_description_gate,  // the tool-description gate
    bind_chat_tool_list,    // the reading tools
    bind_memory_tool_list,  // the memory tools
    bind_edit_tool_list,    // the edit tools
    define_shells,          // the shells and the POSIX-shell probe
    bind_exec_tool_lists,   // the execution and escalation tools
    bind_dispatcher,
    bind_map_upkeep,
    bind_recorded_runs,
    define_prompt_texts,    // the system prompt texts
    bind_session_addenda,
    define_chat_session,    // the chat session
    bind_orientation_questions,
};

}  // namespace

void run_setup(py::module_& m) {
  for (Step step : kSteps) step(m);
}

}  // namespace colloquy::bind
