// Python bindings of the file pass: analyze_file, and classify_and_analyze
// bound already wrapped by the big-stack decorator, so the name in the module
// is the wrapped entry point. Paths are str or path-like; they reach the file
// system as the host's file-system bytes.
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/pybridge.h"
#include "terrain2/bindings.h"
#include "terrain2/filepass/filepass.h"

namespace py = pybind11;

namespace terrain2 {

namespace {

// os.fsencode(os.fspath(obj)) for a str or path-like giving str.
std::string fs_path(py::handle obj, const char* what) {
  py::module_ os = py::module_::import("os");
  py::object p = os.attr("fspath")(obj);
  if (!PyUnicode_Check(p.ptr()))
    throw core::TypeError(std::string(what) + " must be str or a path-like object giving str, not " +
                          Py_TYPE(p.ptr())->tp_name);
  return os.attr("fsencode")(p).cast<std::string>();
}

std::optional<std::string> opt_fs_path(py::handle obj, const char* what) {
  if (obj.is_none()) return std::nullopt;
  return fs_path(obj, what);
}

}  // namespace

void bind_filepass_driver(py::module_& m) {
  m.def(
      "analyze_file",
      [](py::object path, py::object base) -> py::object {
        const std::string p = fs_path(path, "path");
        const std::optional<std::string> b = opt_fs_path(base, "base");
        std::optional<core::Json> record;
        {
          py::gil_scoped_release nogil;
          record = analyze_file(p, b);
        }
        if (!record) return py::none();
        return core::py::to_python(*record);
      },
      py::arg("path"), py::arg("base") = py::none(),
      "The file's FileRecord; None when its suffix has no language or it is a data blob (a line over "
      "MAX_ANALYZED_LINE characters).");

  py::cpp_function classify(
      [](py::object path, py::object base) {
        const std::string p = fs_path(path, "path");
        const std::optional<std::string> b = opt_fs_path(base, "base");
        ClassifyOutcome out;
        {
          py::gil_scoped_release nogil;
          out = classify_and_analyze(p, b);
        }
        return py::make_tuple(py::str(out.status), core::py::to_python(out.payload));
      },
      py::name("classify_and_analyze"), py::scope(m), py::arg("path"), py::arg("base"),
      "(status, payload) of one file: (\"ok\", record), (\"no_grammar\", None), (\"data_blob\", None), "
      "(\"special_file\", None) for a FIFO, socket or device (never opened) or "
      "(\"parse_error\", \"<error type>: <message>\" cut to 160 characters).");
  m.attr("classify_and_analyze") = m.attr("on_deep_call")(classify);
}

}  // namespace terrain2
