// Python bindings of the file-pass layer: discovery, the ignore file, import
// targets, import bindings and import resolution. Paths cross the boundary
// as str in the file-system encoding (undecodable bytes as surrogate
// escapes, as the host's os functions give them).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/host_values.h"
#include "core/py/bridge.h"
#include "core/py/gc.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/imports.h"
#include "terrain2/bind/layer.h"
#include "terrain2/filepass/discovery.h"
#include "terrain2/filepass/filepass.h"
#include "terrain2/filepass/import_bindings.h"
#include "terrain2/filepass/import_targets.h"
#include "terrain2/filepass/resolve_imports.h"

namespace py = pybind11;

namespace terrain2::bind {

namespace {

using bind_imports::PyRecord;
using bind_imports::read_record;
using bind_imports::write_outcome;

using core::py::fs_str;

// The walk behind iter_files: a one-pass iterator; nothing is read before
// the first next().
class PyFileWalk {
 public:
  // An empty optional (skip_dirs was None) and an empty list (no names given) stay distinct on
  // their way into the walk.
  PyFileWalk(std::string target, std::optional<std::vector<std::string>> skip)
      : walk_(std::move(target), std::move(skip)) {}

  // The GIL is released during the step, so a second thread can enter next() on the same object.
  // The flag is read and written only with the GIL held, which lets it refuse that call without a
  // lock of its own.
  py::str next() {
    if (busy_) throw core::ValueError("generator already executing");
    busy_ = true;
    std::optional<std::string> path;
    try {
      // The GIL is taken back when this block is left, also by an exception, so the handler below
      // resets the flag with the GIL held.
      py::gil_scoped_release nogil;
      path = walk_.next();
    } catch (...) {
      busy_ = false;
      throw;
    }
    // Cleared before the end of the walk is reported, so a later next() is not refused as already
    // executing.
    busy_ = false;
    if (!path) throw py::stop_iteration();
    return fs_str(*path);
  }

 private:
  fp::FileWalk walk_;
  // True only while a next() is in progress.
  bool busy_ = false;
};

// (local name, imported name) pairs as a list of tuples.
py::list name_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  py::list out;
  for (const auto& [local, imported] : pairs) out.append(py::make_tuple(local, imported));
  return out;
}

// One statement's bindings as `Parse` reads them: {"alias", "names"}.
template <fp::ImportBindings (*Parse)(std::string_view)>
py::object py_parse_import(const std::string& source) {
  // One wrapper serves the parsers of all three languages, so their host dicts have the same two
  // keys. A statement without an alias gives None there.
  const fp::ImportBindings b = Parse(source);
  py::dict out;
  out["alias"] = core::py::str_or_none(b.alias);
  out["names"] = name_pairs(b.names);
  return out;
}

using Outcomes = std::vector<std::vector<fp::ImportOutcome>>;

// The statements move to the core's input; the records keep their imports.
Outcomes resolve_all(std::vector<PyRecord>& records, const fp::ImportMaps& maps) {
  // The cast makes the move take just the ImportSources part of each record. The derived part,
  // with the host imports that write_all needs, stays behind. After this call the moved part must
  // not be read again, so the maps have to be filled from the paths beforehand.
  std::vector<fp::ImportSources> in;
  in.reserve(records.size());
  for (auto& r : records) in.push_back(std::move(static_cast<fp::ImportSources&>(r)));
  return core::py::nogil([&] { return fp::resolve_import_sources(in, maps); });
}

// Outcomes pair with imports by position: outcomes[i][j] belongs to import j of record i, and the
// indexing is unchecked. The writes change host objects, so they need the GIL, and they start only
// after the whole resolution has succeeded.
void write_all(std::vector<PyRecord>& records, const Outcomes& outcomes) {
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t j = 0; j < records[i].imports.size(); ++j) write_outcome(records[i].imports[j], outcomes[i][j]);
}

// The arguments are converted here and not in the walk, so a bad target or skip name raises from
// iter_files itself, not from the first next().
auto py_iter_files(py::handle target, py::handle skip_dirs) {
  std::optional<std::vector<std::string>> skip;
  if (!skip_dirs.is_none()) {
    // Made before the loop so that an empty iterable gives an empty list and not the absent value
    // that None stands for.
    skip.emplace();
    for (py::handle n : skip_dirs) {
      // Called for its check alone: a skip name must be a str, while the path conversion on the
      // next line also takes path-like objects.
      core::py::str_arg(n, "a skip name");
      skip->push_back(core::py::fs_path_arg(n, "a skip name"));
    }
  }
  return PyFileWalk(core::py::fs_path_arg(target, "target"), std::move(skip));
}

auto py_load_ignore(py::handle root) {
  const std::string r = core::py::fs_path_arg(root, "root");
  auto names = core::py::nogil([&] { return fp::load_ignore(r); });
  py::set out;
  for (const auto& n : names) out.add(py::str(n));
  return out;
}

// A language of None is handled as the empty name.
auto py_parse_import_targets(const std::string& source, const std::optional<std::string>& language) {
  return fp::parse_import_targets(source, language.value_or(""));
}

auto py_parse_js_brace(const std::string& brace) { return name_pairs(fp::parse_js_brace(brace)); }

// Every record is read and every path is in the maps before the first import is resolved, so an
// import in the first record can resolve to the last one.
auto py_resolve_imports(py::handle results) {
  std::vector<PyRecord> records;
  for (py::handle r : results) records.push_back(read_record(r));
  fp::ImportMaps maps;
  for (const auto& r : records) maps.add(r.path);
  write_all(records, resolve_all(records, maps));
}

