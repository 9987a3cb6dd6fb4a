// The walks over the conversation's records, written once over any tree view
// (its Value, field reads, in-place sets): the moving cache marker, the fold
// of an interjection into the newest user message, and the system prompt's
// blocks. The host's records are changed in place, by identity.
#pragma once
#include "colloquy/session/loop.h"

namespace colloquy::session {

template <class Tree>
typename Tree::Value text_block(const typename Tree::Value& text) {
  typename Tree::Value block = Tree::new_map();
  Tree::set(block, "type", Tree::text("text"));
  Tree::set(block, "text", text);
  return block;
}

template <class Tree>
typename Tree::Value cache_marker() {
  typename Tree::Value marker = Tree::new_map();
  Tree::set(marker, "type", Tree::text("ephemeral"));
  return marker;
}

template <class Tree>
bool from_user(const typename Tree::Value& msg) {
  return Tree::text_is(Tree::field(msg, "role"), "user");
}

// One conversation marker, on the last block of the newest user message: a
// text content becomes one text block to carry it.
template <class Tree>
void move_cache_marker(typename Tree::Value& messages) {
  using V = typename Tree::Value;
  const V key = Tree::text("cache_control");
  Tree::each_item(messages, [&](V& msg) {
    if (!from_user<Tree>(msg)) return;
    Tree::with_field(msg, "content", [&](V& content) {
      if (!Tree::is_growable(content)) return;
      Tree::each_item(content, [&](V& block) {
        if (Tree::is_map(block)) Tree::erase(block, key);
      });
    });
  });
  Tree::with_last(messages, [](V& last) {
    if (!from_user<Tree>(last)) return;
    if (const V content = Tree::field(last, "content"); Tree::is_text(content)) {
      V block = text_block<Tree>(content);
      Tree::set(block, "cache_control", cache_marker<Tree>());
      V blocks = Tree::new_list();
      Tree::append(blocks, block);
      Tree::set(last, "content", blocks);
      return;
    }
    Tree::with_field(last, "content", [](V& content) {
      if (!Tree::is_growable(content)) return;
      Tree::with_last(content, [](V& tail) {
        if (Tree::is_map(tail)) Tree::set(tail, "cache_control", cache_marker<Tree>());
      });
    });
  });
}

// An interjection message folded into the newest user message (its text
// joined after a blank line, or one more text block), else appended.
template <class Tree>
void fold_interjection(typename Tree::Value& messages, const typename Tree::Value& interject) {
  using V = typename Tree::Value;
  const V said = Tree::field(interject, "content");
  bool folded = false;
  Tree::with_last(messages, [&](V& last) {
    if (!from_user<Tree>(last)) return;
    if (const V content = Tree::field(last, "content"); Tree::is_text(content)) {
      Tree::set(last, "content", Tree::concat(Tree::concat(content, Tree::text("\n\n")), said));
      folded = true;
      return;
    }
    Tree::with_field(last, "content", [&](V& content) {
      if (!Tree::is_growable(content)) return;
      Tree::append(content, text_block<Tree>(said));
      folded = true;
    });
  });
  if (!folded) Tree::append(messages, interject);
}

// The system prompt as text blocks, the cache marker on the first.
template <class Tree>
typename Tree::Value system_block_list(const SystemBlocks& blocks) {
  typename Tree::Value out = Tree::new_list();
  typename Tree::Value head = text_block<Tree>(Tree::text(blocks.marked));
  Tree::set(head, "cache_control", cache_marker<Tree>());
  Tree::append(out, head);
  if (blocks.tail) Tree::append(out, text_block<Tree>(Tree::text(*blocks.tail)));
  return out;
}

}  // namespace colloquy::session
