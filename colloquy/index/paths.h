// Call paths: the shortest chain of proven calls between two symbols, as
// rows and hops with their call sites and parameter binds.
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// Breadth-first search from src to dst. `neighbours(id, visit)` calls
// visit(next) for each id one step from `id`, in adjacency order, with a
// text that lives as long as the search. The goal
// is tested when an id leaves the queue; each id keeps the first id that
// reached it. The chain src..dst, or nullopt when dst is not reached.
template <typename Neighbours>
std::optional<std::vector<std::string>> bfs(const std::string& src, const std::string& dst, Neighbours&& neighbours) {
  // Keys view the ids themselves: src, dst and the neighbours' own texts,
  // which outlive the search (the visit's argument must stay valid).
  std::unordered_map<std::string_view, const std::string*> parent{{src, nullptr}};
  std::deque<const std::string*> queue{&src};
  while (!queue.empty()) {
    const std::string* cur = queue.front();
    queue.pop_front();
    if (*cur == dst) break;
    neighbours(*cur, [&](const std::string& next) {
      if (parent.emplace(next, cur).second) queue.push_back(&next);
    });
  }
  auto it = parent.find(dst);
  if (it == parent.end()) return std::nullopt;
  std::vector<std::string> chain{dst};
  for (const std::string* id = it->second; id != nullptr; id = parent.at(*id)) chain.push_back(*id);
  return std::vector<std::string>(chain.rbegin(), chain.rend());
}

// The call sites the edge (caller, callee) records; an empty list when none.
Json call_sites(const CodeIndex& index, const std::string& caller, const std::string& callee);

// The answer of `trace_path`: the no-match answer of either end, the
// `ambiguous_from` / `ambiguous_to` map, the no-chain record, or the path
// with its hops and direction.
Json trace_path(const CodeIndex& index, const std::string& from_name_or_id, const std::string& to_name_or_id);

}  // namespace colloquy::index
