// The session's usage tally with one request's counts added, over any tree
// view: a new map with the old one's entries and each counter grown, so the
// tally can be replaced whole.
#pragma once
#include <cstddef>

#include "colloquy/session/usage.h"

namespace colloquy::session {

template <class Tree>
typename Tree::Value usage_tallied(const typename Tree::Value& old, const UsageDelta& delta) {
  typename Tree::Value usage = Tree::copy_map(old);
  for (std::size_t i = 0; i < USAGE_KEYS.size(); ++i) {
    const typename Tree::Value key = Tree::text(USAGE_KEYS[i]);
    Tree::put(usage, key, Tree::number(Tree::count(Tree::find_at(usage, key)) + delta[i]));
  }
  return usage;
}

}  // namespace colloquy::session
