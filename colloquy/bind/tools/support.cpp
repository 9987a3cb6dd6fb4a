// Shims of the agent tool support: write and shell narration, live activity, the
// progress field and the bottom-up edit ordering. The session is reached by
// attribute, so a ChatSession and a plain namespace both work.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/bind/index/code_index.h"
#include "colloquy/bind/tools/activity_prefetch.h"
#include "colloquy/index/resolve.h"
#include "colloquy/tools/activity.h"
#include "colloquy/tools/edit_order.h"
#include "colloquy/tools/module_values.h"
#include "colloquy/tools/narration.h"
#include "colloquy/tools/progress.h"
#include "core/py/host_tree.h"
#include "core/py/module_values.h"
#include "core/py/shown_args.h"
#include "core/py/tolerant.h"
#include "core/py/typed_functions.h"
#include "core/text.h"

namespace colloquy::bind {

namespace {

namespace ct = colloquy::tools;
namespace cp = core::py;
namespace bix = colloquy::bind::index;

// Hands one bubble to the session; whatever the callback raises is dropped.
void record_narration(py::handle session, const std::optional<std::string>& bubble) {
  if (bubble) cp::none_on_error([&] { return session.attr("_record_narration")(cp::str_of(*bubble)); });
}

// --- narration ---------------------------------------------------------------

void narrate_write_diff(const py::object& session, const py::object& path, const py::object& before_text,
                        const py::object& after_text) {
  if (session.is_none()) return;
  // The arguments are checked from the last one back.
  const std::optional<std::string> after = cp::opt_str_arg(after_text, "text");
  const std::optional<std::string> before = cp::opt_str_arg(before_text, "text");
  record_narration(session, ct::write_diff_bubble(cp::name_arg(path, "path"), before, after));
}

void narrate_shell(const py::object& session, const py::object& command, const py::object& result) {
  if (session.is_none() || !PyDict_Check(result.ptr())) return;
  const ct::ToolArgs fields = cp::shown_args<ct::ToolArgs>(result, ct::shell_outcome_keys());
  record_narration(session, ct::shell_bubble(cp::shown_text(command), ct::shell_outcome(fields)));
}

// --- activity ----------------------------------------------------------------

ct::ToolArgs tool_args(py::handle tool_input) {
  ct::ToolArgs args = cp::shown_args<ct::ToolArgs>(tool_input, ct::activity_arg_keys());
  // A query whose truth cannot be told raises, as its display text is made.
  if (args.get("query").present) cp::truthy(PyDict_GetItemString(tool_input.ptr(), "query"));
  return ct::activity_args(std::move(args));
}

// The prefetch of the innermost tool call on this thread, if any.
thread_local ActivityPrefetch* innermost_prefetch = nullptr;

// Whether index._resolve is the module's own method of the module's own class.
bool own_resolve(py::handle index) {
  if (Py_TYPE(index.ptr()) != reinterpret_cast<PyTypeObject*>(py::type::of<bix::PyCodeIndex>().ptr())) return false;
  PyObject* bound = PyObject_GetAttrString(index.ptr(), "_resolve");
  if (bound == nullptr) {
    PyErr_Clear();
    return false;
  }
  const py::object held = py::reinterpret_steal<py::object>(bound);
  if (!PyMethod_Check(bound) || PyMethod_GET_SELF(bound) != index.ptr()) return false;
  PyObject* fn = PyMethod_GET_FUNCTION(bound);
  return PyCFunction_Check(fn) && std::string_view(reinterpret_cast<PyCFunctionObject*>(fn)->m_ml->ml_name) == "_resolve";
}

// A value read as the record reads it without running host code.
bool plain_value(PyObject* v) {
  return v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyUnicode_CheckExact(v);
}

// The name `_resolve` reads from the record's raw text; none when reading it fails.
std::optional<std::string> index_name_of(bix::PyCodeIndex& self, const std::string& raw) {
  try {
    return bix::index_name(self, cp::str_of(raw), "name_or_id");
  } catch (const std::exception&) {
    PyErr_Clear();
    return std::nullopt;
  }
}

}  // namespace

// The resolve under way. Its thread is detached and tells its end through
// `done`, so a child forked meanwhile never meets a joinable thread: it
// neither waits for it nor takes its answer.
struct ActivityPrefetch::State {
  PyObject* index = nullptr;  // the call's own reference keeps it alive
  std::shared_ptr<colloquy::index::CodeIndex> core;
  std::string name;
  bool spans_first = false;
  pid_t owner = ::getpid();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::string> ids;
  std::exception_ptr failure;
  bool taken = false;