// Takes the same route as resolve_imports with a list of one record, but the maps come from the
// caller, so files other than r can be found.
auto py_resolve_imports_one(py::handle r, py::handle by_path, py::handle by_stem, py::handle by_dir) {
  std::vector<PyRecord> records;
  records.push_back(read_record(r));
  fp::ImportMaps maps;
  for (const auto& p : core::py::str_items(by_path, "a path of by_path")) maps.by_path.insert(p);
  for (py::handle kv : by_stem.attr("items")()) {
    auto pair = kv.cast<py::tuple>();
    maps.by_stem[core::py::str_arg(pair[0], "a stem")] = core::py::str_items(pair[1], "a path of by_stem");
  }
  for (py::handle kv : by_dir.attr("items")()) {
    auto pair = kv.cast<py::tuple>();
    maps.by_dir[core::py::str_arg(pair[0], "a directory")] = core::py::str_items(pair[1], "a path of by_dir");
  }
  // The maps were filled directly and not through add(), so this runs last, once they hold all
  // entries.
  maps.index_names();
  write_all(records, resolve_all(records, maps));
}

// ---- the file pass: analyze_file, and classify_and_analyze
// bound already wrapped by the big-stack decorator, so the name in the module
// is the wrapped entry point. Paths are str or path-like; they reach the file
// system as the host's file-system bytes.

using core::py::fs_path_arg;
using core::py::opt_fs_path_arg;

// The paths are converted with the GIL held, the analysis runs without it, and the record becomes
// host objects once it is held again.
auto py_analyze_file(py::object path, py::object base) -> py::object {
  const std::string p = fs_path_arg(path, "path");
  const std::optional<std::string> b = opt_fs_path_arg(base, "base");
  auto record = core::py::nogil([&] { return fp::analyze_file(p, b); });
  if (!record) return py::none();
  return core::py::to_python(*record);
}

}  // namespace

void bind_filepass(py::module_& m) {
  // No constructor is bound, so Python code gets a walk only from iter_files. Since __iter__
  // returns the object itself, a second loop over it continues where the first stopped.
  py::class_<PyFileWalk>(m, "_FileWalk", "The lazy walk that iter_files returns.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyFileWalk::next);

  m.def("iter_files", &py_iter_files, py::arg("target"), py::arg("skip_dirs") = py::none(),
      "The files under target, lazily, in walk order (see the analyzer's discovery rules).");

  m.def("load_ignore", &py_load_ignore, py::arg("root"), "The directory names listed in root's .orvaneignore.");

  m.def("parse_import_targets", &py_parse_import_targets, py::arg("source"), py::arg("language"));

  // The three names below are looked up again by _import_bindings_parser, so renaming one means
  // changing it there too.
  m.def("parse_python_import", &py_parse_import<fp::parse_python_import>, py::arg("source"));
  m.def("parse_js_import", &py_parse_import<fp::parse_js_import>, py::arg("source"));
  m.def("parse_rust_import", &py_parse_import<fp::parse_rust_import>, py::arg("source"));
  m.def("_parse_js_brace", &py_parse_js_brace, py::arg("brace"));

  // The parser is handed back as the module's own function object.
  m.def("_import_bindings_parser", [m](const std::optional<std::string>& language) -> py::object {
    // The parser is recognised by its function address. The attribute is read at call time, so a
    // replacement set on the module is what callers receive. Any other parser value gives None.
    const fp::ImportBindingsParser p = fp::import_bindings_parser(language.value_or(""));
    if (p == &fp::parse_python_import) return m.attr("parse_python_import");
    if (p == &fp::parse_js_import) return m.attr("parse_js_import");
    if (p == &fp::parse_rust_import) return m.attr("parse_rust_import");
    return py::none();
  }, py::arg("language"));

  m.def("resolve_imports", &py_resolve_imports, py::arg("results"), "Sets resolved and local_intent on every import of every record, in place.");

  m.def("_resolve_imports_one", &py_resolve_imports_one, py::arg("r"), py::arg("by_path"), py::arg("by_stem"), py::arg("by_dir"),
      "Sets resolved and local_intent on every import of one record against prebuilt path maps.");

  m.def("analyze_file", &py_analyze_file, py::arg("path"), py::arg("base") = py::none(),
      "The file's FileRecord; None when its suffix has no language or it is a data blob (a line over "
      "MAX_ANALYZED_LINE characters).");

  // Built as a function object and not with m.def, so that only the wrapped form is stored under
  // the module name.
  py::cpp_function classify(
      [](py::object path, py::object base) {
        const std::string p = fs_path_arg(path, "path");
        const std::optional<std::string> b = opt_fs_path_arg(base, "base");
        auto out = core::py::nogil([&] { return fp::classify_and_analyze(p, b); });
        return py::make_tuple(py::str(out.status), core::py::to_python(out.payload));
      },
      py::name("classify_and_analyze"), py::scope(m), py::arg("path"), py::arg("base"),
      "(status, payload) of one file: (\"ok\", record), (\"no_grammar\", None), (\"data_blob\", None), "
      "(\"special_file\", None) for a FIFO, socket or device (never opened) or "
      "(\"parse_error\", \"<error type>: <message>\" cut to 160 characters).");
  // The on_deep_call attribute must already be on the module when this runs.
  m.attr("classify_and_analyze") = m.attr("on_deep_call")(classify);
}

}  // namespace terrain2::bind
