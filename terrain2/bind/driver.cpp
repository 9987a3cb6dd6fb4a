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
#include "core/packed.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "terrain2/bind/bindings.h"
#include "core/py/gc.h"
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
using core::py::name_arg;
using core::py::str_of;

// Values handed to the reclaimer a batch at a time: one hand-over per item
// would cost this thread an allocation and a lock each.
class DiscardBatch {
 public:
  explicit DiscardBatch(core::Reclaimer& reclaimer) : reclaimer_(reclaimer) { items_.reserve(kSize); }
  ~DiscardBatch() { flush(); }
  DiscardBatch(const DiscardBatch&) = delete;
  DiscardBatch& operator=(const DiscardBatch&) = delete;

  void add(Json&& v) {
    items_.push_back(std::move(v));
    if (items_.size() == kSize) flush();
  }
  void flush() {
    if (items_.empty()) return;
    reclaimer_.discard(std::move(items_));
    items_ = std::vector<Json>();
    items_.reserve(kSize);
  }

 private:
  static constexpr std::size_t kSize = 256;
  core::Reclaimer& reclaimer_;
  std::vector<Json> items_;
};

// A section held as packed rows as host objects, a row at a time.
py::object rows_to_python(const Json& rows) {
  const core::RowsView view(rows);
  if (!view.object()) {
    py::list list(view.size());
    for (std::size_t i = 0; i < view.size(); ++i)
      PyList_SET_ITEM(list.ptr(), i, core::py::row_to_python(view.row(i)).release().ptr());
    return list;
  }
  py::dict table;
  for (std::size_t i = 0; i < view.size(); ++i) {
    const core::RowsView::Row row = view.row(i);
    table[core::py::shared_str(row.key)] = core::py::row_to_python(row);
  }
  return table;
}

// The document as host objects. Each record and each table entry goes to
// the reclaimer once its host form exists, and the pages of a large
// section go back to the system once it is converted (the host's objects
// cannot reuse them), so the two forms never both hold the whole map; the
// frees and the releases run on the reclaimer's thread. Equal texts become one
// str across the whole document (an id stands in edges, defs and flow
// alike). The collector rests meanwhile: its passes over the new
// containers would find nothing.
py::object consume_to_python(Json& doc, core::Reclaimer& reclaimer) {
  constexpr std::size_t kLargeSection = 256;  // items; smaller ones wait for the last release
  const core::py::SharedKeys shared;
  const core::py::GcPause pause;
  py::dict out;
  for (auto& [key, value] : doc.items()) {
    py::str k = core::py::shared_str(key);
    const std::size_t items = core::is_rows(value)                       ? core::RowsView(value).size()
                              : value.is_array() || value.is_object() ? value.size()
                                                                      : 0;
    DiscardBatch batch(reclaimer);
    if (core::is_rows(value)) {
      out[k] = rows_to_python(value);
    } else if (value.is_array()) {
      py::list list(value.size());
      std::size_t i = 0;
      for (Json& v : value) {
        PyList_SET_ITEM(list.ptr(), i++, core::py::to_python(v).release().ptr());
        batch.add(std::move(v));
      }
      out[k] = list;
    } else if (value.is_object() && !core::is_tuple(value) && !core::is_set(value)) {
      py::dict table;
      for (auto& [tk, tv] : value.items()) {
        table[core::py::shared_str(tk)] = core::py::to_python(tv);
        batch.add(std::move(tv));
      }
      out[k] = table;
    } else {
      out[k] = core::py::to_python(value);
    }
    batch.flush();
    reclaimer.discard(std::move(value));
    if (items >= kLargeSection) reclaimer.release_pages();
  }
  doc = nullptr;
  return out;
}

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
  if (!host_records) return consume_to_python(doc, reclaimer);
  Json files = std::move(doc["files"]);
  doc["files"] = Json::array();
  core::unpacked(files);
  py::object out = consume_to_python(doc, reclaimer);
  core::py::update_in_place(host_records, files);
  reclaimer.discard(std::move(files));
  out["files"] = host_records;
  return out;
}

auto py_other_files_list(py::handle names) {
  std::vector<std::string> list;
  for (py::handle n : names) list.push_back(name_arg(n, "a path"));
  py::list out;
  for (const auto& s : as::other_files_list(std::move(list))) out.append(str_of(s));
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
  m.def(
      "other_files_list",
      &py_other_files_list,
      py::arg("names"),
      "The distinct names sorted; past OTHER_FILES_MAX, the first ones and \"... (+N more)\".");

  m.def(
      "find_skipped_dirs",
      &py_find_skipped_dirs,
      py::arg("target"), py::arg("skip"),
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
