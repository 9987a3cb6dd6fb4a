// The index's tables: the engine's ordered map (core/ordered.h), whose key
// keeps the place of its first assignment while a later one replaces the
// value, as the host's dict does.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/ordered.h"

namespace colloquy::index {

using core::OrderedMap;

// Key -> list, lists kept in append order.
template <typename T>
using Grouped = OrderedMap<std::string, std::vector<T>>;
// The same keyed by views of texts the index's rows hold (which stay held
// as long as the index, a replaced row too).
template <typename T>
using ViewGrouped = OrderedMap<std::string_view, std::vector<T>>;

}  // namespace colloquy::index