  void run() {
    try {
      if (spans_first) core->line_spans();
      ids = colloquy::index::resolve(*core, name);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  // Whether the answer is there to take: false in a forked child.
  bool wait() {
    if (owner != ::getpid()) return false;
    const auto until_done = [this] {
      std::unique_lock lock(mu);
      cv.wait(lock, [this] { return done; });
    };
    if (PyGILState_Check()) {
      py::gil_scoped_release unlocked;
      until_done();
    } else {
      until_done();
    }
    return true;
  }
};

ActivityPrefetch::ActivityPrefetch() : outer_(innermost_prefetch) { innermost_prefetch = this; }

ActivityPrefetch::~ActivityPrefetch() {
  if (state_) state_->wait();
  innermost_prefetch = outer_;
}

void ActivityPrefetch::start(const py::object& index, const py::object& name,
                             const py::object& tool_input, const py::object& session) {
  // Nothing of the call may fail here: what cannot be read leaves it to the record.
  try {
    begin(index, name, tool_input, session);
  } catch (const std::exception&) {
    PyErr_Clear();
  }
}

void ActivityPrefetch::begin(const py::object& index, const py::object& name,
                             const py::object& tool_input, const py::object& session) {
  if (state_ || session.is_none() || !PyDict_CheckExact(tool_input.ptr()) || !PyUnicode_CheckExact(name.ptr())) return;
  const std::string tool = cp::utf8(name);
  const auto& edits = ct::edit_tools();
  if (std::find(edits.begin(), edits.end(), tool) == edits.end()) return;
  if (!own_resolve(index)) return;
  for (std::string_view key : ct::activity_arg_keys()) {
    PyObject* v = PyDict_GetItemString(tool_input.ptr(), std::string(key).c_str());
    if (v != nullptr && !plain_value(v)) return;
  }
  std::vector<std::string> raws;
  ct::activity_event(tool, tool_args(tool_input), [&raws](const std::string& raw) {
    raws.push_back(raw);
    return std::vector<std::string>{};
  });
  if (raws.size() != 1) return;
  bix::PyCodeIndex& self = index.cast<bix::PyCodeIndex&>();
  std::optional<std::string> wanted = index_name_of(self, raws.front());
  if (!wanted || !self.core) return;
  auto state = std::make_shared<State>();
  state->index = index.ptr();
  state->core = self.core;
  state->name = std::move(*wanted);
  // A line edit locates its line on this index while it writes: the line
  // table is made here first, so the write finds it made.
  state->spans_first = tool == "edit_lines";
  try {
    std::thread([state] { state->run(); }).detach();
  } catch (const std::system_error&) {
    return;  // no thread to be had: the record resolves as it always did
  }
  state_ = std::move(state);
}

namespace {

// The prefetched ids of `raw` on `index`, when the record may take them.
std::optional<std::vector<std::string>> prefetched_targets(py::handle index, const std::string& raw) {
  ActivityPrefetch* prefetch = innermost_prefetch;
  ActivityPrefetch::State* s = prefetch ? prefetch->state() : nullptr;
  if (s == nullptr || s->taken || index.ptr() != s->index || !own_resolve(index)) return std::nullopt;
  bix::PyCodeIndex& self = index.cast<bix::PyCodeIndex&>();
  if (self.core != s->core || index_name_of(self, raw) != s->name) return std::nullopt;
  if (!s->wait() || s->failure) return std::nullopt;
  s->taken = true;
  return std::move(s->ids);
}

ct::Resolver resolver(py::handle index) {
  return [index](const std::string& raw) {
    if (std::optional<std::vector<std::string>> ids = prefetched_targets(index, raw)) return std::move(*ids);
    return cp::name_items(index.attr("_resolve")(cp::str_of(raw)), "resolved ids");
  };
}

std::optional<ct::ActivityEvent> event_of(const py::object& index, const py::object& name,
                                          const py::object& tool_input) {
  const std::string tool = cp::str_arg(name, "name");
  return ct::activity_event(tool, tool_args(tool_input), resolver(index));
}

py::object activity_event(const py::object& index, const py::object& name, const py::object& tool_input) {
  const auto event = event_of(index, name, tool_input);
  return event ? ct::event_map<cp::HostTree>(*event, tool_input) : py::none();
}

void record_activity(py::object session, const py::object& index, const py::object& name,
                     const py::object& tool_input) {
  if (session.is_none() || !PyDict_Check(tool_input.ptr())) return;
  if (const auto event = event_of(index, name, tool_input)) ct::record_event<cp::HostTree>(session, *event, tool_input);
}

// --- edit ordering -----------------------------------------------------------------

py::object bottom_up_edit_order(const py::object& index, const py::object& root, const py::object& calls) {
  const std::vector<ct::EditCall> batch = ct::read_edit_calls<cp::HostTree>(calls, [](const py::object& args) {
    return cp::shown_args<ct::ToolArgs>(args, ct::edit_arg_keys(), ct::edit_line_keys());
  });
  std::optional<std::string> root_path;
  std::vector<std::string> known;
  if (!root.is_none()) {
    root_path = cp::fs_path_arg(root, "root");
    for (py::handle path : index.attr("imports_by_file")) known.push_back(core::text::fsencode(cp::shown_text(path)));
  }
  const ct::BatchOrder order = ct::bottom_up_edit_order(root_path, known, batch);
  return cp::to_host(std::pair(order.exec_order, ct::refusal_records(order)));
}

}  // namespace

void define_tool_support(py::module_& m) {
  using cp::def_typed_fn;
  cp::set_module_values(m, ct::support_values());
  py::dict labels;
  for (std::string_view name : ct::labelled_tools()) {
    const std::string tool(name);
    labels[cp::str_of(name)] = py::cpp_function(
        [tool](const py::object& tool_input) { return cp::str_of(ct::activity_label(tool, tool_args(tool_input))); },
        py::arg("tool_input"));
  }
  m.attr("_ACTIVITY_LABELS") = labels;
  m.def("_record_activity", &record_activity, py::arg("session"), py::arg("index"), py::arg("name"),
        py::arg("tool_input"), "Appends one tool call's event to the session's live activity (12 kept).");
  m.def("_activity_event", &activity_event, py::arg("index"), py::arg("name"), py::arg("tool_input"),
        "The activity event of one tool call without its seq, or None for a tool without a label.");
  def_typed_fn<cp::host_arg, cp::shown_items>(
      m, "_resolve_targets",
      [](const py::object& index, const std::vector<std::string>& raws) {
        return ct::resolve_targets(raws, resolver(index));
      },
      "The first 5 node ids of each raw value, each id once.", py::arg("index"), py::arg("raws"));
  def_typed_fn<cp::host_arg>(m, "_readable_id", [](const py::object& raw) {
    return ct::readable_id(cp::truthy(raw) ? cp::shown_text(raw) : std::string());
  }, "A node id as a breadcrumb for the status line.", py::arg("raw"));
  def_typed_fn<cp::host_arg>(m, "_activity_query_text", [](const py::object& query) {
    if (!cp::truthy(query)) return std::string();
    return ct::query_text(cp::shown_value<ct::ArgValue>(query, false));
  }, "A search query as display text.", py::arg("query"));

  m.def(
      "_with_progress_field",
      [m](const py::object& tools) { return ct::with_progress_field<cp::HostTree>(tools, m.attr("PROGRESS_FIELD")); },
      py::arg("tools"),
      "The tools, each offering the required `progress` argument (shallow copies; the input is unchanged).");
  m.def(
      "_note_progress",
      [](py::object session, const py::object& tool_input) { ct::note_progress<cp::HostTree>(session, tool_input); },
      py::arg("session"), py::arg("tool_input"),
      "Raises the session's progress to the call's `progress` value when it is a number from 0 to 100.");
  m.def("_narrate_write_diff", &narrate_write_diff, py::arg("session"), py::arg("path"), py::arg("before_text"),
        py::arg("after_text"), "Shows one completed write as a diff bubble in the session's narration.");
  m.def("_narrate_shell", &narrate_shell, py::arg("session"), py::arg("command"), py::arg("result"),
        "Shows one shell run as a console bubble in the session's narration.");
  m.def("_bottom_up_edit_order", &bottom_up_edit_order, py::arg("index"), py::arg("root"), py::arg("calls"),
        "The run order of one response's tool calls, line edits of one file bottom-up, and the refused ones.");
}

}  // namespace colloquy::bind
