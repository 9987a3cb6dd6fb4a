#include "refiner/utilities.h"

#include <unordered_map>

#include "core/errors.h"
#include "core/text.h"
#include "refiner/values.h"

namespace refiner {

namespace v = values;

namespace {
struct PairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    const std::size_t a = std::hash<std::string_view>{}(p.first);
    return a ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
}  // namespace

std::vector<CallEdgeCount> count_call_edges(std::vector<CallEdgeCount> edges) {
  // The table is made in place: entry w is the w-th distinct pair, moved
  // down from where it was met. Keys view the strings of the entries before
  // w, which stay where they are until the end.
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, PairHash> slot;
  slot.reserve(edges.size());
  std::size_t w = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    CallEdgeCount& e = edges[i];
    if (w == i) {
      auto [it, fresh] = slot.try_emplace({e.caller, e.callee}, w);
      if (fresh) ++w;
      else edges[it->second].sites = e.sites;
      continue;
    }
    if (auto it = slot.find({e.caller, e.callee}); it != slot.end()) {
      edges[it->second].sites = e.sites;
      continue;
    }
    edges[w] = std::move(e);
    slot.try_emplace({edges[w].caller, edges[w].callee}, w);
    ++w;
  }
  edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(w), edges.end());
  return edges;
}

CallEdgeCount call_edge_count(const core::Json& e) {
  const auto& caller = v::required(e, "caller");
  const auto& callee = v::required(e, "callee");
  const auto& sites = v::required(e, "sites");
  if (!caller.is_string() || !callee.is_string())
    throw core::TypeError("an edge's caller and callee must be str");
  if (!sites.is_array() && !sites.is_object() && !sites.is_string())
    throw core::TypeError("an edge's sites have no length");
  const auto n = sites.is_string() ? core::text::cp_len(sites.get_ref<const std::string&>())
                                   : sites.size();
  return {caller.get<std::string>(), callee.get<std::string>(), static_cast<std::int64_t>(n)};
}

std::vector<CallEdgeCount> load_call_edges(const core::Json& data) {
  std::vector<CallEdgeCount> edges;
  for (const auto& e : v::array_of(v::required(data, "edges"), "edges")) edges.push_back(call_edge_count(e));
  return count_call_edges(std::move(edges));
}

std::string dir_node_id(const std::vector<std::string>& dir_parts) {
  std::string out = "dir::";
  for (std::size_t i = 0; i < dir_parts.size(); ++i) {
    if (i) out += '/';
    out += dir_parts[i];
  }
  return out;
}

std::vector<std::string> split_top_level_args(std::string_view text) {
  std::vector<std::string> out;
  std::string buf;
  long depth = 0;
  char quote = 0;
  // Every character the scan reacts to is ASCII, and UTF-8 continuation bytes
  // are never ASCII, so a byte-wise pass splits exactly as a code-point one.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quote) {
      buf += ch;
      if (ch == '\\' && i + 1 < text.size()) {
        buf += text[++i];  // the escaped character never closes the quote
      } else if (ch == quote) {
        quote = 0;
      }
    } else if (ch == '"' || ch == '\'' || ch == '`') {
      quote = ch;
      buf += ch;
    } else if (ch == '(' || ch == '[' || ch == '{') {
      ++depth;
      buf += ch;
    } else if (ch == ')' || ch == ']' || ch == '}') {
      --depth;
      buf += ch;
    } else if (ch == ',' && depth == 0) {
      out.emplace_back(core::text::strip(buf));
      buf.clear();
    } else {
      buf += ch;
    }
  }
  const auto tail = core::text::strip(buf);
  if (!tail.empty()) out.emplace_back(tail);
  return out;
}

}  // namespace refiner
