// Bindings of call resolution, call edges and references.
//
// The batch entry points convert the keys of the caller's records that the
// passes read, run on C++ tables and write the outcome back onto the
// caller's own objects: the marks onto its call records (also those set
// before a failure), the removal of `mentions` from its records. The
// per-call and per-file entry points read a caller's tables lookup by
// lookup through `PyTables`, never converting a table whole, so that an
// incremental caller pays for what one file looks up.
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/dict.h"
#include "core/py/strings.h"
#include "terrain2/bind/values.h"

#include "core/errors.h"
#include "core/py/bridge.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"

namespace py = pybind11;
using core::Json;

namespace terrain2 {

namespace {

using core::py::append;
using core::py::lookup;
using core::py::name_arg;
using core::py::PyStrings;
using core::py::records_in;
using core::py::set_item;
using core::py::str_of;
using bind_values::edge_fragment_out;
using bind_values::refs_fragment_out;

// ---- host values in ----

using core::py::int_arg;
using core::py::get_item;
using core::py::truthy;

bool holds(py::handle container, std::string_view key) { return core::py::contains(container, str_of(key)); }

// Takes exactly two parts, so ("pkg/a.py", "f") becomes that pair, while one or three parts raise
// ValueError before parts is indexed.
StrPair pair_of(py::handle v) {
  const auto parts = core::py::name_items(v, "a binding part");
  if (parts.size() != 2) throw core::ValueError("a name binding must be a (file, name) pair");
  return {parts[0], parts[1]};
}

// Records are cut to these keys before the tables are built, so a key that a pass starts to read
// must be added here. `mentions` is not among them: resolve_references takes it from the host
// records one by one.
constexpr std::initializer_list<const char*> kTableKeys = {"path",         "language",   "structure",  "imports",
                                                          "_scope_defs",  "_recv_scopes", "_static_fns",
                                                          "_impl_types"};
// The keys of kTableKeys plus `calls`, because resolve_call_edges gets everything it reads from a
// single conversion. A key added to the first list for the tables belongs here too.
constexpr std::initializer_list<const char*> kEdgeKeys = {"path",         "language",     "structure",
                                                         "imports",      "_scope_defs",  "_recv_scopes",
                                                         "_static_fns",  "_impl_types",  "calls"};

// ---- a caller's own tables ----

struct PyAliasMap final : AliasMap {
  explicit PyAliasMap(py::handle m) : map(m) {}
  bool empty() const override { return !truthy(map); }
  // Asks the host once per alias and answers from the cache after that, misses included: a nullopt
  // entry stands for an alias the host does not have. The returned pointer aims into the cache.
  // unordered_map does not move its elements when it grows, so the pointer holds as long as this
  // object does.
  const std::string* find(std::string_view alias) const override {
    auto it = cache.find(std::string(alias));
    if (it == cache.end()) {
      std::optional<std::string> v;
      if (py::object p = lookup(map, str_of(alias))) v = name_arg(p, "an aliased path");
      it = cache.emplace(std::string(alias), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  // Not owned: the object is kept alive by the binding's argument or by PyTables::held_, depending
  // on who made this map.
  py::handle map;
  mutable std::unordered_map<std::string, std::optional<std::string>> cache;
};

// Caches like PyAliasMap, with (file, name) pairs as values. A value that is not a pair raises
// when its name is first looked up, not when the map is made.
struct PyBindingMap final : BindingMap {
  explicit PyBindingMap(py::handle m) : map(m) {}
  bool empty() const override { return !truthy(map); }
  const StrPair* find(std::string_view local) const override {
    auto it = cache.find(std::string(local));
    if (it == cache.end()) {
      std::optional<StrPair> v;
      if (py::object p = lookup(map, str_of(local))) v = pair_of(p);
      it = cache.emplace(std::string(local), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  py::handle map;
  mutable std::unordered_map<std::string, std::optional<StrPair>> cache;
};

struct PyLocalNames final : LocalNames {
  explicit PyLocalNames(py::handle s) : names(s) {}
  bool empty() const override { return !truthy(names); }
  bool contains(std::string_view name) const override { return holds(names, name); }
  py::handle names;
};

// The resolution tables of a host caller; a null handle or None stands for
// a table that is not given.
class PyTables final : public TableView {
 public:
  // These handles own nothing. An entry point fills them from its own arguments, which outlast the
  // call, or through bundle_in, which also stores an owning reference in keep.
  py::handle nodes, top_level_by_name, members, top_level_classes, static_ids, class_ids, class_bases,
      instance_of, module_aliases, name_bindings;
  std::vector<py::object> keep;  // owners of the handles above, when taken from a bundle

  bool has_node(std::string_view id) const override { return node(id).present; }
  // Null both for an unknown id and for a known one without a parent; has_node tells the two
  // apart.
  const std::string* parent(std::string_view id) const override {
    const Node& n = node(id);
    return n.parent ? &*n.parent : nullptr;
  }
  const Candidates* functions(std::string_view name) const override {
    return candidates(top_level_by_name, fn_cache_, name);
  }
  const Candidates* classes(std::string_view name) const override {
    return candidates(top_level_classes, cls_cache_, name);
  }
  bool classes_empty() const override { return !truthy(top_level_classes); }
  const std::string* member(std::string_view parent, std::string_view name) const override {
    // The NUL separator keeps apart pairs that would otherwise join to the same text, such as
    // ("ab", "c") and ("a", "bc"). The host table is keyed by a (parent, name) tuple instead,
    // which is built just on a cache miss.
    std::string key = std::string(parent) + '\0' + std::string(name);
    auto it = member_cache_.find(key);
    if (it == member_cache_.end()) {
      std::optional<std::string> v;
      if (py::object hit = lookup(members, py::make_tuple(str_of(parent), str_of(name))))
        v = name_arg(hit, "a member id");
      it = member_cache_.emplace(std::move(key), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  bool statics_empty() const override { return !truthy(static_ids); }
  bool is_static(std::string_view id) const override { return holds(static_ids, id); }
  bool has_class_ids() const override { return class_ids && !class_ids.is_none(); }
  bool is_class(std::string_view id) const override { return holds(class_ids, id); }
  const std::vector<std::string>* bases(std::string_view cls) const override {
    auto it = bases_cache_.find(std::string(cls));
    if (it == bases_cache_.end()) {
      std::optional<std::vector<std::string>> v;
      if (py::object list = lookup(class_bases, str_of(cls))) v = core::py::name_items(list, "a base id");
      it = bases_cache_.emplace(std::string(cls), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  bool has_instance_of() const override { return instance_of && !instance_of.is_none(); }
  // Looks up the scope first and then the variable in that scope's table. A miss at either step is
  // cached as nullopt and comes back as null.
  const std::vector<InstanceInterval>* intervals(std::string_view scope, std::string_view var) const override {
    std::string key = std::string(scope) + '\0' + std::string(var);
    auto it = interval_cache_.find(key);
    if (it == interval_cache_.end()) {
      std::optional<std::vector<InstanceInterval>> v;
      if (py::object vars = lookup(instance_of, str_of(scope)))
        if (py::object list = lookup(vars, str_of(var))) {
          // Done before the loop, so that a variable with an empty interval list yields an empty
          // vector and not the null of an unknown variable.
          v.emplace();
          for (py::handle iv : list) {
            InstanceInterval out;
            out.type = name_arg(get_item(iv, "type"), "an interval's type");
            out.start_line = int_arg(get_item(iv, "start_line"), "start_line");
            py::object end = get_item(iv, "end_line");
            // None leaves end_line at its default. The key itself has to be there, since get_item
            // raises on a missing one.
            if (!end.is_none()) out.end_line = int_arg(end, "end_line");
            v->push_back(std::move(out));
          }
        }
      it = interval_cache_.emplace(std::move(key), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }
  std::unique_ptr<AliasMap> aliases_of(std::string_view file) const override {
    py::object m = lookup(module_aliases, str_of(file));
    if (!m) return nullptr;
    // PyAliasMap stores a bare handle, so held_ takes the reference that keeps the inner table
    // alive. It is released with this PyTables, which must therefore outlive the returned map;
    // bindings_of relies on the same rule.
    held_.push_back(m);
    return std::make_unique<PyAliasMap>(m);
  }
  std::unique_ptr<BindingMap> bindings_of(std::string_view file) const override {
    py::object m = lookup(name_bindings, str_of(file));
    if (!m) return nullptr;
    held_.push_back(m);
    return std::make_unique<PyBindingMap>(m);
  }

 private:
  struct Node {
    bool present = false;
    std::optional<std::string> parent;
  };
  using CandidateCache = std::unordered_map<std::string, std::unique_ptr<Candidates>>;

  // Reads presence and parent together and caches both, so has_node and parent on one id share a
  // single cache entry. Unknown ids are cached as absent. The reference stays valid while later
  // ids are added.
  const Node& node(std::string_view id) const {
    auto it = node_cache_.find(std::string(id));
    if (it == node_cache_.end()) {
      Node n;
      if (nodes && !nodes.is_none()) {
        py::str key = str_of(id);
        // For a dict one lookup settles both questions. With {"m": None, "m.f": "m"}, "m" is
        // present without a parent, "m.f" is present with parent "m", and "x" is absent. Other
        // containers are asked for membership first.
        if (PyDict_Check(nodes.ptr())) {
          PyObject* v = PyDict_GetItemWithError(nodes.ptr(), key.ptr());
          // A null result is a plain miss unless a Python error is pending; without this check a
          // failed lookup would be cached as an absent id.
          if (!v && PyErr_Occurred()) throw py::error_already_set();
          n.present = v != nullptr;
          if (v && v != Py_None) n.parent = name_arg(v, "a parent id");
        } else {
          n.present = holds(nodes, id);
          if (n.present)
            if (py::object p = lookup(nodes, key)) n.parent = name_arg(p, "a parent id");
        }
      }
      it = node_cache_.emplace(std::string(id), std::move(n)).first;
    }
    return it->second;
  }

  // Serves both functions() and classes(). The cache is a parameter because one name can have
  // entries in both tables, and a shared cache would mix them up. A null unique_ptr in the cache
  // records a miss.
  static const Candidates* candidates(py::handle table, CandidateCache& cache, std::string_view name) {
    auto it = cache.find(std::string(name));
    if (it == cache.end()) {
      std::unique_ptr<Candidates> c;
      if (py::object list = lookup(table, str_of(name))) c = std::make_unique<Candidates>(core::py::name_items(list, "an id"));
      it = cache.emplace(std::string(name), std::move(c)).first;
    }
    return it->second.get();
  }

  mutable std::unordered_map<std::string, Node> node_cache_;
  mutable CandidateCache fn_cache_, cls_cache_;
  mutable std::unordered_map<std::string, std::optional<std::string>> member_cache_;
  mutable std::unordered_map<std::string, std::optional<std::vector<std::string>>> bases_cache_;
  mutable std::unordered_map<std::string, std::optional<std::vector<InstanceInterval>>> interval_cache_;
  mutable std::vector<py::object> held_;
};

// A host module_def_names: file path -> set of names.
class PyModuleDefNames final : public ModuleDefNamesLookup {
 public:
  explicit PyModuleDefNames(py::handle t) : table_(t) {}
  // Looks at this one file's names and does not need the index that definers() builds.
  bool defines(std::string_view file, std::string_view name) const override {
    return holds(lookup(table_, str_of(file)), name);
  }
  // Returns how many files define the name and points *first at the path of the first of them in
  // the table's order. For {"a.py": {"f"}, "b.py": {"f", "g"}}, "f" gives 2 and "a.py", "g" gives
  // 1 and "b.py", and "h" gives 0 and null.
  std::size_t definers(std::string_view name, const std::string** first) const override {
    if (!index_) {
      // One pass over the table the first time a name needs it.
      index_.emplace();
      if (table_ && !table_.is_none())
        for (py::handle kv : table_.attr("items")()) {
          py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
          // The index keeps raw pointers to these paths. Behind a unique_ptr the string stays in
          // place when paths_ grows.
          paths_.push_back(std::make_unique<std::string>(name_arg(pair[0], "a file path")));
          if (pair[1].is_none()) continue;
          std::unordered_set<std::string> once;
          for (py::handle n : pair[1]) {
            std::string s = name_arg(n, "a module-level name");
            // The index counts files, not occurrences, so a name repeated within one file's
            // container must not raise the count again.
            if (!once.insert(s).second) continue;
            auto& d = (*index_)[s];
            // The old count is 0 just for the first file with this name, so its path is stored and
            // later files leave it alone.
            if (d.first++ == 0) d.second = paths_.back().get();
          }
        }
    }
    auto it = index_->find(std::string(name));
    if (it == index_->end()) {
      *first = nullptr;
      return 0;
    }
    *first = it->second.second;
    return it->second.first;
  }

 private:
  py::handle table_;
  mutable std::optional<std::unordered_map<std::string, std::pair<std::size_t, const std::string*>>> index_;
  mutable std::vector<std::unique_ptr<std::string>> paths_;
};

// ---- host values out ----

py::list str_list_out(const std::vector<std::string>& v, PyStrings& s) {
  py::list l;
  for (const auto& x : v) append(l, s(x));
  return l;
}

py::dict name_index_out(const NameIndex& t, PyStrings& s) {
  py::dict d;
  for (const auto& e : t) set_item(d, s(e.key), str_list_out(e.value.ids(), s));
  return d;
}

py::set id_set_out(const IdSet& t, PyStrings& s) {
  py::set out;
  for (const auto& id : t) out.add(s(id));
  return out;
}

// Builds the dict that bundle_in reads back by key name, so a renamed key has to change in both.
// The shapes have to agree with PyTables as well: members, for example, is keyed by the (parent,
// name) tuple that PyTables::member looks up.
py::dict bundle_out(const ResolutionTables& T) {
  PyStrings s;
  py::dict nodes;
  // A node without a parent is written as None and not left out, because PyTables::node would take
  // a missing key for an unknown id.
  for (const auto& e : T.nodes) set_item(nodes, s(e.key), e.value ? s(*e.value) : py::none());
  py::dict members;
  for (const auto& e : T.members) set_item(members, py::make_tuple(s(e.key.first), s(e.key.second)), s(e.value));
  py::dict aliases;
  for (const auto& f : T.module_aliases) {
    py::dict inner;
    for (const auto& a : f.value) set_item(inner, s(a.key), s(a.value));
    set_item(aliases, s(f.key), inner);
  }
  py::dict bindings;
  for (const auto& f : T.name_bindings) {
    py::dict inner;
    for (const auto& b : f.value) set_item(inner, s(b.key), py::make_tuple(s(b.value.first), s(b.value.second)));
    set_item(bindings, s(f.key), inner);
  }
  py::dict bases;
  for (const auto& e : T.class_bases) set_item(bases, s(e.key), str_list_out(e.value, s));
  py::set links;
  for (const auto& p : T.merged_links) links.add(py::make_tuple(s(p.first), s(p.second)));
  py::dict instance_of = bind_values::instance_types_out(T.instance_of, s);

  py::dict out;
  out["nodes"] = nodes;
  out["top_level_by_name"] = name_index_out(T.top_level_by_name, s);
  out["members"] = members;
  out["top_level_classes"] = name_index_out(T.top_level_classes, s);
  out["static_ids"] = id_set_out(T.static_ids, s);
  out["module_aliases"] = aliases;
  out["name_bindings"] = bindings;
  out["class_ids"] = id_set_out(T.class_ids, s);
  out["class_bases"] = bases;
  out["merged_links"] = links;
  out["instance_of"] = instance_of;
  return out;
}

// Writes the marks onto the caller's call records.
void apply_marks(py::handle record, const std::vector<CallMark>& marks) {
  // Returning here means that `calls` is not read for a record without marks, so such a record may
  // lack the key.
  if (marks.empty()) return;
  py::object calls = get_item(record, "calls");
  for (const CallMark& m : marks) {
    // The index counts positions in the converted `calls`, so the host list must still have the
    // order it had at conversion.
    py::object call = calls[py::int_(m.index)];
    // A null `ambiguous` stands for a resolved call; otherwise it holds the candidates. One mark
    // thus sets one of the two keys.
    if (m.ambiguous.is_null())
      set_item(call, py::str("resolved"), py::bool_(true));
    else
      set_item(call, py::str("ambiguous"), core::py::to_python(m.ambiguous));
  }
}

// Removes `mentions` from the caller's record; the removed list, as JSON.
std::optional<Json> pop_mentions(py::handle record) {
  if (!PyDict_Check(record.ptr()))
    throw core::TypeError(std::string("a record must be a dict, not ") + Py_TYPE(record.ptr())->tp_name);
  PyObject* v = PyDict_GetItemString(record.ptr(), "mentions");
  if (!v) return std::nullopt;
  // PyDict_GetItemString returns a borrowed reference, and the deletion below may drop the last
  // owning one, so keep holds the list until it has been converted.
  auto keep = py::reinterpret_borrow<py::object>(v);
  if (PyDict_DelItemString(record.ptr(), "mentions") != 0) throw py::error_already_set();
  return core::py::from_python(keep);
}

// Reads the named tables of the caller's bundle into `t` (a missing key
// raises KeyError); `t` holds a reference to each.
void bundle_in(py::handle T, std::initializer_list<const char*> keys, PyTables& t) {
  // Tables not named in `keys` stay null handles. _resolve_references_for_file names neither
  // class_ids nor instance_of, so has_class_ids() and has_instance_of() are false for it.
  for (const char* k : keys) {
    py::object v = get_item(T, k);
    // h below only borrows, and v ends with this iteration; the copy in keep is what holds the
    // table for as long as t lives.
    t.keep.push_back(v);
    const std::string_view key = k;
    py::handle h = v;
    if (key == "nodes") t.nodes = h;
    else if (key == "top_level_by_name") t.top_level_by_name = h;
    else if (key == "members") t.members = h;
    else if (key == "top_level_classes") t.top_level_classes = h;
    else if (key == "static_ids") t.static_ids = h;
    else if (key == "module_aliases") t.module_aliases = h;
    else if (key == "name_bindings") t.name_bindings = h;
    else if (key == "class_ids") t.class_ids = h;
    else if (key == "class_bases") t.class_bases = h;
    else if (key == "instance_of") t.instance_of = h;
  }
}

}  // namespace

void bind_resolve_calls(py::module_& m) {
  m.def(
      "resolve_callee",
      [](py::handle callee, py::handle file_path, py::handle caller_id, py::handle nodes,
         py::handle top_level_by_name, py::handle members_by_parent_and_name, py::handle module_aliases,
         py::handle top_level_classes, py::handle name_bindings, py::handle class_ids, py::handle class_bases,
         py::handle line, py::handle instance_of, py::handle language, py::handle ambiguous_out,
         py::handle static_ids, py::handle caller_locals) -> py::object {
        const std::string callee_s = name_arg(callee, "callee"), path = name_arg(file_path, "file_path"),
                          caller = name_arg(caller_id, "caller_id"), lang = name_arg(language, "language");
        PyTables t;
        t.nodes = nodes;
        t.top_level_by_name = top_level_by_name;
        t.members = members_by_parent_and_name;
        t.top_level_classes = top_level_classes;
        t.static_ids = static_ids;
        t.class_ids = class_ids;
        t.class_bases = class_bases;
        t.instance_of = instance_of;
        // The three wrappers are made for None too, since they just store the handle. The query
        // then gets a null pointer, so a table that was not given stays distinct from an empty
        // one.
        const PyAliasMap aliases(module_aliases);
        const PyBindingMap bindings(name_bindings);
        const PyLocalNames locals(caller_locals);
        std::vector<std::string> contested;
        CalleeQuery q;
        q.callee = callee_s;
        q.file_path = path;
        q.caller_id = caller;
        q.module_aliases = module_aliases.is_none() ? nullptr : &aliases;
        q.name_bindings = name_bindings.is_none() ? nullptr : &bindings;
        if (!line.is_none()) q.line = int_arg(line, "line");
        q.language = lang;
        q.ambiguous_out = ambiguous_out.is_none() ? nullptr : &contested;
        q.caller_locals = caller_locals.is_none() ? nullptr : &locals;
        const std::string* hit = resolve_callee(q, t);
        // When ambiguous_out is None the query gets no vector to fill, so contested stays empty
        // and nothing is appended to None.
        for (const auto& id : contested) append(ambiguous_out, py::str(id));
        // The hit is copied into a Python str here, while t and its caches still exist, because it
        // may point into them.
        return hit ? py::object(py::str(*hit)) : py::object(py::none());
      },
      py::arg("callee"), py::arg("file_path"), py::arg("caller_id"), py::arg("nodes"), py::arg("top_level_by_name"),
      py::arg("members_by_parent_and_name"), py::arg("module_aliases") = py::none(),
      py::arg("top_level_classes") = py::none(), py::arg("name_bindings") = py::none(),
      py::arg("class_ids") = py::none(), py::arg("class_bases") = py::none(), py::arg("line") = py::none(),
      py::arg("instance_of") = py::none(), py::arg("language") = "", py::arg("ambiguous_out") = py::none(),
      py::arg("static_ids") = py::none(), py::arg("caller_locals") = py::none(),
      "The id of the function, method or class the call reaches on evidence, or None; contested candidates "
      "are appended to ambiguous_out.");

  m.def(
      "_call_tables",
      [](py::handle results) {
        const Json recs = records_in(results, kTableKeys);
        ResolutionTables T;
        {
          // The pass reads just the JSON copy, so other Python threads may run meanwhile. T is
          // declared outside the block because bundle_out needs it once the GIL is held again.
          py::gil_scoped_release nogil;
          T = _call_tables(recs);
        }
        return bundle_out(T);
      },
      py::arg("results"), "The resolution tables bundle over every record of the run.");

  m.def(
      "_resolve_calls_for_file",
      [](py::handle f, py::handle T) {
        PyTables t;
        bundle_in(T, {"nodes", "top_level_by_name", "members", "top_level_classes", "static_ids", "module_aliases",
                      "name_bindings", "class_ids", "class_bases", "instance_of"},
                  t);
        if (!PyDict_Check(f.ptr()))
          throw core::TypeError(std::string("a record must be a dict, not ") + Py_TYPE(f.ptr())->tp_name);
        // records_in takes a collection of records, so the single one is wrapped in a list and its
        // converted form is moved out at index 0.
        py::list one;
        one.append(f);
        Json rec = std::move(records_in(one, {"path", "language", "calls", "_scope_defs"})[0]);
        std::vector<CallMark> marks;
        EdgeFragment frag;
        std::exception_ptr err;
        // t calls into the host during resolution, so the GIL stays held here. An error is kept
        // back until apply_marks has written the marks made before it; it is then rethrown and no
        // fragment is returned.
        try {
          frag = _resolve_calls_for_file(rec, t, &marks);
        } catch (...) {
          err = std::current_exception();
        }
        apply_marks(f, marks);
        if (err) std::rethrow_exception(err);
        PyStrings s;
        return edge_fragment_out(frag, s);
      },
      py::arg("f"), py::arg("T"),
      "Resolves one record's calls against the bundle, marks its call records (resolved, or the sorted "
      "ambiguous candidates) and returns {(caller id, callee id): [call sites]}.");

  m.def(
      "resolve_call_edges",
      [](py::handle results) {
        Json recs = records_in(results, kEdgeKeys);
        std::vector<std::vector<CallMark>> marks;
        Json edges;
        std::exception_ptr err;
        {
          // The exception is caught inside this block because the marks have to be written before
          // it goes on to the caller, and writing them needs the GIL that comes back at the
          // block's end.
          py::gil_scoped_release nogil;
          try {
            edges = resolve_call_edges(recs, &marks);
          } catch (...) {
            err = std::current_exception();
          }
        }
        std::size_t i = 0;
        // Entry i of marks belongs to record i, so this second walk over results must give the
        // same records in the same order. If marks is shorter, as it can be after a failure, the
        // break leaves the remaining records as they are.
        for (py::handle r : results) {
          if (i >= marks.size()) break;
          apply_marks(r, marks[i++]);
        }
        if (err) std::rethrow_exception(err);
        return core::py::to_python(edges);
      },
      py::arg("results"),
      "The map's call edges [{caller, callee, sites}]; marks every record's call records in place.");

  m.def(
      "_resolve_references_for_file",
      [](py::handle f, py::handle T, py::handle module_def_names) {
        PyTables t;
        bundle_in(T, {"nodes", "top_level_by_name", "top_level_classes", "module_aliases", "name_bindings"}, t);
        // The tables and the path are read before `mentions` is removed, so a missing key raises
        // while the record still has its mentions.
        const std::string path = name_arg(get_item(f, "path"), "path");
        Json rec = Json::object();
        rec["path"] = path;
        if (auto mentions = pop_mentions(f)) rec["mentions"] = std::move(*mentions);
        const PyModuleDefNames defs(module_def_names);
        PyStrings s;
        return refs_fragment_out(_resolve_references_for_file(rec, t, defs), s);
      },
      py::arg("f"), py::arg("T"), py::arg("module_def_names"),
      "Removes the record's mentions and returns {(scope id, symbol id, kind): [lines]} of those that "
      "resolve on evidence.");

  m.def(
      "resolve_references",
      [](py::handle results) {
        // These keys do not include `mentions`. The loop below converts them record by record, so
        // the JSON form of one record's mentions is dropped before the next is made.
        const Json recs = records_in(results, kTableKeys);
        std::optional<ResolutionTables> T;
        std::optional<ModuleDefNames> defs;
        {
          py::gil_scoped_release nogil;
          T.emplace(_call_tables(recs));
          defs.emplace(module_def_names_of(recs));
        }
        const BundleView view(*T);
        RefsFragment refs;
        std::size_t i = 0;
        for (py::handle r : results) {
          Json rec = Json::object();
          // i moves through recs in step with results, pairing each converted path with the
          // mentions taken from the same host record.
          rec["path"] = records::need_str(recs[i++], "path");
          if (auto mentions = pop_mentions(r)) rec["mentions"] = std::move(*mentions);
          merge_refs_fragment(refs, _resolve_references_for_file(rec, view, *defs));
        }
        return core::py::to_python(reference_records(refs));
      },
      py::arg("results"),
      "The map's references [{scope, symbol, kind, sites}]; removes every record's mentions.");
}

}  // namespace terrain2
