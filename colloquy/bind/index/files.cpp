// The code index's reads of the project's files: the skim pages, the raw
// inventory, the regular-expression search and the directory listing.
#include "colloquy/bind/index/code_index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "colloquy/index/directory.h"
#include "colloquy/index/resolve.h"
#include "core/paths.h"

namespace colloquy::bind::index {

namespace {

// The page offset: a false value reads as 0, anything else as the host's
// int() reads it (a text as a decimal numeral; ValueError or TypeError
// otherwise); a value past 64 bits reads as the largest.
std::int64_t skim_offset(py::handle offset) {
  if (!cp::truthy(offset)) return 0;
  auto n = py::reinterpret_steal<py::object>(PyNumber_Long(offset.ptr()));
  if (!n) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
  if (overflow != 0) return overflow > 0 ? INT64_MAX : 0;
  return v;
}

// The raw inventory, walked once per index and kept on the instance's host
// object (the one the host holds: the instance is registered with it).
py::object all_repo_files(PyCodeIndex& self) {
  py::object self_obj = py::cast(&self, py::return_value_policy::reference);
  if (py::hasattr(self_obj, "_all_files_cache")) return self_obj.attr("_all_files_cache");
  py::list out;
  py::object root = self.at("source_root");
  if (!root.is_none()) {
    const std::string base = cp::fs_path_arg(root, "source_root");
    py::object walk = module_attr("terrain2").attr("iter_files")(root);
    try {
      for (py::handle path : walk) {
        const auto rel = core::paths::relative_to(cp::fs_path_arg(path, "a walked path"), base);
        if (rel) out.append(cp::str_of(rel->empty() ? std::string(".") : *rel));
      }
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OSError)) throw;
    }
  }
  self_obj.attr("_all_files_cache") = out;
  return out;
}

// The context argument as an integer; a value without one reads as 0.
std::int64_t context_arg(py::handle v, const char* what) {
  if (PyBool_Check(v.ptr())) return v.ptr() == Py_True ? 1 : 0;
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    return overflow > 0 ? 25 : overflow < 0 ? 0 : n;
  }
  if (PyFloat_Check(v.ptr())) {
    const double d = PyFloat_AS_DOUBLE(v.ptr());
    return std::isfinite(d) ? static_cast<std::int64_t>(std::clamp(d, -1.0, 26.0)) : 0;
  }
  if (PyUnicode_Check(v.ptr())) {
    auto n = py::reinterpret_steal<py::object>(PyLong_FromUnicodeObject(v.ptr(), 10));
    if (!n) {
      PyErr_Clear();
      return 0;
    }
    return context_arg(n, what);
  }
  return 0;
}

py::object list_files(PyCodeIndex& self, const std::string& path) {
  const std::string wanted = ix::root_relative_name(path, root_text(self));
  py::list meta = cp::list_arg(member(self, "files_meta"), "files_meta");
  const bool raw = py::len(meta) == 0;  // then the rows are the project's paths
  return ix::list_files<cp::HostTree>(wanted, raw ? all_repo_files(self) : py::object(meta), raw);
}

}  // namespace

std::vector<std::string> IndexCalls::skipped_names(const py::object& root) {
  std::vector<std::string> skip;
  py::object terrain2 = module_attr("terrain2");
  for (py::handle name : terrain2.attr("DEFAULT_SKIP_DIRS")) skip.push_back(cp::utf8(name));
  for (py::handle name : terrain2.attr("load_ignore")(root)) skip.push_back(cp::utf8(name));
  return skip;
}

py::object IndexCalls::project_files() { return all_repo_files(self); }

void define_files(CodeIndexClass& cls) {
  def_typed<index_name, cp::host_arg>(
      cls, "skim_source",
      [](PyCodeIndex& s, const std::string& name, const py::object& offset) {
        return on_host(ix::skim_page<Tree, IndexCalls>)(s, name, [&] { return skim_offset(offset); });
      },
      "One page of a scope's body outline, with its direct members.", py::arg("name_or_id"), py::arg("offset") = 0);

  def_typed<>(cls, "_all_repo_files", all_repo_files, "Every project file under the root, root-relative (walked once).");
}

void define_search(CodeIndexClass& cls) {
  def_typed<cp::str_arg, cp::opt_name_arg, context_arg, cp::host_arg>(
      cls, "grep", on_host(ix::grep_answer<Tree, IndexCalls>),
      "One regular expression over the project's analyzed and markup files.", py::arg("pattern"),
      py::arg("path") = py::none(), py::arg("context") = 0, py::arg("multiline") = false);
  def_typed<cp::name_arg>(cls, "list_files", list_files, "One directory level of the map, with subdirectory counts.",
                          py::arg("path") = "");
}

}  // namespace colloquy::bind::index
