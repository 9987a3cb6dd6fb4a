#include "pinmark/script.h"

#include <algorithm>

#include "core/text.h"
#include "pinmark/patterns.h"
#include "pinmark/stylesheet.h"

namespace pinmark {

namespace {

core::Json lookup_targets(std::string_view api, std::string_view arg) {
  if (api == "getElementById") return core::Json::array({selector_target("id", arg)});
  if (api == "getElementsByTagName") return core::Json::array({selector_target("tag", arg)});
  if (api == "getElementsByName") return core::Json::array({selector_target("attr", "name")});
  if (api == "getElementsByClassName") {
    core::Json out = core::Json::array();
    for (std::string_view w : core::text::split_ws(arg)) out.push_back(selector_target("class", w));
    return out;
  }
  return parse_selector(arg);
}

}  // namespace

core::Json scan_js(std::string_view js_text, std::int64_t base_line) {
  core::Json refs = core::Json::array();
  // Matches come in text order, so line feeds are counted once, incrementally.
  std::size_t counted_to = 0;
  std::int64_t line_feeds = 0;
  pattern(Pattern::JS_QUERY).for_each(js_text, [&](const core::Match& m) {
    line_feeds += std::count(js_text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                             js_text.begin() + static_cast<std::ptrdiff_t>(m.start()), '\n');
    counted_to = m.start();
    const std::string_view api = m.group(1), arg = m.group(3);
    core::Json rec = core::Json::object();
    rec["api"] = api;
    rec["op"] = "query";
    rec["selector"] = core::text::cap_cut(arg, SELECTOR_MAX_CHARS);
    rec["targets"] = lookup_targets(api, arg);
    rec["line"] = base_line + line_feeds + 1;
    refs.push_back(std::move(rec));
    return true;
  });
  return refs;
}

}  // namespace pinmark
