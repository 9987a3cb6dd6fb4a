// Shims of the agent tool support: write and shell narration, live activity, the
// progress field and the bottom-up edit ordering. The session is reached by
// attribute, so a ChatSession and a plain namespace both work.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/bindings.h"
#include "colloquy/tools/activity.h"
#include "colloquy/tools/edit_order.h"
#include "colloquy/tools/narration.h"
#include "colloquy/tools/progress.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/host_values.h"
#include "core/py/shown_args.h"
#include "core/text.h"

namespace colloquy::bind {

namespace {

namespace ct = colloquy::tools;
namespace cp = core::py;

py::str text(std::string_view v) { return cp::str_of(v); }

// Hands one bubble to the session; whatever the callback raises is dropped.
void record_narration(py::handle session, const std::string& bubble) {
  try {
    session.attr("_record_narration")(text(bubble));
  } catch (py::error_already_set& e) {
    if (!cp::ordinary_error(e)) throw;
  }
}

// --- narration ---------------------------------------------------------------

void narrate_write_diff(const py::object& session, const py::object& path, const py::object& before_text,
                        const py::object& after_text) {
  if (session.is_none()) return;
  const auto opt_text = [](const py::object& v) {
    return v.is_none() ? std::nullopt : std::optional<std::string>(cp::str_arg(v, "text"));
  };
  const auto bubble = ct::write_diff_bubble(cp::name_arg(path, "path"), opt_text(before_text), opt_text(after_text));
  if (bubble) record_narration(session, *bubble);
}

void narrate_shell(const py::object& session, const py::object& command, const py::object& result) {
  if (session.is_none() || !PyDict_Check(result.ptr())) return;
  const ct::ToolArgs fields = cp::shown_args<ct::ToolArgs>(result, ct::shell_outcome_keys());
  const auto bubble = ct::shell_bubble(cp::shown_text(command), ct::shell_outcome(fields));
  if (bubble) record_narration(session, *bubble);
}

// --- activity ----------------------------------------------------------------

std::string query_text(py::handle query) {
  if (!cp::truthy(query)) return std::string();
  if (!PyList_Check(query.ptr())) return cp::shown_text(query);
  std::string out;
  for (std::size_t i = 0; i < py::len(query); ++i) {
    if (i) out.append(", ");
    out.append(cp::shown_text(py::reinterpret_borrow<py::list>(query)[i]));
  }
  return out;
}

ct::ToolArgs tool_args(py::handle tool_input) {
  ct::ToolArgs args = cp::shown_args<ct::ToolArgs>(tool_input, ct::activity_arg_keys());
  if (ct::ArgValue query = args.get("query"); query.present) {
    query.text = query_text(PyDict_GetItemString(tool_input.ptr(), "query"));
    args.set("query", std::move(query));
  }
  return args;
}

ct::Resolver resolver(py::handle index) {
  return [index](const std::string& raw) {
    return cp::name_items(index.attr("_resolve")(text(raw)), "resolved ids");
  };
}

py::list id_list(const std::vector<std::string>& ids) {
  py::list out;
  for (const std::string& id : ids) out.append(text(id));
  return out;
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

py::list resolve_targets(const py::object& index, const py::object& raws) {
  std::vector<std::string> texts;
  for (py::handle raw : raws) texts.push_back(cp::shown_text(raw));
  return id_list(ct::resolve_targets(texts, resolver(index)));
}

py::str readable_id(const py::object& raw) {
  return text(ct::readable_id(cp::truthy(raw) ? cp::shown_text(raw) : std::string()));
}

// --- progress ------------------------------------------------------------------

// A number of the host as a real: an int of 64 bits or a float (no bool).
std::optional<double> real_of(PyObject* v) {
  if (PyBool_Check(v)) return std::nullopt;
  if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
  if (!PyLong_Check(v)) return std::nullopt;
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (overflow != 0) return std::nullopt;
  return static_cast<double>(n);
}

void note_progress(py::object session, const py::object& tool_input) {
  if (session.is_none() || !PyDict_Check(tool_input.ptr())) return;
  PyObject* raw = PyDict_GetItemString(tool_input.ptr(), "progress");
  const std::optional<double> value = raw ? real_of(raw) : std::nullopt;
  const std::optional<std::int64_t> now = value ? ct::reported_progress(*value) : std::nullopt;
  if (now) ct::raise_progress<cp::HostTree>(session, *now);
}

// --- edit ordering -----------------------------------------------------------------

ct::EditCall edit_call(py::handle call) {
  const bool pair = (PyTuple_Check(call.ptr()) || PyList_Check(call.ptr())) && PySequence_Size(call.ptr()) == 2;
  if (!pair) return ct::read_edit_call(false, false, nullptr);
  py::object seq = py::reinterpret_borrow<py::object>(call);
  py::object name = seq[py::int_(0)], args = seq[py::int_(1)];
  if (!PyDict_Check(args.ptr())) return ct::read_edit_call(true, cp::is_text(name, "edit_lines"), nullptr);
  const ct::ToolArgs read = cp::shown_args<ct::ToolArgs>(args, ct::edit_arg_keys(), ct::edit_line_keys());
  return ct::read_edit_call(true, cp::is_text(name, "edit_lines"), &read);
}

py::tuple bottom_up_edit_order(const py::object& index, const py::object& root, const py::object& calls) {
  std::vector<ct::EditCall> batch;
  for (py::handle call : calls) batch.push_back(edit_call(call));
  std::optional<std::string> root_path;
  std::vector<std::string> known;
  if (!root.is_none()) {
    root_path = cp::fs_path_arg(root, "root");
    for (py::handle path : index.attr("imports_by_file")) known.push_back(core::text::fsencode(cp::shown_text(path)));
  }
  const ct::BatchOrder order = ct::bottom_up_edit_order(root_path, known, batch);
  py::list exec_order;
  for (std::size_t i : order.exec_order) exec_order.append(i);
  py::dict errors;
  for (const auto& [i, message] : order.errors) {
    py::dict error;
    error["error"] = text(core::text::fsdecode(message));
    errors[py::int_(i)] = error;
  }
  return py::make_tuple(exec_order, errors);
}

}  // namespace

void define_tool_support(py::module_& m) {
  m.def("_narrate_write_diff", &narrate_write_diff, py::arg("session"), py::arg("path"), py::arg("before_text"),
        py::arg("after_text"), "Shows one completed write as a diff bubble in the session's narration.");
  m.def("_narrate_shell", &narrate_shell, py::arg("session"), py::arg("command"), py::arg("result"),
        "Shows one shell run as a console bubble in the session's narration.");
}

void define_activity(py::module_& m) {
  m.attr("_ACTIVITY_READ_TOOLS") = cp::to_python(ct::read_tool_map());
  m.attr("_ACTIVITY_EDIT_TOOLS") = cp::to_python(ct::edit_tool_set());
  py::dict labels;
  for (std::string_view name : ct::labelled_tools()) {
    const std::string tool(name);
    labels[text(name)] = py::cpp_function(
        [tool](const py::object& tool_input) { return text(ct::activity_label(tool, tool_args(tool_input))); },
        py::arg("tool_input"));
  }
  m.attr("_ACTIVITY_LABELS") = labels;
  m.def("_record_activity", &record_activity, py::arg("session"), py::arg("index"), py::arg("name"),
        py::arg("tool_input"), "Appends one tool call's event to the session's live activity (12 kept).");
  m.def("_activity_event", &activity_event, py::arg("index"), py::arg("name"), py::arg("tool_input"),
        "The activity event of one tool call without its seq, or None for a tool without a label.");
  m.def("_resolve_targets", &resolve_targets, py::arg("index"), py::arg("raws"),
        "The first 5 node ids of each raw value, each id once.");
  m.def("_readable_id", &readable_id, py::arg("raw"), "A node id as a breadcrumb for the status line.");
  m.def("_activity_query_text", [](const py::object& query) { return text(query_text(query)); }, py::arg("query"),
        "A search query as display text.");
}

void define_progress_field(py::module_& m) {
  m.attr("PROGRESS_FIELD") = cp::to_python(ct::progress_field());
  m.def(
      "_with_progress_field",
      [m](const py::object& tools) { return ct::with_progress_field<cp::HostTree>(tools, m.attr("PROGRESS_FIELD")); },
      py::arg("tools"),
      "The tools, each offering the required `progress` argument (shallow copies; the input is unchanged).");
  m.def("_note_progress", &note_progress, py::arg("session"), py::arg("tool_input"),
        "Raises the session's progress to the call's `progress` value when it is a number from 0 to 100.");
}

void define_edit_order(py::module_& m) {
  m.def("_bottom_up_edit_order", &bottom_up_edit_order, py::arg("index"), py::arg("root"), py::arg("calls"),
        "The run order of one response's tool calls, line edits of one file bottom-up, and the refused ones.");
}

}  // namespace colloquy::bind
