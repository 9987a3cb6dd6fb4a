// pinmark's entry points, one short shim each; module.cpp binds them.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "core/tree.h"

namespace pinmark::bind {

namespace py = pybind11;

// Scanners (scanners.cpp).
bool css_shaped(py::handle text);
py::str string_content(py::handle text);
py::object classify_region(py::handle text);
py::object embedded_regions(py::handle source_text);
py::object parse_selector(py::handle selector);
py::object scan_css(py::handle css_text, std::int64_t base_line);
py::object scan_html(py::handle html_text, std::int64_t base_line, py::handle counter);
py::tuple tag_and_attrs(const core::ts::Node& open_node);
py::object parse_inline_style(py::handle style_text);
py::object scan_js(py::handle js_text, std::int64_t base_line);

// Cascade and join (index.cpp).
py::tuple specificity(py::handle tokens);
py::object cascade_groups(py::handle selector);
bool matches(py::handle subject, py::handle element);
void compute_cascades(py::handle files);
py::object anchor_key(py::handle kind, py::handle name);
py::dict build_anchors(py::handle files);

// Drivers and the command line (directory.cpp).
py::object analyze_file(py::handle path, py::handle source_text);
py::dict analyze_directory(py::handle root, py::handle cache);
void run_main();

}  // namespace pinmark::bind
