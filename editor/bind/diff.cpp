// Shims of the session diff and the graph diff.
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/fields.h"
#include "core/py/gc.h"
#include "editor/bind/bindings.h"
#include "editor/diff.h"
#include "editor/graph_diff.h"

namespace editor::bind {

namespace {

// The path as the file system's bytes (os.fsencode).
std::string fs_bytes(py::handle path) {
  auto b = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
  if (!b) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// The host's own hash of a str: cached on the object, so reading it is free.
std::size_t str_hash(py::handle s) {
  const Py_hash_t h = PyObject_Hash(s.ptr());
  if (h == -1) throw py::error_already_set();
  return static_cast<std::size_t>(h);
}

// The UTF-8 text of a str without a copy when it has one (ASCII, or cached);
// a text with lone surrogates goes to `spare`.
std::string_view str_view(py::handle s, const char* what, std::string& spare) {
  if (!PyUnicode_Check(s.ptr())) core::py::wrong_type(s, what, "str");
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return std::string_view(p, static_cast<std::size_t>(n));
  PyErr_Clear();
  spare = core::py::utf8(s);
  return spare;
}

// A str id or value, copied into the tables (lone surrogates kept).
std::string_view kept_str(GraphTables& t, py::handle s, const char* what) {
  std::string spare;
  return t.keep(str_view(s, what, spare));
}

py::object field(py::handle record, const core::py::Key& key) {
  if (PyDict_Check(record.ptr())) return core::py::need_item(record, key);
  return core::py::get_item(record, key.handle());
}

void read_edges(GraphTables& t, py::handle edges) {
  static const core::py::Key caller("caller"), callee("callee");
  if (PyList_Check(edges.ptr())) t.edges.reserve(static_cast<std::size_t>(PyList_GET_SIZE(edges.ptr())));
  for (py::handle rec : edges) {
    const py::object from = field(rec, caller), to = field(rec, callee);
    const std::string_view a = kept_str(t, from, "caller"), b = kept_str(t, to, "callee");
    t.edges.push_back({pair_hash(str_hash(from), str_hash(to)), a, b});
  }
}

void read_symbols(GraphTables& t, py::handle symbols) {
  if (PyDict_Check(symbols.ptr())) {
    t.symbols.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(symbols.ptr())));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(symbols.ptr(), &pos, &k, &v)) t.symbols.push_back({str_hash(k), kept_str(t, k, "symbol id")});
    return;
  }
  for (py::handle k : symbols) t.symbols.push_back({str_hash(k), kept_str(t, k, "symbol id")});
}

// Only module and CSS rule scopes, only each list's last right-hand side.
void read_defs(GraphTables& t, py::handle defs) {
  static const core::py::Key rhs_key("rhs");
  const py::dict scopes = core::py::dict_arg(defs, "defs");
  std::string spare;
  for (auto [scope, names] : scopes) {
    const std::string_view id = str_view(scope, "scope id", spare);
    if (!is_value_scope(id)) continue;
    ValueScope vs{t.keep(id), {}};
    for (auto [name, entries] : core::py::dict_arg(names, "scope")) {
      const Py_ssize_t n = PyObject_Length(entries.ptr());
      if (n < 0) throw py::error_already_set();
      if (n == 0) continue;
      const py::object last = py::reinterpret_steal<py::object>(PySequence_GetItem(entries.ptr(), n - 1));
      if (!last) throw py::error_already_set();
      const py::object rhs = core::py::lookup(last, rhs_key);
      vs.names.emplace_back(kept_str(t, name, "name"), rhs ? kept_str(t, rhs, "rhs") : std::string_view());
    }
    t.scopes.push_back(std::move(vs));
  }
}

GraphTables read_tables(py::handle map, const char* what) {
  static const core::py::Key edges("edges"), symbols("symbols"), defs("defs");
  const py::dict m = core::py::dict_arg(map, what);
  GraphTables t;
  if (py::object e = core::py::lookup(m, edges)) read_edges(t, e);
  if (py::object s = core::py::lookup(m, symbols)) read_symbols(t, s);
  if (py::object d = core::py::lookup(m, defs)) read_defs(t, d);
  return t;
}

}  // namespace

py::object session_diff(const py::object& touched) {
  const py::dict table = core::py::dict_arg(touched, "touched");
  std::vector<TouchedFile> files;
  files.reserve(table.size());
  for (auto [path, text] : table) {
    files.push_back({core::py::name_arg(path, "path"), fs_bytes(path), core::py::opt_str_arg(text, "text")});
  }
  const std::string out = core::py::nogil([&] { return editor::session_diff(std::move(files)); });
  return core::py::str_of(out);
}

py::object static_diff(const py::object& before, const py::object& after, const py::object& cap) {
  const std::int64_t n = core::py::int_arg(cap, "cap");
  if (n < 0) throw core::ValueError("cap must be non-negative");
  const GraphTables old_tables = read_tables(before, "before");
  const GraphTables new_tables = read_tables(after, "after");
  const core::Json delta = core::py::nogil(
      [&] { return editor::static_diff(old_tables, new_tables, static_cast<std::size_t>(n)); });
  return core::py::to_python(delta);
}

}  // namespace editor::bind
