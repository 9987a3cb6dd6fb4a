// refiner: turns a map document into the enriched map that every consumer
// reads (node records, call-edge counts, skims) and writes it from the
// command line.
//
// The tables the enriched map hands through are the caller's own objects,
// and so are the item values the node records carry; the C++ below computes
// the ids, order, containment, classifications, counts and texts, and this
// layer fills them in around the caller's objects.
#include <pybind11/pybind11.h>

#include <optional>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/bridge.h"
#include "refiner/cli.h"
#include "refiner/nodes.h"
#include "refiner/skims.h"
#include "refiner/utilities.h"

namespace py = pybind11;

namespace {

// Interned keys and constant texts, made once and kept for the process.
struct Names {
#define NAME(n) py::object n = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(#n));
  NAME(schema) NAME(root) NAME(symbols) NAME(edges) NAME(candidate_edges) NAME(references)
  NAME(external_calls) NAME(inheritance) NAME(defs) NAME(flow) NAME(third_party)
  NAME(other_files) NAME(unindexed) NAME(skipped_dirs) NAME(files)
  NAME(path) NAME(docstring) NAME(structure) NAME(qualified_name) NAME(name) NAME(start_line)
  NAME(end_line) NAME(type) NAME(children) NAME(id) NAME(label) NAME(symbolKind)
  NAME(UI_category) NAME(graph_role) NAME(group)
  NAME(line) NAME(rhs) NAME(aug) NAME(indent) NAME(text) NAME(kind) NAME(reason) NAME(args)
  NAME(caller) NAME(callee) NAME(sites) NAME(callee_name) NAME(candidates)
  NAME(function) NAME(style) NAME(module) NAME(Module) NAME(unresolved)
#undef NAME
  py::object class_ = py::reinterpret_steal<py::object>(PyUnicode_InternFromString("class"));
  py::object enrichment[refiner::kEnrichmentFields.size()];

  Names() {
    for (std::size_t i = 0; i < refiner::kEnrichmentFields.size(); ++i)
      enrichment[i] = py::str(std::string(refiner::kEnrichmentFields[i]));
  }
  const py::object& of(refiner::Kind k) const {
    switch (k) {
      case refiner::Kind::Function: return function;
      case refiner::Kind::Style: return style;
      case refiner::Kind::Class: break;
    }
    return class_;
  }
};
const Names* N = nullptr;

[[noreturn]] void raise_current() { throw py::error_already_set(); }

void require_dict(py::handle v, const char* what) {
  if (!PyDict_Check(v.ptr()))
    throw core::TypeError(std::string(what) + " must be a dict, not " + Py_TYPE(v.ptr())->tp_name);
}

// The value under `key`, or nullptr; `record` must be a dict.
PyObject* lookup(py::handle record, const py::object& key) {
  PyObject* v = PyDict_GetItemWithError(record.ptr(), key.ptr());
  if (!v && PyErr_Occurred()) raise_current();
  return v;
}

// The value under `key`, or the host's KeyError naming it.
py::object need(py::handle record, const py::object& key) {
  PyObject* v = lookup(record, key);
  if (!v) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    raise_current();
  }
  return py::reinterpret_borrow<py::object>(v);
}

py::object get_or(py::handle record, const py::object& key, py::object fallback) {
  PyObject* v = lookup(record, key);
  return v ? py::reinterpret_borrow<py::object>(v) : std::move(fallback);
}

std::string utf8(py::handle s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!p) raise_current();
  return std::string(p, static_cast<std::size_t>(n));
}

// The host's text form of a value (str() of it).
std::string text_of(py::handle v) {
  if (PyUnicode_Check(v.ptr())) return utf8(v);
  return utf8(py::str(v));
}

std::int64_t int_of(py::handle v, const char* what) {
  if (!PyLong_Check(v.ptr()))
    throw core::TypeError(std::string(what) + " must be an integer, not " + Py_TYPE(v.ptr())->tp_name);
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow) throw core::OverflowError(std::string(what) + " does not fit in 64 bits");
  if (x == -1 && PyErr_Occurred()) raise_current();
  return x;
}

