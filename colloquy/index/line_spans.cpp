#include "colloquy/index/line_spans.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <functional>
#include <queue>
#include <string_view>
#include <tuple>
#include <utility>

#include "colloquy/index/checks.h"
#include "colloquy/index/packed.h"

namespace colloquy::index {

namespace {

using core::Json;

// A record's integer line; a number past the signed 64-bit range reads as
// the largest one.
bool line_of(const std::optional<PackedView>& at, std::int64_t& out) {
  if (!at) return false;
  const Json::value_t t = at->type();
  if (t != Json::value_t::number_integer && t != Json::value_t::number_unsigned) return false;
  const Json v = at->json();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    out = std::numeric_limits<std::int64_t>::max();
  else out = v.get<std::int64_t>();
  return true;
}

struct Span {
  std::int64_t start, end;  // inclusive
  std::uint32_t node;
  std::uint64_t width() const { return static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start); }
};

// The members a span is read from, found in one walk of the record.
enum SpanField : std::size_t { kPath, kCategory, kStart, kEnd };
constexpr std::string_view kSpanKeys[] = {"path", "UI_category", "start_line", "end_line"};

std::array<std::optional<PackedView>, 4> span_fields(PackedView node) {
  std::array<std::optional<PackedView>, 4> f{};
  node.each_member([&](std::string_view key, PackedView value) {
    for (std::size_t k = 0; k < f.size(); ++k) {
      if (key != kSpanKeys[k]) continue;
      if (!f[k]) f[k] = value;  // the first, as a lookup finds it
      break;
    }
  });
  return f;
}

}  // namespace

LineSpans::LineSpans(const std::vector<PackedView>& nodes) {
  assert(nodes.size() < kNone);
  std::unordered_map<std::string, std::vector<Span>> spans;
  std::vector<Span>* last = nullptr;  // the list of the last path met: a file's nodes come together
  std::string_view last_path;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const std::array<std::optional<PackedView>, 4> f = span_fields(nodes[i]);
    if (!f[kPath] || !f[kPath]->is_string() || (f[kCategory] && f[kCategory]->is_text("module"))) continue;
    std::int64_t start = 0, end = 0;
    if (!line_of(f[kStart], start)) continue;
    if (!line_of(f[kEnd], end)) end = start;
    if (end < start) continue;  // holds no line
    const std::string_view path = f[kPath]->text();
    if (last == nullptr || last_path != path) {
      last = &spans[std::string(path)];
      last_path = path;
    }
    last->push_back({start, end, i});
  }
  // Sweep each file's lines: a span enters at its start and leaves after
  // its end; the narrowest open span, the first in table order among
  // equals, names the stretch up to the next change. The open spans are a
  // heap whose closed entries are dropped when they come to the top.
  for (auto& [path, list] : spans) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> enter, leave;  // (line, place in list)
    for (std::uint32_t k = 0; k < list.size(); ++k) {
      enter.emplace_back(list[k].start, k);
      if (list[k].end < std::numeric_limits<std::int64_t>::max()) leave.emplace_back(list[k].end + 1, k);
    }
    const auto by_line = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(enter.begin(), enter.end(), by_line);
    std::sort(leave.begin(), leave.end(), by_line);
    using Open = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>;  // (width, node, place)
    std::priority_queue<Open, std::vector<Open>, std::greater<Open>> open;
    std::vector<bool> closed(list.size(), false);
    File& file = files_[path];
    std::size_t e = 0, l = 0;
    while (e < enter.size() || l < leave.size()) {
      const std::int64_t at = l == leave.size() || (e < enter.size() && enter[e].first < leave[l].first)
                                  ? enter[e].first
                                  : leave[l].first;
      for (; l < leave.size() && leave[l].first == at; ++l) closed[leave[l].second] = true;
      for (; e < enter.size() && enter[e].first == at; ++e) {
        const Span& s = list[enter[e].second];
        open.emplace(s.width(), s.node, enter[e].second);
      }
      while (!open.empty() && closed[std::get<2>(open.top())]) open.pop();
      const std::uint32_t who = open.empty() ? kNone : std::get<1>(open.top());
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
