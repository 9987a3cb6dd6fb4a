// Shims of the prompt texts, the two prompt functions and the capability
// addenda.
#include <optional>
#include <string>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/module_values.h"
#include "colloquy/session/prompts.h"
#include "core/errors.h"
#include "core/py/module_values.h"
#include "core/py/typed_functions.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;

// Turns a screen name into its stock system prompt and sets the prompt texts, the capability
// addenda and the pace addendum on a module. None asks for the default prompt; a string has to be
// one the lookup knows, and anything else raises a ValueError that shows the value's repr. The
// define functions compute their values once, when they are called.
py::str chat_system_prompt(const py::object& ui) {
  std::optional<std::string> screen;
  if (!ui.is_none()) {
    screen = PyUnicode_Check(ui.ptr()) ? std::optional<std::string>(cp::utf8(ui)) : std::nullopt;
    // The test for an empty screen comes first, because the lookup would take an empty value as a
    // request for the default. For ui=3 screen stays empty and the message begins "unknown ui 3".
    if (!screen || !ss::chat_system_prompt(screen)) {
      const std::string shown = cp::utf8(py::repr(ui));
      throw core::ValueError("unknown ui " + shown + "; expected None or one of ['graph', 'snippets']");
    }
  }
  return text(*ss::chat_system_prompt(screen));
}

}  // namespace

}  // namespace colloquy::bind::chat

namespace colloquy::bind {

void define_prompt_texts(py::module_& m) {
  core::py::set_module_values(m, colloquy::session::prompt_values());
  m.def("chat_system_prompt", &chat::chat_system_prompt, py::arg("ui") = py::none(),
        "The stock system prompt for one screen (None, \"graph\" or \"snippets\"), session slots left in place.");
  namespace cp = core::py;
  cp::def_typed_fn<cp::str_arg, cp::str_arg, cp::str_arg, cp::str_arg>(
      m, "fill_session_slots", &colloquy::session::fill_session_slots,
      "Puts one session's engine line, talking block and capability sections into a prompt.", py::arg("prompt"),
      py::arg("engine_line"), py::arg("capabilities"), py::arg("talking"));
  // This calls the function just bound with ui left at None, so it has to come after that binding.
  m.attr("CHAT_SYSTEM_PROMPT") = m.attr("chat_system_prompt")();
}

void define_session_addenda(py::module_& m) {
  std::optional<std::string> shell;
  // An absent POSIX_SHELL and one set to None both leave shell empty. The attribute is read here
  // once, so it must be on the module before this call.
  if (py::hasattr(m, "POSIX_SHELL") && !m.attr("POSIX_SHELL").is_none())
    shell = core::py::str_arg(m.attr("POSIX_SHELL"), "POSIX_SHELL");
  core::py::set_module_values(m, colloquy::session::addenda_values(shell));
}

void define_pace_addendum(py::module_& m) {
  m.attr("PACE_PROMPT_ADDENDUM") = chat::text(colloquy::session::PACE_PROMPT_ADDENDUM);
}

}  // namespace colloquy::bind
