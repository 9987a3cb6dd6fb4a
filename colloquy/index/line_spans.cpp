#include "colloquy/index/line_spans.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <set>
#include <utility>

#include "colloquy/index/checks.h"

namespace colloquy::index {

namespace {

using core::Json;

// A record's integer line; a number past the signed 64-bit range reads as
// the largest one.
bool line_of(const Json* v, std::int64_t& out) {
  if (v == nullptr || !v->is_number_integer()) return false;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    out = std::numeric_limits<std::int64_t>::max();
  else out = v->get<std::int64_t>();
  return true;
}

struct Span {
  std::int64_t start, end;  // inclusive
  std::uint32_t node;
  std::uint64_t width() const { return static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start); }
};

}  // namespace

LineSpans::LineSpans(const std::vector<const Json*>& nodes) {
  assert(nodes.size() < kNone);
  std::unordered_map<std::string, std::vector<Span>> spans;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const Json& node = *nodes[i];
    const Json* path = optional(node, "path");
    if (path == nullptr || !path->is_string() || is_text(optional(node, "UI_category"), "module")) continue;
    std::int64_t start = 0, end = 0;
    if (!line_of(optional(node, "start_line"), start)) continue;
    if (!line_of(optional(node, "end_line"), end)) end = start;
    if (end < start) continue;  // holds no line
    spans[path->get_ref<const std::string&>()].push_back({start, end, i});
  }
  // Sweep each file's lines: a span enters at its start and leaves after
  // its end; the narrowest open span, the first in table order among
  // equals, names the stretch up to the next change.
  for (auto& [path, list] : spans) {
    std::vector<std::pair<std::int64_t, const Span*>> enter, leave;
    for (const Span& s : list) {
      enter.emplace_back(s.start, &s);
      if (s.end < std::numeric_limits<std::int64_t>::max()) leave.emplace_back(s.end + 1, &s);
    }
    const auto by_line = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(enter.begin(), enter.end(), by_line);
    std::sort(leave.begin(), leave.end(), by_line);
    std::set<std::pair<std::uint64_t, std::uint32_t>> open;  // (width, node)
    File& file = files_[path];
    std::size_t e = 0, l = 0;
    while (e < enter.size() || l < leave.size()) {
      const std::int64_t at = l == leave.size() || (e < enter.size() && enter[e].first < leave[l].first)
                                  ? enter[e].first
                                  : leave[l].first;
      for (; l < leave.size() && leave[l].first == at; ++l) open.erase({leave[l].second->width(), leave[l].second->node});
      for (; e < enter.size() && enter[e].first == at; ++e) open.insert({enter[e].second->width(), enter[e].second->node});
      const std::uint32_t who = open.empty() ? kNone : open.begin()->second;
      if (!file.node.empty() && file.node.back() == who) continue;
      file.starts.push_back(at);
      file.node.push_back(who);
    }
  }
}

std::uint32_t LineSpans::innermost(const std::string& path, std::int64_t line) const {
  const auto it = files_.find(path);
  if (it == files_.end()) return kNone;
  const File& f = it->second;
  const auto at = std::upper_bound(f.starts.begin(), f.starts.end(), line);
  return at == f.starts.begin() ? kNone : f.node[static_cast<std::size_t>(at - f.starts.begin()) - 1];
}

}  // namespace colloquy::index
