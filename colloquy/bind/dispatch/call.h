// What the dispatcher's shims share: one tool call as every branch receives
// it, the small host-value helpers, the host of the layer's flows and the
// branches the binding serves itself, one file per concern. Index, session
// and input are the caller's own objects, reached by attribute and by key as
// the host would.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "colloquy/bind/bindings.h"
#include "colloquy/dispatch/branch_host.h"
#include "colloquy/dispatch/dispatcher.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/host_tree.h"
#include "core/py/host_values.h"

namespace colloquy::dispatch {}

namespace colloquy::bind::dispatcher {

namespace cp = core::py;
namespace d = colloquy::dispatch;

inline py::str text(std::string_view v) { return cp::str_of(v); }

inline py::dict error_map(std::string_view message) {
  py::dict out;
  out["error"] = text(message);
  return out;
}

// One tool call as every branch receives it.
struct Call {
  py::module_ m;
  py::object index, name, input, session;

  // input[key]: a missing key raises the host's KeyError.
  py::object required(const char* key) const { return input[py::str(key)]; }
  // input.get(key, fallback), as the host reads an optional key.
  py::object optional(const char* key, py::object fallback = py::none()) const {
    return input.attr("get")(py::str(key), fallback);
  }
  py::object query(const char* method, py::args args) const { return index.attr(method)(*args); }
};

// A session field read defensively: none without a session or the field.
inline py::object field(const py::object& session, const char* name) {
  if (session.is_none()) return py::none();
  return py::getattr(session, name, py::none());
}

// A result map that holds "error".
inline bool has_error(py::handle result) {
  return PyDict_Check(result.ptr()) && PyDict_Contains(result.ptr(), py::str("error").ptr()) == 1;
}

// "<Class>: <message>" of the host's error in flight.
inline std::string exception_text(py::error_already_set& e) {
  return cp::error_type_name(e) + ": " + cp::shown_text(e.value());
}

using cp::ordinary_error;

// --- the branches ---
// branches.cpp: the host of the layer's branches for one call;
std::unique_ptr<d::BranchHost<cp::HostTree>> branch_host(const Call& c);
// the call through the layer's dispatcher on the call's host;
// served(branch) answers the branches below.
py::object dispatch_call(const Call& c, const std::function<py::object(d::Branch)>& served);
// state.cpp: memory and read_source.
py::object memory_tool(const Call& c);
py::object read_source(const Call& c);
// writes.cpp: the four write tools.
py::object write_tool(const Call& c);

// frame.cpp: the dispatcher.
py::object run_dispatch(py::module_ m, const py::object& index, const py::object& name, const py::object& tool_input,
                        const py::object& session);
// wrapper.cpp: the wrapper's coercion of numbers sent as text.
py::object as_int(const py::object& v);
void coerce(const py::object& tool_input);
// branches.cpp: the tool-call wrapper.
void trace_tool(const py::object& name, const py::object& tool_input, const py::object& result,
                const py::object& session);
py::object run_index_tool(py::module_ m, const py::object& index, const py::object& name, const py::object& tool_input,
                          const py::object& session);

}  // namespace colloquy::bind::dispatcher
