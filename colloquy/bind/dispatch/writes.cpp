// Shims of the four write tools and the syntax gate: the write preamble (the
// edit root, the map before the write, the session's snapshot stack), then
// the transaction of colloquy/dispatch/write_transaction.h over HostWrite.
#include <string>

#include "colloquy/bind/dispatch/write_host.h"
#include "colloquy/dispatch/write_transaction.h"
#include "colloquy/dispatch/writes.h"

namespace colloquy::bind::dispatcher {

namespace {

py::object syntax_gate(const py::module_& m, const py::object& session, const py::object& index,
                       const py::object& root, const py::object& snapshots, const py::object& syntax,
                       const py::object& target, const py::object& tool_input, const py::object& before) {
  // The gate is called here without a write before it, so the host is built from the arguments,
  // and preset hands it the target and syntax before the gate runs.
  const Call c{m, index, py::none(), tool_input, session};
  HostWrite host(c, root, before, snapshots);
  host.preset(target, syntax);
  // None has to stay an absent verdict; passed through shown_text it would become a text and read
  // as a finding.
  const std::optional<std::string> verdict =
      syntax.is_none() ? std::nullopt : std::optional<std::string>(cp::shown_text(syntax));
  const std::optional<core::Json> receipt = d::syntax_gate(host, verdict, cp::shown_text(target));
  return receipt ? cp::to_python(*receipt) : py::none();
}

}  // namespace

// Root, map and snapshot stack are all fetched before the tool runs, because HostWrite needs the
// three from its construction on.
py::object write_tool(const Call& c) {
  py::object root = cp::get_item(field(c.session, "edit_config"), "root");
  // This holds the map object that the index has now, so it is still at hand for comparison if the
  // tool puts another map on the index.
  py::object before = c.index.attr("enriched");
  py::object snapshots = field(c.session, "edit_snapshots");
  // The new list is stored on the session as well as given to the host. Both then refer to one
  // list, and a rollback in a later call finds the snapshots pushed in this one.
  if (snapshots.is_none()) {
    snapshots = py::list();
    c.session.attr("edit_snapshots") = snapshots;
  }
  HostWrite host(c, root, before, snapshots);
  const std::string tool = cp::utf8(c.name);
  if (tool == "edit_lines") return host.result_of(d::edit_lines(host));
  if (tool == "delete_file") return host.result_of(d::delete_file(host));
  if (tool == "create_file") return host.result_of(d::create_file(host));
  // Every name other than the three above ends here, so the caller must pass none but the four
  // write tools.
  return host.result_of(d::rollback_edit(host));
}

}  // namespace colloquy::bind::dispatcher

namespace colloquy::bind {

void define_writes(py::module_& m) {
  m.attr("REVERT_THRASH_CAP") = colloquy::dispatch::REVERT_THRASH_CAP;
  // The hosts' page-building files; the hosts lie outside this system.
  m.attr("HOST_PAGE_FILES") = py::tuple();
  // The lambda holds its own reference to the module, since the parameter m is gone once
  // define_writes has returned.
  m.def(
      "_syntax_gate",
      [m](const py::object& session, const py::object& index, const py::object& root, const py::object& snapshots,
          const py::object& syntax, const py::object& target, const py::object& tool_input, const py::object& before) {
        return dispatcher::syntax_gate(m, session, index, root, snapshots, syntax, target, tool_input, before);
      },
      py::arg("session"), py::arg("index"), py::arg("root"), py::arg("snapshots"), py::arg("syntax"),
      py::arg("target"), py::arg("tool_input"), py::arg("before"),
      "None when the write's verdict passes; else undoes the write, restores the index, records the revert and "
      "returns the RevertReceipt.");
  // Must follow the definition above, because it reads _syntax_gate back from the module.
  dispatcher::remember_own_functions(m);
}

}  // namespace colloquy::bind
