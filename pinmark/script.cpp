#include "pinmark/script.h"

#include <algorithm>

#include "core/text.h"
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

// The lookup methods, in the pattern's order of alternatives.
constexpr std::string_view kMethods[] = {
    "getElementById",    "querySelectorAll",     "querySelector", "getElementsByClassName",
    "getElementsByName", "getElementsByTagName", "closest",       "matches"};

struct Lookup {
  std::size_t start, end;  // the match: "." up to just past the closing quote
  std::string_view api, arg;
};

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    std::size_t next = i;
    if (!core::text::is_space(core::text::next_cp(text, next))) break;
    i = next;
  }
  return i;
}

// Every match of the lookup pattern, left to right without overlap. Written
// by hand: a backtracking engine with a step limit gives up on a quote left
// open in a large script, where the host's engine simply finds no match.
// `last_quote` makes a quote that never closes fail at once, so the scan
// stays linear however many lookups open it.
template <typename F>
void for_each_lookup(std::string_view text, F&& f) {
  const std::size_t last_quote[2] = {text.rfind('\''), text.rfind('"')};
  std::size_t pos = 0;
  for (std::size_t p; (p = text.find('.', pos)) != std::string_view::npos;) {
    pos = p + 1;
    for (std::string_view api : kMethods) {
      if (text.substr(p + 1, api.size()) != api) continue;
      std::size_t i = skip_space(text, p + 1 + api.size());
      if (i >= text.size() || text[i] != '(') continue;
      i = skip_space(text, i + 1);
      if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) continue;
      const char q = text[i];
      const std::size_t last = last_quote[q == '"'];
      if (last == i) continue;
      const std::size_t close = text.find(q, i + 1);
      f(Lookup{p, close + 1, api, text.substr(i + 1, close - i - 1)});
      pos = close + 1;
      break;
    }
  }
}

}  // namespace

core::Json scan_js(std::string_view js_text, std::int64_t base_line) {
  core::Json refs = core::Json::array();
  // Matches come in text order, so line feeds are counted once, incrementally.
  std::size_t counted_to = 0;
  std::int64_t line_feeds = 0;
  for_each_lookup(js_text, [&](const Lookup& m) {
    line_feeds += std::count(js_text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                             js_text.begin() + static_cast<std::ptrdiff_t>(m.start), '\n');
    counted_to = m.start;
    const std::string_view api = m.api, arg = m.arg;
    core::Json rec = core::Json::object();
    rec["api"] = api;
    rec["op"] = "query";
    rec["selector"] = core::text::cap_cut(arg, SELECTOR_MAX_CHARS);
    rec["targets"] = lookup_targets(api, arg);
    rec["line"] = base_line + line_feeds + 1;
    refs.push_back(std::move(rec));
  });
  return refs;
}

}  // namespace pinmark
