// Shims of the session's own files: the chat history and the per-project
// resume record.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/module_values.h"
#include "colloquy/session/resume.h"
#include "core/json.h"
#include "core/py/gc.h"
#include "core/py/json_text.h"
#include "core/py/module_values.h"

namespace colloquy::bind::chat {

namespace {

namespace cs = colloquy::session;

// Keeps two kinds of session files: the chat history shown to the user and the project's resume
// record. The enable methods store a path on the session and load what is there; record_exchange
// and _log_resume_exchange later write through those paths. Host values are turned into C++
// strings while the GIL is held, and the file work then runs without it.
py::object path_of(const py::object& v) { return py::module_::import("pathlib").attr("Path")(v); }

std::string text_of(const py::object& v, const char* what) {
  // A falsy value such as 0 gives an empty string without reaching name_arg, so just a truthy
  // value is checked for being text.
  if (v.is_none() || !cp::truthy(v)) return std::string();
  return cp::name_arg(v, what);
}

// The switch and the path are set before the file is read, so a file that yields no list still
// leaves the history on and display_log as it was.
void enable_chat_history(const py::object& self, const py::object& path) {
  set(self, "remember_chat", py::bool_(true));
  py::object file = path_of(path);
  set(self, "chat_history_path", file);
  const std::string name = cp::fs_path_arg(file, "path");
  std::optional<core::Json> list = cp::nogil([&] { return cs::read_json_list(name); });
  if (list) set(self, "display_log", cp::to_python(cs::chat_history_tail(*list)));
}

void record_exchange(const py::object& self, const py::object& user_text, const py::object& answer_html) {
  if (!cp::truthy(self.attr("remember_chat"))) return;
  // When display_log is a list, py::list refers to that same object, so the appends and the trim
  // below reach the session's field without setting it again.
  py::list log = self.attr("display_log");
  log.append(message("user", user_text));
  log.append(message("assistant", answer_html));
  const auto n = static_cast<std::size_t>(py::len(log));
  // The oldest entries are deleted in place. If the cap were 4, a log of 6 would lose the slice
  // from 0 to 2. The trim comes before the path check, so a log with no file stays bounded too.
  if (n > cs::CHAT_HISTORY_ENTRIES &&
      PyList_SetSlice(log.ptr(), 0, static_cast<Py_ssize_t>(n - cs::CHAT_HISTORY_ENTRIES), nullptr) != 0)
    throw py::error_already_set();
  py::object file = self.attr("chat_history_path");
  if (file.is_none()) return;
  const std::string name = cp::fs_path_arg(file, "chat_history_path");
  // The log is made into text before the GIL is released, since the write may not touch host
  // objects.
  const std::string json = cp::dumps_host(log, cs::session_file_layout(), cp::NonJson::as_text);
  cp::nogil([&] { cs::write_chat_history(name, json); });
}

void enable_resume(py::module_ m, const py::object& self) {
  py::object root = self.attr("index").attr("source_root");
  // Without a source root there is no project directory, and resume_dir keeps its earlier value.
  if (root.is_none()) return;
  py::object dir = path_of(m.attr("memory").attr("project_dir")(root)).attr("joinpath")("session");
  set(self, "resume_dir", dir);
  const std::string folder = cp::fs_path_arg(dir, "resume_dir");
  std::string summary;
  core::Json recent;
  cp::nogil([&] {
    summary = cs::read_resume_summary(folder);
    recent = cs::read_recent(folder);
  });
  // A value that is no text shows as the host's str() of it.
  const auto exchanges =
      cs::recent_exchanges(recent, [](const core::Json& v) { return cp::utf8(py::str(cp::to_python(v))); });
  std::optional<std::string> context = cs::resume_context(summary, exchanges);
  if (context) set(self, "_resume_context", text(*context));
}

void log_resume_exchange(const py::object& self, const py::object& question, const py::object& answer) {
  // This goes through _session_dir, not resume_dir, because that method also creates the directory
  // and gives None when it cannot.
  py::object dir = self.attr("_session_dir")();
  if (dir.is_none()) return;
  const std::string folder = cp::fs_path_arg(dir, "session directory");
  const std::string q = text_of(question, "question");
  const std::string a = text_of(answer, "answer");
  cp::nogil([&] { cs::log_resume_exchange(folder, q, a); });
}

}  // namespace

void define_resume(py::module_ m, py::object& cls) {
  define_method(cls, "enable_chat_history", &enable_chat_history, "Turns the chat history on and loads the earlier chat.",
         py::arg("path"));
  define_method(cls, "record_exchange", &record_exchange, "Adds one finished exchange to the chat history.",
         py::arg("user_text"), py::arg("answer_html"));
  cp::define_module_method(cls, "enable_resume", m, &enable_resume,
         "Points resume at the project's session directory and builds the resume context.");
  define_method(cls, "_log_resume_exchange", &log_resume_exchange, "Adds an answered turn to the resume record.",
         py::arg("question"), py::arg("answer"));
}

}  // namespace colloquy::bind::chat

namespace colloquy::bind {

void define_resume_limits(py::module_& m) { core::py::set_module_values(m, colloquy::session::resume_values()); }

}  // namespace colloquy::bind
