// The stubbing of old tool results written once over any tree view: the
// results of the history's messages before the cutoff are found (a tool
// message, or a tool_result block of a user message) and their payloads
// replaced in place, by identity; the labels of the calls they answer read
// from the history.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/session/compaction.h"

namespace colloquy::session {

// `lengths` are the messages' measured lengths; `measure(i)` measures
// message i again after its results were replaced.
template <class Tree, class Measure>
void stub_results_in(typename Tree::Value& messages, std::vector<std::int64_t> lengths,
                     const std::vector<StubCall>& calls, std::int64_t cutoff, Measure&& measure) {
  using V = typename Tree::Value;
  const std::size_t end =
      cutoff <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(cutoff), Tree::length(messages));
  std::vector<std::vector<ResultSlot>> results(end);
  // Each result's place: its block's position in the content, or -1 for
  // the tool message itself.
  std::vector<std::vector<std::ptrdiff_t>> places(end);
  for (std::size_t i = 0; i < end; ++i) {
    const V msg = Tree::at(messages, i);
    if (!Tree::is_map(msg)) continue;
    const V role = Tree::find(msg, "role");
    V content = Tree::find(msg, "content");
    if (Tree::text_is(role, "tool")) {
      results[i].push_back({Tree::id_key(Tree::find(msg, "tool_call_id")), Tree::begins_with(content, STUB_MARK)});
      places[i].push_back(-1);
    } else if (Tree::text_is(role, "user") && Tree::is_growable(content)) {
      std::ptrdiff_t at = 0;
      Tree::each_item(content, [&](const V& block) {
        if (Tree::is_map(block) && Tree::text_is(Tree::find(block, "type"), "tool_result")) {
          results[i].push_back({Tree::id_key(Tree::find(block, "tool_use_id")),
                                Tree::begins_with(Tree::find(block, "content"), STUB_MARK)});
          places[i].push_back(at);
        }
        ++at;
      });
    }
  }
  stub_old_results(std::move(lengths), results, calls, cutoff,
                   [&](std::size_t i, const std::vector<std::pair<std::size_t, std::string>>& texts) {
                     Tree::with_at(messages, i, [&](V& msg) {
                       for (const auto& [slot, stub] : texts) {
                         if (places[i][slot] < 0) {
                           Tree::set(msg, "content", Tree::text(stub));
                           continue;
                         }
                         Tree::with_field(msg, "content", [&](V& content) {
                           Tree::with_at(content, static_cast<std::size_t>(places[i][slot]),
                                         [&](V& block) { Tree::set(block, "content", Tree::text(stub)); });
                         });
                       }
                     });
                     return static_cast<std::int64_t>(measure(i));
                   });
}

// The stub labels of the history's tool calls, in history order: each
// assistant record's tool_use blocks (`key_arg(input)` gives a call's key
// argument; a call without a name is "?"), then the calls `listed(msg)`
// reads from the record's tool_calls.
template <class Tree, class KeyArg, class Listed>
std::vector<StubCall> history_stub_calls(const typename Tree::Value& messages, KeyArg&& key_arg, Listed&& listed) {
  using V = typename Tree::Value;
  std::vector<StubCall> calls;
  Tree::each(messages, [&](const V& msg) {
    if (!Tree::is_map(msg) || !Tree::text_is(Tree::find(msg, "role"), "assistant")) return;
    const V content = Tree::find(msg, "content");
    if (Tree::is_present(content) && Tree::is_plain_list(content)) {
      Tree::each(content, [&](const V& block) {
        if (!Tree::text_is(Tree::field(block, "type"), "tool_use")) return;
        const V name = Tree::field(block, "name");
        calls.push_back({Tree::id_key(Tree::field(block, "id")), Tree::is_none(name) ? "?" : Tree::label(name),
                         key_arg(Tree::field(block, "input"))});
      });
    }
    for (StubCall& call : listed(msg)) calls.push_back(std::move(call));
  });
  return calls;
}

}  // namespace colloquy::session
