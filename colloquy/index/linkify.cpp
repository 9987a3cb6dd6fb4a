/*
 * Turns inline code spans of answer HTML into navigation references when the text inside names one
 * id. The overload taking the mention index wraps its sole_id in a callback and hands over to the
 * other, which scans the defused HTML once from left to right, asks the callback about each
 * well-formed span and copies the rest through unchanged.
 */
#include "colloquy/index/linkify.h"

#include "colloquy/settings/markdown.h"
#include "core/text.h"

namespace colloquy::index {

namespace {

constexpr std::string_view kOpen = "<code>";
constexpr std::string_view kClose = "</code>";

// The span's text less its surrounding white space and a trailing
// parenthesised part: "Widget.run(x) " looks up "Widget.run".
std::string_view lookup_text(std::string_view raw) {
  std::string_view s = core::text::strip(raw);
  // The first parenthesis decides, so "f(a).g(b)" looks up "f"; a text that does not end in a
  // closing one, as "f(x) + 1", is kept whole.
  const std::size_t paren = s.find('(');
  if (paren != std::string_view::npos && s.ends_with(')')) s = s.substr(0, paren);
  return s;
}

}  // namespace

std::string linkify(const MentionIndex& mentions, std::string_view answer_html) {
  return linkify(
      [&mentions](std::string_view text) -> std::optional<std::string_view> {
        const std::string* id = mentions.sole_id(text);
        if (id == nullptr) return std::nullopt;
        return std::string_view(*id);
      },
      answer_html);
}

std::string linkify(const SoleId& sole_id, std::string_view answer_html) {
  const std::string html = settings::defuse_anchors(answer_html);
  const std::string_view s = html;
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  for (std::size_t at = s.find(kOpen); at != std::string_view::npos; at = s.find(kOpen, at + 1)) {
    const std::size_t body = at + kOpen.size();
    const std::size_t stop = s.find_first_of("<\n", body);
    // An empty or broken span is passed over and the search resumes one character on, so a span
    // opened inside another is still found.
    if (stop == std::string_view::npos || stop == body || s.substr(stop, kClose.size()) != kClose) continue;
    const std::string_view raw = s.substr(body, stop - body);
    const std::optional<std::string_view> id = sole_id(lookup_text(raw));
    if (!id) {
      at = stop + kClose.size() - 1;  // the match stays as it is; scanning goes on after it
      continue;
    }
    out.append(s.substr(copied, at - copied));
    out += "<code class=\"nav-ref\" data-nav-id=\"";
    out += settings::html_escape(*id);
    out += "\">";
    out.append(raw);
    out.append(kClose);
    copied = stop + kClose.size();
    at = copied - 1;
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace colloquy::index
