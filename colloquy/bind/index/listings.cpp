// The code index's listings (external and unresolved calls, dependencies,
// unlisted files) and source reads.
#include "colloquy/bind/index/code_index.h"

#include <optional>
#include <string>
#include <vector>

#include "colloquy/index/listings.h"
#include "colloquy/index/scopes.h"
#include "colloquy/index/source.h"
#include "colloquy/settings/aliasing.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/host_values.h"

namespace colloquy::bind::index {

namespace cp = core::py;

namespace {

// --- [listings, source] ------------------------------------------------------

py::str note_text(const char* text, bool on) { return cp::str_of(colloquy::settings::alias_text(text, on)); }

// null (or absent) stays null; any other value as index_name takes it.
std::optional<std::string> opt_index_name(PyCodeIndex& self, py::handle obj, const char* what) {
  if (obj.is_none()) return std::nullopt;
  return index_name(self, obj, what);
}

std::optional<std::string> root_text(PyCodeIndex& self) {
  return cp::opt_fs_path_arg(member(self, "source_root"), "source_root");
}

py::object list_external_calls(PyCodeIndex& self, py::handle name_or_id) {
  const std::optional<std::string> name = opt_index_name(self, name_or_id, "name_or_id");
  if (name)
    if (auto refused = value_refusal(self, *name, ix::ValueQuery::external_calls)) return *refused;
  const bool on = aliasing_on();
  core::Json out = cp::nogil([&] { return ix::list_external_calls(*self.core, name, on); });
  return cp::to_python(out);
}

py::object list_unresolved_calls(PyCodeIndex& self, py::handle name_or_id) {
  const std::optional<std::string> name = opt_index_name(self, name_or_id, "name_or_id");
  if (name)
    if (auto refused = value_refusal(self, *name, ix::ValueQuery::unresolved_calls)) return *refused;
  const bool on = aliasing_on();
  core::Json out = cp::nogil([&] { return ix::list_unresolved_calls(*self.core, name, on); });
  return cp::to_python(out);
}

// The value under key, taken out of the dict (None when absent).
py::object pop_key(py::handle dict, const char* key) {
  py::object value = cp::lookup(dict, py::str(key));
  if (!value) return py::none();
  cp::discard(dict, py::str(key));
  return value;
}

// Keys in the listing's order: third_party, unresolved_imports, note.
void put_surface(py::dict& out, py::object surface, bool on, const char* empty_note) {
  py::object unresolved = pop_key(surface, "unresolved_imports");
  if (cp::truthy(surface)) out["third_party"] = surface;
  if (cp::truthy(unresolved)) out["unresolved_imports"] = unresolved;
  if (!cp::truthy(surface) && !cp::truthy(unresolved)) out["note"] = note_text(empty_note, on);
}

// A shallow copy of the index's surface: its lists are the index's own.
py::dict whole_dependencies(PyCodeIndex& self, bool on) {
  py::object own = member(self, "third_party");
  py::dict surface = PyDict_Check(own.ptr()) ? py::dict(py::reinterpret_steal<py::object>(PyDict_Copy(own.ptr())))
                                             : py::dict();
  py::dict out;
  put_surface(out, surface, on, ix::kNoThirdParty);
  if (cp::truthy(member(self, "other_files"))) out["see_also"] = ix::kSeeUnlisted;
  return out;
}

// The first record of the map's files with that path, or nothing.
py::object file_record(PyCodeIndex& self, const std::string& path) {
  py::object files = cp::lookup(member(self, "raw"), py::str("files"));
  if (!files || !PyList_Check(files.ptr())) return py::object();
  py::str key = cp::str_of(path);
  for (py::handle rec : files) {
    PyObject* p = field(rec.ptr(), "path");
    if (p != nullptr && PyUnicode_Check(p) && PyUnicode_Compare(p, key.ptr()) == 0)
      return py::reinterpret_borrow<py::object>(rec);
  }
  return py::object();
}

py::object list_dependencies(PyCodeIndex& self, py::handle name_or_id) {
  const std::optional<std::string> name = opt_index_name(self, name_or_id, "name_or_id");
  const bool on = aliasing_on();
  if (!name || name->empty()) return whole_dependencies(self, on);
  if (auto refused = value_refusal(self, *name, ix::ValueQuery::dependencies)) return *refused;
  ix::DependencyTarget t = cp::nogil([&] { return ix::dependency_target(*self.core, *name); });
  if (!t.answer.is_null()) return cp::to_python(t.answer);
  py::dict out;
  out["target"] = cp::to_python(t.target);
  py::object surface = py::dict();
  if (py::object record = file_record(self, t.file_path)) {
    py::object calls = member(self, "external_calls");
    py::dict filtered;
    for (const std::string& scope : t.scopes) {
      py::str key = cp::str_of(scope);
      filtered[key] = cp::get_item(calls, key);
    }
    py::list results;
    results.append(record);
    surface = py::module_::import("colloquy").attr("terrain2").attr("build_third_party")(results, filtered);
  }
  put_surface(out, surface, on, ix::kNoThirdPartyForTarget);
  return out;
}

py::dict list_unlisted_files(PyCodeIndex& self) {
  const bool on = aliasing_on();
  py::object other = member(self, "other_files"), skipped = member(self, "skipped_dirs");
  py::dict out;
  if (!cp::truthy(other) && !cp::truthy(skipped)) {
    out["note"] = note_text(ix::kNothingUnlisted, on);
    return out;
  }
  if (cp::truthy(other)) {
    out["unlisted_files"] = other;
    core::Json reasons = ix::unlisted_reasons(cp::from_python(member(self, "unindexed")));
    if (!reasons.empty()) out["reasons"] = cp::to_python(reasons);
  }
  if (cp::truthy(skipped)) {
    out["excluded_dirs"] = skipped;
    out["excluded_note"] = note_text(ix::kExcludedNote, on);
  }
  out["note"] = note_text(ix::kUnlistedNote, on);
  return out;
}

using ix::Line;

py::object read_source(PyCodeIndex& self, py::handle name_or_id, py::handle start_line, py::handle end_line,
                       py::handle max_chars) {
  const std::string name = index_name(self, name_or_id, "name_or_id");
  const Line start = cp::opt_int_arg(start_line, "start_line");
  const Line end = cp::opt_int_arg(end_line, "end_line");
  const Line cap = cp::opt_int_arg(max_chars, "max_chars");
  const std::optional<std::string> root = root_text(self);
  core::Json out = cp::nogil([&] { return ix::read_source(*self.core, root, name, start, end, cap); });
  return cp::to_python(out);
}

py::object read_raw_file(PyCodeIndex& self, py::handle name_or_path, py::handle start_line, py::handle end_line) {
  const std::optional<std::string> name = opt_index_name(self, name_or_path, "name_or_path");
  const Line start = cp::opt_int_arg(start_line, "start_line");
  const Line end = cp::opt_int_arg(end_line, "end_line");
  const std::optional<std::string> root = root_text(self);
  if (!name) return py::none();
  core::Json out = cp::nogil([&] { return ix::read_raw_file(root, *name, start, end); });
  return cp::to_python(out);
}

py::list scope_ids_for(PyCodeIndex& self, py::handle sid) {
  return cp::str_list(ix::scope_ids_for(*self.core, cp::name_arg(sid, "sid")));
}

}  // namespace

void define_listings(CodeIndexClass& cls) {
  // [listings, source]
  cls.def("_scope_ids_for", &scope_ids_for, py::arg("sid"), "The scope ids a file or symbol query covers.");
  cls.def("list_external_calls", &list_external_calls, py::arg("name_or_id") = py::none(),
          "The call sites of a scope, file or the whole repository that are not call edges.");
  cls.def("list_dependencies", &list_dependencies, py::arg("name_or_id") = py::none(),
          "The external library surface of the project or of one target.");
  cls.def("list_unlisted_files", &list_unlisted_files, "What is in the project but not in the code map.");
  cls.def("list_unresolved_calls", &list_unresolved_calls, py::arg("name_or_id") = py::none(),
          "The calls the analyzer could not settle, per file or for one file or scope.");
  cls.def("read_source", &read_source, py::arg("name_or_id"), py::arg("start_line") = py::none(),
          py::arg("end_line") = py::none(), py::kw_only(), py::arg("max_chars") = py::none(),
          "The source text of a symbol or file, sliced from the file on disk.");
  cls.def("_read_raw_file", &read_raw_file, py::arg("name_or_path"), py::arg("start_line"), py::arg("end_line"),
          "A file the map does not cover, read directly inside the project tree; None when it cannot be.");
}

}  // namespace colloquy::bind::index
