#include "colloquy/settings/markdown.h"

#include <array>
#include <cstdint>

#include "core/regex.h"
#include "core/text.h"

namespace colloquy::settings {

namespace txt = core::text;

namespace {

const core::Regex& block_start() {
  static const core::Regex re(MD_BLOCK_START);
  return re;
}

const core::Regex& fence() {
  static const core::Regex re(MD_FENCE);
  return re;
}

}  // namespace

std::string prepare_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::string_view prev;
  bool in_fence = false;
  bool first = true;
  const auto emit = [&](std::string_view line) {
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  };
  for (std::string_view line : txt::split(text, "\n")) {
    if (fence().match(line)) {
      in_fence = !in_fence;
    } else if (!in_fence && !txt::strip(prev).empty() && block_start().match(line) && !block_start().match(prev)) {
      emit("");
    }
    emit(line);
    prev = line;
  }
  return out;
}

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_xdigit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A mark for an "&" that begins no reference decoded here: a browser may
// still read it as one, so a scheme cannot be ruled out where it stands.
constexpr char kUndecoded = '\x01';

// The value with numeric references and the five basic named ones decoded.
std::string decode_references(std::string_view v) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed{
      {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}}};
  std::string out;
  std::size_t i = 0;
  while (i < v.size()) {
    if (v[i] != '&') {
      out.push_back(v[i++]);
      continue;
    }
    std::size_t j = i + 1;
    if (j < v.size() && v[j] == '#') {
      ++j;
      const bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
      if (hex) ++j;
      std::uint32_t cp = 0;
      const std::size_t digits_at = j;
      while (j < v.size() && (hex ? ascii_xdigit(v[j]) : ascii_digit(v[j]))) {
        const char d = ascii_lower(v[j]);
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d <= '9' ? d - '0' : d - 'a' + 10);
        if (cp > 0x10FFFF) cp = 0x110000;
        ++j;
      }
      if (j > digits_at) {
        if (j < v.size() && v[j] == ';') ++j;
        txt::append_cp(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0 ? 0xFFFD : cp);
        i = j;
        continue;
      }
    } else {
      bool named = false;
      for (const auto& [name, c] : kNamed) {
        if (v.substr(j, name.size()) == name) {
          out.push_back(c);
          i = j + name.size();
          named = true;
          break;
        }
      }
      if (named) continue;
    }
    out.push_back(kUndecoded);
    ++i;
  }
  return out;
}

bool is_control_or_space(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

bool safe_url(std::string_view value) {
  std::string url;
  for (char c : decode_references(value))
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
  std::size_t a = 0, b = url.size();
  while (a < b && is_control_or_space(static_cast<unsigned char>(url[a])) && url[a] != kUndecoded) ++a;
  while (b > a && is_control_or_space(static_cast<unsigned char>(url[b - 1])) && url[b - 1] != kUndecoded) --b;
  const std::string_view u = std::string_view(url).substr(a, b - a);
  const std::size_t stop = u.find_first_of(":/?#");
  const std::string_view head = u.substr(0, stop);
  if (head.find(kUndecoded) != std::string_view::npos) return false;
  if (stop == std::string_view::npos || u[stop] != ':') return true;  // relative
  const std::string scheme = lower_ascii(head);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

namespace {

bool is_url_attribute(const std::string& name) {
  static constexpr std::array<std::string_view, 20> kUrl{
      "href",     "src",      "action",   "formaction", "cite",     "background", "poster",
      "data",     "codebase", "longdesc", "usemap",     "ping",     "lowsrc",     "dynsrc",
      "manifest", "icon",     "archive",  "profile",    "classid",  "xlink:href"};
  for (std::string_view u : kUrl)
    if (name == u) return true;
  return false;
}

bool safe_srcset(std::string_view value) {
  for (std::string_view candidate : txt::split(value, ",")) {
    const std::vector<std::string_view> words = txt::split_ws(candidate);
    if (!words.empty() && !safe_url(words.front())) return false;
  }
  return true;
}

bool keep_attribute(const std::string& name, std::string_view value) {
  if (name.size() >= 2 && name[0] == 'o' && name[1] == 'n') return false;
  if (name == "srcset" || name == "imagesrcset") return safe_srcset(value);
  if (is_url_attribute(name)) return safe_url(value);
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Copies one start tag beginning at html[i] == '<' with its unsafe
// attributes left out; returns the position after it.
std::size_t copy_start_tag(std::string_view html, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  while (j < html.size() && !is_space(html[j]) && html[j] != '>' && html[j] != '/') ++j;
  out.append(html.substr(i, j - i));
  while (j < html.size()) {
    const std::size_t attr_at = j;
    while (j < html.size() && is_space(html[j])) ++j;
    if (j >= html.size() || html[j] == '>' || (html[j] == '/' && j + 1 < html.size() && html[j + 1] == '>')) {
      out.append(html.substr(attr_at, j - attr_at));
      break;
    }
    const std::size_t name_at = j;
    while (j < html.size() && !is_space(html[j]) && html[j] != '=' && html[j] != '>' &&
           !(html[j] == '/' && j + 1 < html.size() && html[j + 1] == '>'))
      ++j;
    if (j == name_at) ++j;  // a stray "/" or "="
    const std::string name = lower_ascii(html.substr(name_at, j - name_at));
    std::size_t k = j;
    while (k < html.size() && is_space(html[k])) ++k;
    std::string_view value;
    if (k < html.size() && html[k] == '=') {
      ++k;
      while (k < html.size() && is_space(html[k])) ++k;
      if (k < html.size() && (html[k] == '"' || html[k] == '\'')) {
        const char q = html[k];
        const std::size_t close = html.find(q, k + 1);
        const std::size_t end = close == std::string_view::npos ? html.size() : close;
        value = html.substr(k + 1, end - k - 1);
        j = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        const std::size_t v_at = k;
        while (k < html.size() && !is_space(html[k]) && html[k] != '>') ++k;
        value = html.substr(v_at, k - v_at);
        j = k;
      }
    }
    if (keep_attribute(name, value)) out.append(html.substr(attr_at, j - attr_at));
  }
  const std::size_t end = html.find('>', j);
  if (end == std::string_view::npos) {
    out.append(html.substr(j));
    return html.size();
  }
  out.append(html.substr(j, end + 1 - j));
  return end + 1;
}

}  // namespace

std::string drop_unsafe_attributes(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    if (lt + 1 < html.size() && ascii_alpha(html[lt + 1])) {
      i = copy_start_tag(html, lt, out);
    } else {
      out.push_back('<');
      i = lt + 1;
    }
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string defuse_anchors(std::string_view html) {
  static const core::Regex anchor(ANCHOR_RE, core::Regex::IGNORECASE | core::Regex::DOTALL);
  static const core::Regex web("https?://", core::Regex::IGNORECASE);
  return anchor.sub(html, [](const core::Match& m) {
    const std::string_view href = m.group(1), content = m.group(2);
    if (!web.match(href)) return std::string(content);
    return "<a href=\"" + html_escape(href) + "\" target=\"_blank\" rel=\"noopener noreferrer\">" +
           std::string(content) + "</a>";
  });
}

}  // namespace colloquy::settings
