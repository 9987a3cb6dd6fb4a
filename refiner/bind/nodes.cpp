// The node table over the caller's map document: the items are gathered in
// C++ form beside the caller's objects, the core plans ids, order and
// containment, and the records carry the items' own values.
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/gc.h"
#include "refiner/bind/bindings.h"
#include "refiner/bind/records.h"
#include "refiner/nodes.h"

namespace refiner::bind {

namespace {

struct Gathered {
  std::vector<FileSource> files;
  std::vector<py::object> file_records;
  std::vector<py::object> paths;
  std::vector<ItemSource> items;
  std::vector<py::object> item_records;
};

void gather_items(const Keys& k, py::handle items, std::size_t file, std::ptrdiff_t parent, Gathered& g) {
  core::DepthGuard guard;
  for (py::handle h : items) {
    auto item = py::reinterpret_borrow<py::object>(h);
    require_dict(item, "a structure item");
    std::string qualified_name = text_of(need_item(item, k.qualified_name));
    need_item(item, k.name);
    need_item(item, k.start_line);
    const Kind kind = kind_of_type(need_item(item, k.type));
    const auto self = static_cast<std::ptrdiff_t>(g.items.size());
    g.items.push_back({file, parent, std::move(qualified_name), kind});
    g.item_records.push_back(item);
    gather_items(k, need_item(item, k.children), file, self, g);
  }
}

Gathered gather_files(const Keys& k, py::handle data) {
  require_dict(data, "the map document");
  Gathered g;
  PyObject* files = find_item(data, k.files);
  if (!files) return g;
  for (py::handle h : py::handle(files)) {
    auto f = py::reinterpret_borrow<py::object>(h);
    require_dict(f, "a file record");
    py::object path = need_item(f, k.path);
    if (!PyUnicode_Check(path.ptr())) throw core::TypeError("a file record's path must be a str");
    const std::size_t index = g.files.size();
    g.files.push_back({str_text(path)});
    g.file_records.push_back(f);
    g.paths.push_back(path);
    if (PyObject* structure = find_item(f, k.structure)) gather_items(k, structure, index, -1, g);
  }
  return g;
}

void fill_module_node(const Keys& k, py::dict& rec, const NodePlan& p, const Gathered& g) {
  const py::int_ zero(0);
  const py::object& f = g.file_records[p.source];
  set_item(rec, k.label, text_str(path_label(g.files[p.source].path)));
  set_item(rec, k.path, g.paths[p.source]);
  set_item(rec, k.start_line, zero);
  set_item(rec, k.symbolKind, k.Module);
  set_item(rec, k.UI_category, k.module);
  set_item(rec, k.graph_role, k.class_);
  set_item(rec, k.group, py::none());
  if (PyObject* doc = find_item(f, k.docstring)) set_item(rec, k.docstring, doc);
}

void fill_item_node(const Keys& k, py::dict& rec, const NodePlan& p, const Gathered& g) {
  const py::object& item = g.item_records[p.source];
  py::object start = need_item(item, k.start_line);
  set_item(rec, k.label, need_item(item, k.name));
  set_item(rec, k.path, g.paths[g.items[p.source].file]);
  set_item(rec, k.start_line, start);
  PyObject* end = find_item(item, k.end_line);
  set_item(rec, k.end_line, end ? py::handle(end) : py::handle(start));
  set_item(rec, k.symbolKind, need_item(item, k.type));
  set_item(rec, k.UI_category, k.of(p.kind));
  set_item(rec, k.graph_role, k.of(p.kind));
  set_item(rec, k.group, text_str(p.group));
  for (const auto& field : k.enrichment)
    if (PyObject* v = find_item(item, field)) set_item(rec, field, v);
}

}  // namespace

py::dict build_nodes(py::handle data) {
  const Keys& k = keys();
  const Gathered g = gather_files(k, data);
  const std::vector<NodePlan> plan = core::py::nogil([&] { return plan_nodes(g.files, g.items); });
  py::dict table;
  for (const NodePlan& p : plan) {
    py::str id = text_str(p.id);
    py::dict rec;
    set_item(rec, k.id, id);
    if (p.module) fill_module_node(k, rec, p, g);
    else fill_item_node(k, rec, p, g);
    set_item(table, id, rec);
  }
  return table;
}

py::object UI_category_of(py::handle type_name) {
  return py::reinterpret_borrow<py::object>(keys().of(kind_of_type(type_name)).handle());
}

py::object graph_role_of(py::handle item) {
  require_dict(item, "a structure item");
  return py::reinterpret_borrow<py::object>(keys().of(kind_of_type(need_item(item, keys().type))).handle());
}

py::object module_graph_role(py::handle) { return py::reinterpret_borrow<py::object>(keys().class_.handle()); }

}  // namespace refiner::bind
