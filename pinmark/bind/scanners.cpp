// The scanners and the embedded-region search: text in, records out.
#include "core/errors.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "pinmark/bind/bindings.h"
#include "pinmark/css_shape.h"
#include "pinmark/html.h"
#include "pinmark/regions.h"
#include "pinmark/script.h"
#include "pinmark/stylesheet.h"

namespace pinmark::bind {

using core::py::nogil;
using core::py::str_arg;
using core::py::to_python;

namespace {
// An int too large for 64 bits passes the type check and then makes the cast throw.
std::int64_t counter_value(py::handle counter) {
  py::object v = core::py::get_item(counter, py::int_(0));
  if (!PyLong_Check(v.ptr())) throw core::TypeError("counter[0] must be an int");
  return v.cast<std::int64_t>();
}
}  // namespace

bool css_shaped(py::handle text) {
  const std::string s = str_arg(text, "text");
  // The scan works on a std::string, not on the host's str, so it can run with the host's lock
  // released. The functions below follow the same pattern and build host objects only after the
  // lock is held again.
  return nogil([&] { return pinmark::css_shaped(s); });
}

py::str string_content(py::handle text) {
  const std::string s = str_arg(text, "text");
  return py::str(nogil([&] { return pinmark::string_content(s); }));
}

py::object classify_region(py::handle text) {
  const std::string s = str_arg(text, "text");
  const std::string_view kind = nogil([&] { return pinmark::classify_region(s); });
  // No kind is reported as None, not as an empty str.
  if (kind.empty()) return py::none();
  // A string_view need not end in a zero byte, so the length is passed too.
  return py::str(kind.data(), kind.size());
}

py::object embedded_regions(py::handle source_text) {
  const std::string s = str_arg(source_text, "source_text");
  return to_python(nogil([&] { return regions_to_json(pinmark::embedded_regions(s)); }));
}

py::object parse_selector(py::handle selector) {
  const std::string s = str_arg(selector, "selector");
  return to_python(nogil([&] { return pinmark::parse_selector(s); }));
}

py::object scan_css(py::handle css_text, std::int64_t base_line) {
  const std::string s = str_arg(css_text, "css_text");
  return to_python(nogil([&] { return pinmark::scan_css(s, base_line); }));
}

// The scan counts on a local copy, and the caller's counter is written only after it returns. If
// the scan throws, the counter keeps its old value; if it starts at 5 and ends at 8, counter[0]
// becomes 8.
py::object scan_html(py::handle html_text, std::int64_t base_line, py::handle counter) {
  const std::string s = str_arg(html_text, "html_text");
  const std::int64_t start = counter_value(counter);
  std::int64_t next = start;
  core::Json result = nogil([&] { return scan_to_json(pinmark::scan_html(s, base_line, next)); });
  // The caller's list is advanced in place, as the file's ordinals run on.
  if (next != start) core::py::set_item(counter, py::int_(0), py::int_(next));
  return to_python(result);
}

// Reads the source through the node's tree, which must be set and still alive. Unlike its
// neighbours it keeps the host's lock throughout.
py::tuple tag_and_attrs(const core::ts::Node& open_node) {
  StartTag st = pinmark::tag_and_attrs(open_node.tree->source(), open_node.raw);
  return py::make_tuple(py::str(st.tag), to_python(pinmark::to_json(st.attrs)));
}

py::object parse_inline_style(py::handle style_text) {
  const std::string s = str_arg(style_text, "style_text");
  // Both the parse and the conversion to JSON run without the lock; only to_python needs it.
  return to_python(nogil([&] { return pinmark::to_json(pinmark::parse_inline_style(s)); }));
}

// The base line is handed on as given, with no range check here.
py::object scan_js(py::handle js_text, std::int64_t base_line) {
  const std::string s = str_arg(js_text, "js_text");
  return to_python(nogil([&] { return pinmark::scan_js(s, base_line); }));
}

}  // namespace pinmark::bind
