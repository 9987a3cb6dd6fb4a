// Shims of the prompt texts, the two prompt functions and the capability
// addenda.
#include <sys/utsname.h>

#include <optional>
#include <string>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/prompts.h"
#include "core/errors.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;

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

}  // namespace

}  // namespace colloquy::bind::chat

namespace colloquy::bind {

void define_prompt_texts(py::module_& m) {
  namespace ss = colloquy::session;
  using chat::text;
  m.attr("CHAT_TIERS") = text(ss::CHAT_TIERS);
  m.attr("CHAT_NAVIGATION") = text(ss::CHAT_NAVIGATION);
  m.attr("CHAT_REFERENCE_TOPICS") = text(ss::CHAT_REFERENCE_TOPICS);
  m.attr("_CHAT_SYSTEM_PROMPT_TEMPLATE") = text(ss::CHAT_SYSTEM_PROMPT_TEMPLATE);
  m.attr("_SELECTION_NOTE") = text(ss::SELECTION_NOTE);
  m.attr("_UI_BLOCKS") = core::py::to_python(ss::ui_block_map());
  m.def("chat_system_prompt", &chat::chat_system_prompt, py::arg("ui") = py::none(),
        "The stock system prompt for one screen (None, \"graph\" or \"snippets\"), session slots left in place.");
  m.def("fill_session_slots", &chat::fill_session_slots, py::arg("prompt"), py::arg("engine_line"),
        py::arg("capabilities"), py::arg("talking"),
        "Puts one session's engine line, talking block and capability sections into a prompt.");
  m.attr("CHAT_SYSTEM_PROMPT") = m.attr("chat_system_prompt")();
}

void define_session_addenda(py::module_& m) {
  namespace ss = colloquy::session;
  namespace cp = core::py;
  using chat::text;
  m.attr("READONLY_PROMPT_ADDENDUM") = text(ss::READONLY_PROMPT_ADDENDUM);
  m.attr("EDIT_PROMPT_ADDENDUM") = text(ss::EDIT_PROMPT_ADDENDUM);
  const chat::SystemInfo sys = chat::system_info();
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

void define_pace_addendum(py::module_& m) {
  m.attr("PACE_PROMPT_ADDENDUM") = chat::text(colloquy::session::PACE_PROMPT_ADDENDUM);
}

}  // namespace colloquy::bind
