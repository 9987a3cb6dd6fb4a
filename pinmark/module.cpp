// pinmark: the web anchor index. Binds the scanners, the embedded-region
// search and the module's constants and compiled patterns.
#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/pybridge.h"
#include "core/tree.h"
#include "pinmark/css_shape.h"
#include "pinmark/html.h"
#include "pinmark/patterns.h"
#include "pinmark/regions.h"
#include "pinmark/script.h"
#include "pinmark/stylesheet.h"

namespace py = pybind11;
using core::py::to_python;

namespace {

// A text argument: str only (bytes would otherwise be taken as UTF-8).
std::string text_arg(py::handle obj, const char* what) {
  if (!PyUnicode_Check(obj.ptr()))
    throw core::TypeError(std::string(what) + " must be str, not " + Py_TYPE(obj.ptr())->tp_name);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!p) throw py::error_already_set();
  return std::string(p, static_cast<std::size_t>(n));
}

// Runs the C++ work without the GIL.
template <typename F>
auto nogil(F&& f) {
  py::gil_scoped_release release;
  return f();
}

std::int64_t counter_value(py::handle counter) {
  py::object v = counter[py::int_(0)];
  if (!PyLong_Check(v.ptr())) throw core::TypeError("counter[0] must be an int");
  return v.cast<std::int64_t>();
}

}  // namespace

PYBIND11_MODULE(pinmark, m) {
  core::py::register_errors();
  // Node objects that _tag_and_attrs takes are langpack's type.
  py::module_::import("langpack");
  m.doc() = "Web anchor index: markup, stylesheet and script scanners and embedded web regions.";

  m.attr("_MIN_EMBED") = pinmark::MIN_EMBED;
  py::set exts;
  for (std::string_view e : pinmark::WEB_EXTS) exts.add(py::str(e.data(), e.size()));
  m.attr("_WEB_EXTS") = exts;
  py::dict prefix;
  for (const auto& [k, v] : pinmark::KEY_PREFIX) prefix[py::str(k.data(), k.size())] = py::str(v.data(), v.size());
  m.attr("_KEY_PREFIX") = prefix;

  const int host_dotall = py::module_::import("re").attr("DOTALL").cast<int>();
  for (const auto& p : pinmark::PATTERNS)
    m.attr(std::string(p.name).c_str()) =
        core::py::compile_pattern(std::string(p.text), (p.flags & core::Regex::DOTALL) ? host_dotall : 0);

  m.def("_css_shaped", [](py::handle text) {
    const std::string s = text_arg(text, "text");
    return nogil([&] { return pinmark::_css_shaped(s); });
  }, py::arg("text"));

  m.def("_string_content", [](py::handle text) {
    const std::string s = text_arg(text, "text");
    return py::str(nogil([&] { return pinmark::_string_content(s); }));
  }, py::arg("text"));

  m.def("_classify_region", [](py::handle text) -> py::object {
    const std::string s = text_arg(text, "text");
    const std::string_view kind = nogil([&] { return pinmark::_classify_region(s); });
    if (kind.empty()) return py::none();
    return py::str(kind.data(), kind.size());
  }, py::arg("text"));

  m.def("_embedded_regions", [](py::handle source_text) {
    const std::string s = text_arg(source_text, "source_text");
    return to_python(nogil([&] { return pinmark::regions_to_json(pinmark::_embedded_regions(s)); }));
  }, py::arg("source_text"));

  m.def("parse_selector", [](py::handle selector) {
    const std::string s = text_arg(selector, "selector");
    return to_python(nogil([&] { return pinmark::parse_selector(s); }));
  }, py::arg("selector"));

  m.def("scan_css", [](py::handle css_text, std::int64_t base_line) {
    const std::string s = text_arg(css_text, "css_text");
    return to_python(nogil([&] { return pinmark::scan_css(s, base_line); }));
  }, py::arg("css_text"), py::arg("base_line"));

  m.def("scan_html", [](py::handle html_text, std::int64_t base_line, py::object counter) {
    const std::string s = text_arg(html_text, "html_text");
    const std::int64_t start = counter_value(counter);
    std::int64_t next = start;
    core::Json result = nogil([&] { return pinmark::scan_to_json(pinmark::scan_html(s, base_line, next)); });
    // The caller's list is advanced in place, as the file's ordinals run on.
    if (next != start) counter[py::int_(0)] = py::int_(next);
    return to_python(result);
  }, py::arg("html_text"), py::arg("base_line"), py::arg("counter"));

  m.def("_tag_and_attrs", [](const core::ts::Node& open_node) {
    pinmark::StartTag st = pinmark::_tag_and_attrs(open_node.tree->source(), open_node.raw);
    return py::make_tuple(py::str(st.tag), to_python(st.attrs.to_json()));
  }, py::arg("open_node"));

  m.def("_parse_inline_style", [](py::handle style_text) {
    const std::string s = text_arg(style_text, "style_text");
    return to_python(nogil([&] { return pinmark::_parse_inline_style(s).to_json(); }));
  }, py::arg("style_text"));

  m.def("scan_js", [](py::handle js_text, std::int64_t base_line) {
    const std::string s = text_arg(js_text, "js_text");
    return to_python(nogil([&] { return pinmark::scan_js(s, base_line); }));
  }, py::arg("js_text"), py::arg("base_line"));
}