bool truthy(py::handle v) {
  const int t = PyObject_IsTrue(v.ptr());
  if (t < 0) raise_current();
  return t != 0;
}

refiner::Kind kind_of_type(py::handle type) {
  if (!PyUnicode_Check(type.ptr())) return refiner::Kind::Class;
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(type.ptr(), &n);
  if (!p) {  // lone surrogates: equal to none of the ASCII names
    PyErr_Clear();
    return refiner::Kind::Class;
  }
  return refiner::kind_of(std::string_view(p, static_cast<std::size_t>(n)));
}

// ---- node records -----------------------------------------------------------

struct Gathered {
  std::vector<refiner::FileSource> files;
  std::vector<py::object> file_records;
  std::vector<py::object> paths;
  std::vector<refiner::ItemSource> items;
  std::vector<py::object> item_records;
};

void gather_items(py::handle items, std::size_t file, std::ptrdiff_t parent, Gathered& g) {
  core::DepthGuard guard;
  for (py::handle h : items) {
    auto item = py::reinterpret_borrow<py::object>(h);
    require_dict(item, "a structure item");
    std::string qualified_name = text_of(need(item, N->qualified_name));
    need(item, N->name);
    need(item, N->start_line);
    const refiner::Kind kind = kind_of_type(need(item, N->type));
    const auto self = static_cast<std::ptrdiff_t>(g.items.size());
    g.items.push_back({file, parent, std::move(qualified_name), kind});
    g.item_records.push_back(item);
    gather_items(need(item, N->children), file, self, g);
  }
}

void set(py::dict& d, const py::object& key, py::handle value) {
  if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) raise_current();
}

// The node table; the records carry the items' own values.
py::dict build_nodes(py::object data) {
  require_dict(data, "the map document");
  Gathered g;
  PyObject* files = lookup(data, N->files);
  if (files) {
    for (py::handle h : py::reinterpret_borrow<py::object>(files)) {
      auto f = py::reinterpret_borrow<py::object>(h);
      require_dict(f, "a file record");
      py::object path = need(f, N->path);
      if (!PyUnicode_Check(path.ptr())) throw core::TypeError("a file record's path must be a str");
      const std::size_t index = g.files.size();
      g.files.push_back({utf8(path)});
      g.file_records.push_back(f);
      g.paths.push_back(path);
      if (PyObject* structure = lookup(f, N->structure)) gather_items(structure, index, -1, g);
    }
  }

  const std::vector<refiner::NodePlan> plan = refiner::plan_nodes(g.files, g.items);
  py::dict table;
  const py::int_ zero(0);
  for (const refiner::NodePlan& p : plan) {
    py::str id(p.id);
    py::dict rec;
    set(rec, N->id, id);
    if (p.module) {
      const py::object& f = g.file_records[p.source];
      set(rec, N->label, py::str(std::string(refiner::path_label(g.files[p.source].path))));
      set(rec, N->path, g.paths[p.source]);
      set(rec, N->start_line, zero);
      set(rec, N->symbolKind, N->Module);
      set(rec, N->UI_category, N->module);
      set(rec, N->graph_role, N->class_);
      set(rec, N->group, py::none());
      if (PyObject* doc = lookup(f, N->docstring)) set(rec, N->docstring, doc);
    } else {
      const py::object& item = g.item_records[p.source];
      py::object start = need(item, N->start_line);
      set(rec, N->label, need(item, N->name));
      set(rec, N->path, g.paths[g.items[p.source].file]);
      set(rec, N->start_line, start);
      PyObject* end = lookup(item, N->end_line);
      set(rec, N->end_line, end ? py::handle(end) : py::handle(start));
      set(rec, N->symbolKind, need(item, N->type));
      set(rec, N->UI_category, N->of(p.kind));
      set(rec, N->graph_role, N->of(p.kind));
      set(rec, N->group, py::str(p.group));
      for (const auto& field : N->enrichment)
        if (PyObject* v = lookup(item, field)) set(rec, field, v);
    }
    set(table, id, rec);
  }
  return table;
}

// ---- skims ------------------------------------------------------------------

