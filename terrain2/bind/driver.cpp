// Python bindings of the directory driver (bound already wrapped by the
// big-stack decorator) and the inventories beside it. The document becomes
// host objects section by section, each freed on the reclaimer once its
// host form exists.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "terrain2/bind/bindings.h"
#include "core/py/consume.h"
#include "core/py/writeback.h"
#include "terrain2/assemble/compaction.h"
#include "terrain2/assemble/driver.h"
#include "terrain2/assemble/inventory.h"
#include "core/reclaim.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;
using core::Json;

namespace terrain2::bind {

PyObject* bound_driver = nullptr;

namespace {

using core::py::fs_str;
using core::py::str_of;

std::optional<std::vector<std::string>> skip_names(py::handle skip_dirs) {
  if (skip_dirs.is_none()) return std::nullopt;
  return core::py::fs_str_items(skip_dirs, "a skip name");
}

py::object analyze_directory_py(py::object target, py::object skip_dirs, py::object on_progress,
                                py::object pre_edge_transform) {
  const std::string t = core::py::fs_path_arg(target, "target", true);
  const auto skip = skip_names(skip_dirs);
  core::Reclaimer reclaimer;
  as::DriverHooks hooks;
  hooks.reclaimer = &reclaimer;
  // The large sections stay packed rows until each row becomes host objects.
  hooks.document_holds_packed = true;
  hooks.pack_sections = true;
  if (!on_progress.is_none())
    hooks.on_progress = [&](std::size_t done, std::size_t total) {
      py::gil_scoped_acquire gil;
      on_progress(done, total);
    };
  // A host's transform sees (and keeps) the records as host objects; the
  // document's `files` is then that very list, brought up to date.
  py::object host_records;
  if (!pre_edge_transform.is_none()) {
    // The command line's own transform (not a host subclass of it) runs natively.
    if (pre_edge_transform.get_type().is(py::type::of<as::CallCompaction>())) {
      const as::CallCompaction c = pre_edge_transform.cast<as::CallCompaction>();
      hooks.pre_edge_transform = [c](Json& results) { c(results); };
      hooks.transform_reads_packed = true;
    } else {
      hooks.pre_edge_transform = [&](Json& results) {
        py::gil_scoped_acquire gil;
        {
          const core::py::SharedKeys shared;
          host_records = core::py::to_python(results);
        }
        pre_edge_transform(host_records);
        results = core::py::from_python(host_records);
      };
    }
  }
  Json doc;
  {
    py::gil_scoped_release nogil;
    doc = as::analyze_directory(t, skip, hooks);
  }
  // The last frees and release go on after the call returns.
  struct Finish {
    core::Reclaimer& r;
    ~Finish() { r.finish_in_background(); }
  } finish{reclaimer};
  if (!host_records) return core::py::consume_to_python(doc, reclaimer);
  Json files = std::move(doc["files"]);
  doc["files"] = Json::array();
  as::plain_files(files);
  py::object out = core::py::consume_to_python(doc, reclaimer);
  core::py::update_in_place(host_records, files);
  reclaimer.discard(std::move(files));
  out["files"] = host_records;
  return out;
}

auto py_other_files_list(py::handle names) {
  py::list out;
  for (const auto& s : as::other_files_list(core::py::name_items(names, "a path"))) out.append(str_of(s));
  return out;
}

auto py_find_skipped_dirs(py::handle target, py::handle skip) {
  const std::string t = core::py::fs_path_arg(target, "target", true);
  const std::vector<std::string> names = core::py::fs_str_items(skip, "a skip name");
  std::vector<std::string> found;
  {
    py::gil_scoped_release nogil;
    found = as::find_skipped_dirs(t, names);
  }
  py::list out;
  for (const auto& p : found) out.append(fs_str(p));
  return out;
}

}  // namespace

void bind_driver(py::module_& m) {
  m.def("other_files_list", &py_other_files_list, py::arg("names"),
      "The distinct names sorted; past OTHER_FILES_MAX, the first ones and \"... (+N more)\".");

  m.def("find_skipped_dirs", &py_find_skipped_dirs, py::arg("target"), py::arg("skip"),
      "The outermost skipped directories below target, sorted, at most SKIPPED_DIRS_MAX.");

  py::cpp_function driver(&analyze_directory_py, py::name("analyze_directory"), py::scope(m), py::arg("target"),
                          py::arg("skip_dirs") = py::none(), py::arg("on_progress") = py::none(),
                          py::arg("pre_edge_transform") = py::none(),
                          "The map document (schema 3) of a directory or a single file.");
  py::object wrapped = m.attr("on_deep_call")(driver);
  m.attr("analyze_directory") = wrapped;
  bound_driver = wrapped.ptr();
  Py_INCREF(bound_driver);  // held for the process, like the module itself
}

}  // namespace terrain2::bind
