// pinmark: the web anchor index. Binds the scanners, the embedded-region
// search, the cascade, the anchor join, the drivers, the command line and the
// module's constants and compiled patterns. The shims live in bind/.
//
// The records a directory run returns are the caller's Python objects: the
// stat cache holds them, later runs hand back the very same ones, and the
// cascade writes `effective` into them. The scanning, the walk, the cascade
// and the join run in C++ without the GIL.
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/regex.h"
#include "pinmark/bind/bindings.h"
#include "pinmark/bind/records.h"
#include "pinmark/driver.h"
#include "pinmark/patterns.h"
#include "pinmark/regions.h"

namespace py = pybind11;
namespace b = pinmark::bind;

namespace {

py::set web_exts() {
  py::set exts;
  for (std::string_view e : pinmark::WEB_EXTS) exts.add(py::str(e.data(), e.size()));
  return exts;
}

py::dict key_prefix() {
  py::dict prefix;
  for (const auto& [k, v] : pinmark::KEY_PREFIX) prefix[py::str(k.data(), k.size())] = py::str(v.data(), v.size());
  return prefix;
}

void add_patterns(py::module_& m) {
  const int host_dotall = py::module_::import("re").attr("DOTALL").cast<int>();
  for (const auto& p : pinmark::PATTERNS)
    m.attr(std::string(p.name).c_str()) =
        core::py::compile_pattern(std::string(p.text), (p.flags & core::Regex::DOTALL) ? host_dotall : 0);
}

void main_shim() { core::py::run_command_line(b::run_main); }

}  // namespace

PYBIND11_MODULE(pinmark, m) {
  core::py::register_errors();
  b::init_keys();
  // Node objects that tag_and_attrs takes are langpack's type.
  py::module_::import("langpack");
  m.doc() = "Web anchor index: where each HTML handle is declared, styled and looked up, with cascade winners.";

  m.attr("_MIN_EMBED") = pinmark::MIN_EMBED;
  m.attr("_WEB_EXTS") = web_exts();
  m.attr("_KEY_PREFIX") = key_prefix();
  add_patterns(m);

  m.def("_css_shaped", &b::css_shaped, py::arg("text"));
  m.def("_string_content", &b::string_content, py::arg("text"));
  m.def("_classify_region", &b::classify_region, py::arg("text"));
  m.def("_embedded_regions", &b::embedded_regions, py::arg("source_text"));
  m.def("parse_selector", &b::parse_selector, py::arg("selector"));
  m.def("scan_css", &b::scan_css, py::arg("css_text"), py::arg("base_line"));
  m.def("scan_html", &b::scan_html, py::arg("html_text"), py::arg("base_line"), py::arg("counter"));
  m.def("_tag_and_attrs", &b::tag_and_attrs, py::arg("open_node"));
  m.def("_parse_inline_style", &b::parse_inline_style, py::arg("style_text"));
  m.def("scan_js", &b::scan_js, py::arg("js_text"), py::arg("base_line"));
  m.def("_specificity", &b::specificity, py::arg("tokens"), "(ids, classes, tags) of a list of selector tokens.");
  m.def("_cascade_groups", &b::cascade_groups, py::arg("selector"),
        "The comma groups of a selector: subject, spec and the three exclusion flags.");
  m.def("_matches", &b::matches, py::arg("subject"), py::arg("element"),
        "Whether every subject token passes on the element.");
  m.def("compute_cascades", &b::compute_cascades, py::arg("files"),
        "Writes each element's winning rule per property into its `effective`, in place.");
  m.def("_anchor_key", &b::anchor_key, py::arg("kind"), py::arg("name"),
        "The handle key of a kind and a name, or None for a kind without cards.");
  m.def("build_anchors", &b::build_anchors, py::arg("files"),
        "Handle key to anchor card: the sites that declare, style, grab and use each handle.");
  m.def("analyze_file", &b::analyze_file, py::arg("path"), py::arg("source_text"),
        "One file's web record, routed by the suffix of path, or None when it has no web content.");
  m.def("analyze_directory", &b::analyze_directory, py::arg("root"), py::arg("cache") = py::none(),
        "The anchor index document of a project; cache, a dict kept by the caller, is updated in place.");
  // The directory run walks syntax trees: it runs on a big-stack worker.
  m.attr("analyze_directory") = py::module_::import("deepcall").attr("on_deep_call")(m.attr("analyze_directory"));
  m.def("_main", &main_shim, "The command line: build the anchor index of a file or directory into a JSON file.");
}