// Calls f(key, value) for each entry of a dict, in order.
template <class F>
void each_item(py::handle d, const char* what, F&& f) {
  require_dict(d, what);
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d.ptr(), &pos, &k, &v))
    f(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v));
}

std::int64_t indent_of(py::handle entry) {
  PyObject* v = lookup(entry, N->indent);
  return v ? int_of(v, "indent") : 0;
}

std::string args_of(py::handle entry) {
  PyObject* v = lookup(entry, N->args);
  return v ? text_of(v) : std::string();
}

std::vector<refiner::skims::Site> sites_of(py::handle sites) {
  std::vector<refiner::skims::Site> out;
  for (py::handle s : sites) {
    require_dict(s, "a call site");
    const std::int64_t line = int_of(need(s, N->line), "line");
    out.push_back({line, args_of(s), indent_of(s)});
  }
  return out;
}

refiner::skims::Tables gather_tables(py::handle data, py::handle candidate_edges) {
  namespace sk = refiner::skims;
  require_dict(data, "the map document");
  sk::Tables t;
  if (PyObject* defs = lookup(data, N->defs)) {
    each_item(defs, "defs", [&](py::handle scope, py::handle names) {
      sk::DefScope d{text_of(scope), {}};
      each_item(names, "a scope's definitions", [&](py::handle name, py::handle entries) {
        std::vector<sk::DefEntry> list;
        for (py::handle e : entries) {
          require_dict(e, "a definition");
          PyObject* aug = lookup(e, N->aug);
          const bool is_aug = aug && truthy(aug);
          std::string rhs = text_of(need(e, N->rhs));
          const std::int64_t line = int_of(need(e, N->line), "line");
          list.push_back({line, std::move(rhs), is_aug, indent_of(e)});
        }
        d.names.emplace_back(text_of(name), std::move(list));
      });
      t.defs.push_back(std::move(d));
    });
  }
  if (PyObject* flow = lookup(data, N->flow)) {
    each_item(flow, "flow", [&](py::handle scope, py::handle entries) {
      sk::FlowScope f{text_of(scope), {}};
      for (py::handle e : entries) {
        require_dict(e, "a flow line");
        const std::int64_t line = int_of(need(e, N->line), "line");
        f.lines.push_back({line, text_of(need(e, N->text)), indent_of(e)});
      }
      t.flow.push_back(std::move(f));
    });
  }
  if (PyObject* ext = lookup(data, N->external_calls)) {
    each_item(ext, "external_calls", [&](py::handle scope, py::handle entries) {
      sk::ExternalScope x{text_of(scope), {}};
      for (py::handle e : entries) {
        require_dict(e, "an external call");
        PyObject* kind = lookup(e, N->kind);
        const bool unresolved =
            kind && PyUnicode_Check(kind) && PyUnicode_Compare(kind, N->unresolved.ptr()) == 0;
        std::string reason;
        if (unresolved)
          if (PyObject* r = lookup(e, N->reason); r && r != Py_None && truthy(r)) reason = text_of(r);
        const std::int64_t line = int_of(need(e, N->line), "line");
        std::string name = text_of(need(e, N->name));
        x.calls.push_back({unresolved, std::move(reason), line, std::move(name), args_of(e), indent_of(e)});
      }
      t.external_calls.push_back(std::move(x));
    });
  }
  if (PyObject* edges = lookup(data, N->edges)) {
    for (py::handle e : py::reinterpret_borrow<py::object>(edges)) {
      require_dict(e, "an edge");
      sk::Edge edge;
      edge.callee = text_of(need(e, N->callee));
      py::object sites = need(e, N->sites);
      edge.sites = sites_of(sites);
      if (!edge.sites.empty()) edge.caller = text_of(need(e, N->caller));
      t.edges.push_back(std::move(edge));
    }
  }
  if (!candidate_edges.is_none() && truthy(candidate_edges)) {
    for (py::handle c : candidate_edges) {
      require_dict(c, "a candidate edge");
      PyObject* sites = lookup(c, N->sites);
      if (!sites) continue;
      sk::Candidate cand;
      cand.sites = sites_of(sites);
      if (cand.sites.empty()) continue;
      cand.caller = text_of(need(c, N->caller));
      cand.callee_name = text_of(need(c, N->callee_name));
      if (PyObject* ids = lookup(c, N->candidates); ids && ids != Py_None)
        for (py::handle id : py::reinterpret_borrow<py::object>(ids)) cand.candidates.push_back(text_of(id));
      t.candidates.push_back(std::move(cand));
    }
  }
  return t;
}

