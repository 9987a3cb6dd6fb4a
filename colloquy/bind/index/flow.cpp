// The code index's data flow: backward (origins, backflow), forward (sinks,
// forwardflow), the profile card and the call path between two symbols.
#include "colloquy/bind/index/code_index.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "colloquy/index/flow_back.h"
#include "colloquy/index/flow_forward.h"
#include "colloquy/index/paths.h"
#include "colloquy/index/profile.h"
#include "colloquy/settings/aliasing.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"

namespace colloquy::bind::index {

namespace cp = core::py;

namespace {

// --- [data flow] -------------------------------------------------------------

// --- [backflow] ----------------------------------------------------------------

// A scope argument: a str, or None for no scope.
ix::Scope scope_arg(py::handle obj, const char* what) { return cp::opt_name_arg(obj, what); }

// A seen set of the host: pairs (scope or None, name) and triples ("field",
// container, field); members of any other shape cannot match a key.
ix::SeenSet seen_arg(py::handle seen) {
  std::unordered_set<std::string> keys;
  for (py::handle item : seen) {
    if (!PyTuple_Check(item.ptr())) continue;
    const Py_ssize_t n = PyTuple_GET_SIZE(item.ptr());
    PyObject* a = PyTuple_GET_ITEM(item.ptr(), 0);
    if (n == 2 && PyUnicode_Check(PyTuple_GET_ITEM(item.ptr(), 1)) && (a == Py_None || PyUnicode_Check(a))) {
      ix::Scope scope = a == Py_None ? ix::Scope() : ix::Scope(cp::utf8(a));
      keys.insert(ix::name_key(scope, cp::utf8(PyTuple_GET_ITEM(item.ptr(), 1))));
    } else if (n == 3 && PyUnicode_Check(a) && cp::utf8(a) == "field" &&
               PyUnicode_Check(PyTuple_GET_ITEM(item.ptr(), 1)) && PyUnicode_Check(PyTuple_GET_ITEM(item.ptr(), 2))) {
      keys.insert(ix::field_key(cp::utf8(PyTuple_GET_ITEM(item.ptr(), 1)), cp::utf8(PyTuple_GET_ITEM(item.ptr(), 2))));
    }
  }
  return ix::SeenSet(std::move(keys));
}

ix::Chain via_arg(py::handle via) { return ix::Chain(cp::name_list_arg(via, "via")); }

py::object origins_host(const ix::Origins& records) {
  cp::SharedKeys keys;
  return cp::to_python(ix::to_json(records));
}

py::object classify_expr(PyCodeIndex&, py::handle expr) {
  return cp::str_of(ix::classify_expr(cp::name_arg(expr, "expr")));
}

// The element of seq itself, or None.
py::object nearest_def(py::handle seq, py::handle line) {
  const long long at = cp::int_arg(line, "line");
  std::vector<long long> lines;
  std::vector<py::object> entries;
  for (py::handle e : seq) {
    lines.push_back(cp::int_arg(e[py::str("line")], "a DefEntry line"));
    entries.push_back(py::reinterpret_borrow<py::object>(e));
  }
  const std::optional<std::size_t> i = ix::nearest_def(lines, at);
  return i ? entries[*i] : py::none();
}

py::object enclosing_container(PyCodeIndex& self, py::handle scope_id) {
  const ix::Scope scope = scope_arg(scope_id, "scope_id");
  const std::optional<std::string> found = ix::enclosing_container(*self.core, scope);
  return found ? py::object(cp::str_of(*found)) : py::none();
}

py::object origins_of_name(PyCodeIndex& self, py::handle name, py::handle scope_id, py::handle line,
                           py::handle depth, py::handle seen, py::handle via) {
  const std::string n = cp::name_arg(name, "name");
  const ix::Scope scope = scope_arg(scope_id, "scope_id");
  const long long at = cp::int_arg(line, "line");
  const int budget = ix::walk_budget(cp::int_arg(depth, "depth"));
  ix::SeenSet keys = seen_arg(seen);
  ix::Chain chain = via_arg(via);
  return origins_host(cp::nogil([&] { return ix::origins_of_name(*self.core, n, scope, at, budget, keys, chain); }));
}

py::object origins_of_expr(PyCodeIndex& self, py::handle expr, py::handle scope_id, py::handle line,
                           py::handle depth, py::handle seen, py::handle via) {
  const std::string e = cp::name_arg(expr, "expr");
  const ix::Scope scope = scope_arg(scope_id, "scope_id");
  const long long at = cp::int_arg(line, "line");
  const int budget = ix::walk_budget(cp::int_arg(depth, "depth"));
  ix::SeenSet keys = seen_arg(seen);
  ix::Chain chain = via_arg(via);
  return origins_host(cp::nogil([&] { return ix::origins_of_expr(*self.core, e, scope, at, budget, keys, chain); }));
}

py::object origins_of_field(PyCodeIndex& self, py::handle container_id, py::handle field, py::handle depth,
                            py::handle seen, py::handle via) {
  const std::string c = cp::name_arg(container_id, "container_id");
  const std::string f = cp::name_arg(field, "field");
  const int budget = ix::walk_budget(cp::int_arg(depth, "depth"));
  ix::SeenSet keys = seen_arg(seen);
  ix::Chain chain = via_arg(via);
  return origins_host(cp::nogil([&] { return ix::origins_of_field(*self.core, c, f, budget, keys, chain); }));
}

py::object backflow(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  core::Json out = cp::nogil([&] { return ix::backflow(*self.core, name); });
  cp::SharedKeys keys;
  return cp::to_python(out);
}

// --- [forwardflow] -----------------------------------------------------------

// The return scan's flow lines, converted from the host's `flow` scope by
// scope on first use within one query, the GIL taken for each conversion.
class HostFlowSources final : public ix::FlowSources {
 public:
  explicit HostFlowSources(PyCodeIndex& self) : self_(self) {}
  const core::Json* scope_flow(const std::string& scope) override {
    auto it = cache_.find(scope);
    if (it == cache_.end()) {
      py::gil_scoped_acquire gil;
      py::object value = cp::lookup(self_.at("flow"), cp::str_of(scope));
      std::optional<core::Json> converted;
      if (value && !value.is_none()) converted = cp::from_python(value);
      it = cache_.emplace(scope, std::move(converted)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  PyCodeIndex& self_;
  std::unordered_map<std::string, std::optional<core::Json>> cache_;
};

py::object forwardflow(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  HostFlowSources sources(self);
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  return cp::to_python(cp::nogil([&] { return ix::forwardflow(*core_index, sources, name); }));
}

py::object receiver_at(PyCodeIndex& self, py::handle caller_id, py::handle callee_id, py::handle line) {
  const std::string caller = cp::name_arg(caller_id, "caller_id");
  const std::string callee = cp::name_arg(callee_id, "callee_id");
  const std::optional<std::string> var = ix::receiver_at(*self.core, caller, callee, cp::from_python(line));
  if (!var) return py::none();
  return cp::str_of(*var);
}

// The (scope id, name) pairs of a seen set; other members can match no pair.
ix::SeenPairs seen_pairs(py::handle seen) {
  ix::SeenPairs out;
  for (py::handle item : py::iter(seen)) {
    if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) continue;
    PyObject* scope = PyTuple_GET_ITEM(item.ptr(), 0);
    PyObject* name = PyTuple_GET_ITEM(item.ptr(), 1);
    if (PyUnicode_Check(scope) && PyUnicode_Check(name)) out.emplace(cp::utf8(scope), cp::utf8(name));
  }
  return out;
}

py::object sinks_of_name(PyCodeIndex& self, py::handle name, py::handle scope_id, py::handle line, py::handle depth,
                         py::handle seen, py::handle via) {
  const std::string walked = cp::name_arg(name, "name");
  const std::string scope = cp::name_arg(scope_id, "scope_id");
  const std::int64_t from = cp::int_arg(line, "line");
  const std::int64_t budget = cp::int_arg(depth, "depth");
  const ix::SeenPairs pairs = seen_pairs(seen);
  const std::vector<std::string> steps = cp::name_items(via, "via");
  HostFlowSources sources(self);
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  return cp::to_python(cp::nogil(
      [&] { return ix::sinks_of_name(*core_index, sources, walked, scope, from, budget, pairs, steps); }));
}

// --- [profile] -----------------------------------------------------------------

py::object profile(PyCodeIndex& self, py::handle name_or_id) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  const std::string more = colloquy::settings::alias_text(ix::PROFILE_MORE, aliasing_on());
  HostFlowSources sources(self);
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  return cp::to_python(cp::nogil([&] { return ix::profile(*core_index, sources, name, more); }));
}

// --- [trace_path] --------------------------------------------------------------

py::object trace_path(PyCodeIndex& self, py::handle from_name_or_id, py::handle to_name_or_id) {
  const std::string from = index_name(self, from_name_or_id, "from_name_or_id");
  const std::string to = index_name(self, to_name_or_id, "to_name_or_id");
  for (const std::string* end : {&from, &to})
    if (auto refused = value_refusal(self, *end, ix::ValueQuery::trace_path)) return *refused;
  std::shared_ptr<ix::CodeIndex> core_index = self.core;
  return cp::to_python(cp::nogil([&] { return ix::trace_path(*core_index, from, to); }));
}

}  // namespace

void define_flow(py::module_& m, CodeIndexClass& cls) {
  // [data flow]

  // [backflow]
  {
    py::set noise;
    for (const std::string& word : ix::py_noise()) cp::add(noise, cp::str_of(word));
    m.attr("_PY_NOISE") = noise;
    cls.attr("_PY_NOISE") = noise;
    cls.attr("_NAME_RE") = cp::compile_pattern(std::string(ix::NAME_RE));
  }
  cls.def("_classify_expr", &classify_expr, py::arg("expr"),
          "The shape of an expression: literal, name, call, attribute, subscript or expr.");
  cls.def_static("_nearest_def", &nearest_def, py::arg("seq"), py::arg("line"),
                 "The reaching DefEntry of a use line (the last one before it, else the last), or None.");
  cls.def("_enclosing_container", &enclosing_container, py::arg("scope_id"),
          "The nearest non-function ancestor of a scope, the scope itself included, or None.");
  cls.def("_origins_of_name", &origins_of_name, py::arg("name"), py::arg("scope_id"), py::arg("line"),
          py::arg("depth"), py::arg("seen"), py::arg("via"), "Where a name's value at a line of a scope comes from.");
  cls.def("_origins_of_field", &origins_of_field, py::arg("container_id"), py::arg("field"), py::arg("depth"),
          py::arg("seen"), py::arg("via"), "Where a field of a class-like container gets its value.");
  cls.def("_origins_of_expr", &origins_of_expr, py::arg("expr"), py::arg("scope_id"), py::arg("line"),
          py::arg("depth"), py::arg("seen"), py::arg("via"), "Where an expression's value comes from.");
  cls.def("backflow", &backflow, py::arg("name_or_id"),
          "What feeds a function's parameters, and where those values come from.");

  // [forwardflow]
  cls.def("forwardflow", &forwardflow, py::arg("name_or_id"),
          "Where a function's return goes: the catching variable at each call site, then its sinks.");
  cls.def("_receiver_at", &receiver_at, py::arg("caller_id"), py::arg("callee_id"), py::arg("line"),
          "The caller's variable that catches the callee's return at a line, or None.");
  cls.def("_sinks_of_name", &sinks_of_name, py::arg("name"), py::arg("scope_id"), py::arg("line"), py::arg("depth"),
          py::arg("seen"), py::arg("via"), "Where the value a name holds goes from a line of its scope.");

  // [profile]
  cls.def("profile", &profile, py::arg("name_or_id"),
          "What a symbol is, does, affects and is fed by, in one capped card.");

  // [trace_path]
  cls.def("trace_path", &trace_path, py::arg("from_name_or_id"), py::arg("to_name_or_id"),
          "The shortest chain of proven calls between two symbols.");
}

}  // namespace colloquy::bind::index
