// Python bindings of the map's scope tables. The host sees its records
// move: the very DefEntry and FlowLine objects land in the map tables; the
// binding moves the caller's objects and asks the C++ core only which id a
// scope key goes to.
#include <optional>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/capi.h"
#include "core/py/dict.h"
#include "core/py/tables.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/assemble/scope_tables.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;
using core::Json;

namespace terrain2::bind {

namespace {

using core::py::for_each_item;
using core::py::get_item;
using core::py::host_value;
using core::py::name_arg;
using core::py::setdefault;
using core::py::str_of;

// The host caller's owner tables: `real_ids` any container, `owner_by_name`
// any mapping of bare name to a list of ids.
struct PyOwnerLookup final : as::OwnerLookup {
  PyOwnerLookup(py::handle real, py::handle owners) : real_ids(real), owner_by_name(owners) {}
  bool is_real(std::string_view id) const override {
    return core::py::contains(real_ids, str_of(id));
  }
  std::optional<std::string> single_owner(std::string_view bare) const override {
    py::object ids = py::reinterpret_borrow<py::object>(owner_by_name).attr("get")(str_of(bare));
    if (ids.is_none() || py::len(ids) != 1) return std::nullopt;
    return name_arg(ids[py::int_(0)], "an owner id");
  }
  py::handle real_ids, owner_by_name;
};

// One record's fragments, moving the record's own entries and lists.
py::tuple scope_fragments(py::handle r, const as::OwnerLookup& owners) {
  py::object path_obj = get_item(r, "path");
  const std::string path = name_arg(path_obj, "a record's 'path'");
  py::dict defs, flow;
  py::object scope_defs = core::py::pop(r, "_scope_defs");
  if (!scope_defs.is_none())
    for_each_item(scope_defs, [&](py::handle key, py::handle by_name) {
      const py::str id = str_of(as::scope_def_id(path, name_arg(key, "a scope key"), owners));
      py::object names = setdefault(defs, id, [] { return py::dict(); });
      for_each_item(by_name, [&](py::handle name, py::handle entries) {
        setdefault(names, name, [] { return py::list(); }).attr("extend")(entries);
      });
    });
  for (const char* key : {"_recv_scopes", "_static_fns", "_impl_types"}) core::py::pop(r, key);
  py::object scope_flow = core::py::pop(r, "_scope_flow");
  if (!scope_flow.is_none())
    for_each_item(scope_flow, [&](py::handle key, py::handle lines) { flow[path_obj + py::str("::") + key] = lines; });
  return py::make_tuple(defs, flow);
}

// The records' paths and structure trees, for the owner tables.
Json owner_view(py::handle results) {
  Json out = Json::array();
  for (py::handle r : results) {
    Json rec = Json::object();
    rec["path"] = name_arg(get_item(r, "path"), "a record's 'path'");
    if (auto s = core::py::get_any(r, "structure")) rec["structure"] = core::py::from_python(*s);
    out.push_back(std::move(rec));
  }
  return out;
}

py::tuple owner_tables_py(py::handle results) {
  const as::ScopeOwners owners = as::scope_owner_tables(owner_view(results));
  core::py::PyStrings s;
  return py::make_tuple(host_value(owners.real_ids, s), host_value(owners.owner_by_name, s));
}

py::tuple build_scope_tables_py(py::handle results) {
  py::list records = core::py::as_list(results);
  const as::ScopeOwners owners = as::scope_owner_tables(owner_view(records));
  const as::ScopeOwnersLookup lookup_owners(owners);
  py::dict defs, flow;
  for (py::handle r : records) {
    py::tuple frag = scope_fragments(r, lookup_owners);
    for_each_item(frag[0], [&](py::handle id, py::handle names) {
      PyObject* existing = PyDict_GetItem(defs.ptr(), id.ptr());
      if (!existing) {
        defs[id] = names;
        return;
      }
      // A re-homed id filled by several files: extend, never replace.
      for_each_item(names, [&](py::handle name, py::handle list) {
        if (PyObject* have = PyDict_GetItem(existing, name.ptr())) py::handle(have).attr("extend")(list);
        else core::py::set_item(existing, name, list);
      });
    });
    for_each_item(frag[1], [&](py::handle key, py::handle lines) { flow[key] = lines; });
  }
  return py::make_tuple(defs, flow);
}

auto py_scope_tables_for_file(py::handle r, py::handle real_ids, py::handle owner_by_name) {
  const PyOwnerLookup owners(real_ids, owner_by_name);
  return scope_fragments(r, owners);
}

}  // namespace

void bind_scope_tables(py::module_& m) {
  m.def("_scope_owner_tables", &owner_tables_py, py::arg("results"),
      "(real_ids, owner_by_name): every structure item's id, and bare name -> ids of the non-callable items.");
  m.def("_scope_tables_for_file", &py_scope_tables_for_file,
      py::arg("r"), py::arg("real_ids"), py::arg("owner_by_name"),
      "(defs fragment, flow fragment) of one record, keyed by scope id; removes its scope scaffolding.");
  m.def("build_scope_tables", &build_scope_tables_py, py::arg("results"),
      "(defs, flow): the map's scope tables; removes every record's scope scaffolding.");
}

}  // namespace terrain2::bind