py::dict build_skims(py::object data, py::object candidate_edges, py::object max_steps) {
  std::optional<std::int64_t> cap;
  if (!max_steps.is_none()) cap = int_of(max_steps, "max_steps");
  const refiner::skims::Tables tables = gather_tables(data, candidate_edges);
  std::vector<std::pair<std::string, std::string>> skims;
  {
    py::gil_scoped_release nogil;
    skims = refiner::skims::build(tables, cap);
  }
  py::dict out;
  for (const auto& [scope, text] : skims) set(out, py::str(scope), py::str(text));
  return out;
}

// ---- utilities --------------------------------------------------------------

py::dict load_call_edges(py::object data) {
  require_dict(data, "the map document");
  std::vector<refiner::CallEdgeCount> edges;
  for (py::handle e : need(data, N->edges)) {
    require_dict(e, "an edge");
    py::object caller = need(e, N->caller);
    py::object callee = need(e, N->callee);
    py::object sites = need(e, N->sites);
    if (!PyUnicode_Check(caller.ptr()) || !PyUnicode_Check(callee.ptr()))
      throw core::TypeError("an edge's caller and callee must be str");
    const Py_ssize_t n = PyObject_Length(sites.ptr());
    if (n < 0) raise_current();
    edges.push_back({utf8(caller), utf8(callee), static_cast<std::int64_t>(n)});
  }
  py::dict out;
  for (const auto& e : refiner::count_call_edges(std::move(edges)))
    set(out, py::make_tuple(py::str(e.caller), py::str(e.callee)), py::int_(e.sites));
  return out;
}

std::string dir_node_id(py::object dir_parts) {
  std::vector<std::string> parts;
  for (py::handle p : dir_parts) {
    if (!PyUnicode_Check(p.ptr()))
      throw core::TypeError("sequence item " + std::to_string(parts.size()) + ": expected str instance, " +
                            Py_TYPE(p.ptr())->tp_name + " found");
    parts.push_back(utf8(p));
  }
  return refiner::dir_node_id(parts);
}

py::list split_top_level_args(py::object arg_text) {
  if (!PyUnicode_Check(arg_text.ptr()))
    throw core::TypeError(std::string("arg_text must be a str, not ") + Py_TYPE(arg_text.ptr())->tp_name);
  py::list out;
  for (const auto& a : refiner::split_top_level_args(utf8(arg_text))) out.append(py::str(a));
  return out;
}

// ---- command line -----------------------------------------------------------

void run_main() {
  auto argparse = py::module_::import("argparse");
  auto os = py::module_::import("os");
  py::object ap = argparse.attr("ArgumentParser")(
      py::arg("description") = "Parse a terrain2 raw IR into the enriched map.");
  ap.attr("add_argument")("raw", py::arg("help") = "path to terrain2's raw IR json");
  ap.attr("add_argument")("--out", py::arg("help") = "output path (default: <raw>.parsed.json)");
  ap.attr("add_argument")("--pretty", py::arg("action") = "store_true",
                          py::arg("help") = "indent the output");
  py::object args = ap.attr("parse_args")();

  // Paths go to the file system as the bytes the host would pass.
  const std::string raw = os.attr("fsencode")(args.attr("raw")).cast<std::string>();
  py::object out_arg = args.attr("out");
  const std::string out = out_arg.is_none() ? std::string()
                                            : os.attr("fsencode")(out_arg).cast<std::string>();
  const bool pretty = truthy(args.attr("pretty"));
  std::string summary;
  {
    py::gil_scoped_release nogil;
    summary = refiner::cli::run(raw, out, pretty);
  }
  py::print(os.attr("fsdecode")(py::bytes(summary)));
}

}  // namespace

