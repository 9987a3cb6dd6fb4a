// Shims of the agent tool support: write and shell narration, live activity, the
// progress field and the bottom-up edit ordering. The session is reached by
// attribute, so a ChatSession and a plain namespace both work.
#include <optional>
#include <string>
#include <vector>

#include "colloquy/bind/bindings.h"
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

// Hands one bubble to the session; whatever the callback raises is dropped.
void record_narration(py::handle session, const std::optional<std::string>& bubble) {
  // The text is converted inside the guarded lambda too, so a failed conversion is dropped like an
  // error of the callback. An empty optional means there is nothing to show, and the session is
  // not touched.
  if (bubble) cp::none_on_error([&] { return session.attr("_record_narration")(cp::str_of(*bubble)); });
}

// --- narration ---------------------------------------------------------------

void narrate_write_diff(const py::object& session, const py::object& path, const py::object& before_text,
                        const py::object& after_text) {
  // Without a session the arguments are not checked at all, so a wrong type raises only when there
  // is somewhere to show the bubble.
  if (session.is_none()) return;
  // The arguments are checked from the last one back.
  const std::optional<std::string> after = cp::opt_str_arg(after_text, "text");
  const std::optional<std::string> before = cp::opt_str_arg(before_text, "text");
  // The path is converted last. These argument errors reach the caller, because only the session's
  // callback runs under record_narration's guard.
  record_narration(session, ct::write_diff_bubble(cp::name_arg(path, "path"), before, after));
}

void narrate_shell(const py::object& session, const py::object& command, const py::object& result) {
  // A result that is not a dict has no outcome fields to read, so it yields no bubble and no
  // error.
  if (session.is_none() || !PyDict_Check(result.ptr())) return;
  const ct::ToolArgs fields = cp::shown_args<ct::ToolArgs>(result, ct::shell_outcome_keys());
  record_narration(session, ct::shell_bubble(cp::shown_text(command), ct::shell_outcome(fields)));
}

// --- activity ----------------------------------------------------------------

ct::ToolArgs tool_args(py::handle tool_input) {
  // Picks out just the keys the activity code asks for. The truth test that follows is made for
  // the exception it may raise, and its answer is dropped; the dict lookup there gives a borrowed
  // reference, valid while tool_input holds the value.
  ct::ToolArgs args = cp::shown_args<ct::ToolArgs>(tool_input, ct::activity_arg_keys());
  // A query whose truth cannot be told raises, as its display text is made.
  if (args.get("query").present) cp::truthy(PyDict_GetItemString(tool_input.ptr(), "query"));
  return ct::activity_args(std::move(args));
}

// The closure keeps a bare handle and no reference, so it must not outlive the caller's `index`.
// Its users here pass it straight into one call while they hold the object. Each lookup goes
// through the host's `_resolve`, so a replaced method is used.
ct::Resolver resolver(py::handle index) {
  return [index](const std::string& raw) {
    return cp::name_items(index.attr("_resolve")(cp::str_of(raw)), "resolved ids");
  };
}

std::optional<ct::ActivityEvent> event_of(const py::object& index, const py::object& name,
                                          const py::object& tool_input) {
  // The name is checked before anything of the input is read. An empty result means the tool has
  // no label, and both callers then produce no event.
  const std::string tool = cp::str_arg(name, "name");
  return ct::activity_event(tool, tool_args(tool_input), resolver(index));
}

py::object activity_event(const py::object& index, const py::object& name, const py::object& tool_input) {
  const auto event = event_of(index, name, tool_input);
  return event ? ct::event_map<cp::HostTree>(*event, tool_input) : py::none();
}

void record_activity(py::object session, const py::object& index, const py::object& name,
                     const py::object& tool_input) {
  // Tested before the tool name is, so a call without a session or without a dict input records
  // nothing and raises nothing. Past this point errors do propagate, unlike those of the narration
  // callback.
  if (session.is_none() || !PyDict_Check(tool_input.ptr())) return;
  if (const auto event = event_of(index, name, tool_input)) ct::record_event<cp::HostTree>(session, *event, tool_input);
}

// --- edit ordering -----------------------------------------------------------------

py::object bottom_up_edit_order(const py::object& index, const py::object& root, const py::object& calls) {
  const std::vector<ct::EditCall> batch = ct::read_edit_calls<cp::HostTree>(calls, [](const py::object& args) {
    return cp::shown_args<ct::ToolArgs>(args, ct::edit_arg_keys(), ct::edit_line_keys());
  });
  // Without a root both stay empty and the index is not asked for its files.
  std::optional<std::string> root_path;
  std::vector<std::string> known;
  if (!root.is_none()) {
    root_path = cp::fs_path_arg(root, "root");
    // Iterating the mapping gives its keys, the indexed paths, which are turned into file-system
    // bytes to match the form of root_path.
    for (py::handle path : index.attr("imports_by_file")) known.push_back(core::text::fsencode(cp::shown_text(path)));
  }
  const ct::BatchOrder order = ct::bottom_up_edit_order(root_path, known, batch);
  return cp::to_host(std::pair(order.exec_order, ct::refusal_records(order)));
}

}  // namespace

// Binds the support functions. Most are plain shims, but the label table is built here from the
// core's list of labelled tools, one Python callable per tool.
void define_tool_support(py::module_& m) {
  using cp::def_typed_fn;
  cp::set_module_values(m, ct::support_values());
  py::dict labels;
  for (std::string_view name : ct::labelled_tools()) {
    // Each callable owns a copy of its tool name, since it lives on in the module after this loop
    // and its string_view are gone. The caller therefore passes just the tool input.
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
    // A falsy id such as None gives an empty breadcrumb; without the test, None would be handed to
    // shown_text as if it were an id.
    return ct::readable_id(cp::truthy(raw) ? cp::shown_text(raw) : std::string());
  }, "A node id as a breadcrumb for the status line.", py::arg("raw"));
  def_typed_fn<cp::host_arg>(m, "_activity_query_text", [](const py::object& query) {
    // A falsy query, such as None or an empty list, is empty text and skips the conversion.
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