PYBIND11_MODULE(refiner, m) {
  core::py::register_errors();
  N = new Names();  // kept for the process: the functions use it until exit
  m.doc() = "Turns the analyzer's map into the enriched map: node records, call-edge counts, skims.";

  m.attr("PATH_SPLIT_RE") = core::py::compile_pattern("[\\\\/]+");
  py::tuple kinds(refiner::kFunctionKinds.size());
  for (std::size_t i = 0; i < refiner::kFunctionKinds.size(); ++i)
    kinds[i] = py::str(std::string(refiner::kFunctionKinds[i]));
  m.attr("FUNCTION_KINDS") = kinds;
  py::tuple fields(refiner::kEnrichmentFields.size());
  for (std::size_t i = 0; i < refiner::kEnrichmentFields.size(); ++i) fields[i] = N->enrichment[i];
  m.attr("ENRICHMENT_FIELDS") = fields;
  m.attr("SKIM_MAX_STEPS") = refiner::skims::kMaxSteps;

  m.def("UI_category_of", [](py::object type_name) { return N->of(kind_of_type(type_name)); },
        py::arg("type_name"),
        "The display category of a structure-item type: \"function\", \"style\" or \"class\".");
  m.def("graph_role_of", [](py::object item) {
        require_dict(item, "a structure item");
        return N->of(kind_of_type(need(item, N->type)));
      }, py::arg("item"),
      "How a graph view draws a structure item: \"function\", \"style\" or \"class\".");
  m.def("module_graph_role", [](py::object) { return N->class_; }, py::arg("f"),
        "The graph role of a file's module node: always \"class\", a file being a container.");
  m.def("dir_node_id", &dir_node_id, py::arg("dir_parts"),
        "The node id of a directory: \"dir::\" and its components joined with \"/\".");
  m.def("build_skims", &build_skims, py::arg("data"), py::arg("candidate_edges") = py::none(),
        py::arg("max_steps") = refiner::skims::kMaxSteps,
        "Scope id to its skim, the one-level outline of the scope's body. max_steps=None: no cap.");
  m.def("build_nodes", &build_nodes, py::arg("data"),
        "The node table of a map document: a module node per file, then its structure items.");
  // The node walk recurses over structure trees: it runs on a big-stack worker.
  m.attr("build_nodes") = py::module_::import("deepcall").attr("on_deep_call")(m.attr("build_nodes"));
  m.def("load_call_edges", &load_call_edges, py::arg("data"),
        "(caller, callee) to the number of call sites of that edge, in first-occurrence order.");
  m.def("build_candidate_edges", [](py::object) { return py::list(); }, py::arg("data"),
        "A new empty list: the dispatch candidates are filled in later by the code index.");
  m.def("parse", [m](py::object data) {
        require_dict(data, "the map document");
        py::dict out;
        set(out, N->schema, get_or(data, N->schema, py::none()));
        set(out, N->root, get_or(data, N->root, py::none()));
        // Through the module attribute, so the exported wrapper is what runs.
        set(out, N->symbols, m.attr("build_nodes")(data));
        set(out, N->edges, get_or(data, N->edges, py::list()));
        set(out, N->candidate_edges, py::list());
        set(out, N->references, get_or(data, N->references, py::list()));
        set(out, N->external_calls, get_or(data, N->external_calls, py::dict()));
        set(out, N->inheritance, get_or(data, N->inheritance, py::list()));
        set(out, N->defs, get_or(data, N->defs, py::dict()));
        set(out, N->flow, get_or(data, N->flow, py::dict()));
        set(out, N->third_party, get_or(data, N->third_party, py::dict()));
        set(out, N->other_files, get_or(data, N->other_files, py::list()));
        set(out, N->unindexed, get_or(data, N->unindexed, py::list()));
        set(out, N->skipped_dirs, get_or(data, N->skipped_dirs, py::list()));
        set(out, N->files, get_or(data, N->files, py::list()));
        return out;
      }, py::arg("data"),
      "The enriched map of a map document; its tables are the document's own objects.");
  m.def("_split_top_level_args", &split_top_level_args, py::arg("arg_text"),
        "The top-level arguments of a call's argument text, each trimmed.");
  m.def("_main", [] { core::py::run_command_line(run_main); }, "The command line: refine a map document into a JSON file.");
}
