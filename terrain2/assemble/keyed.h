// Building large JSON objects without the ordered map's linear key search:
// an index of key positions kept beside the object while it is filled.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

using Pairs = core::JsonPairs;
using core::append_key;

// A JSON object under construction with a hash index of its keys. `slot`
// gives the value under a key, appending it (as `init`) on first use; a
// pointer it returns stays valid until the next append, so callers re-fetch.
// The index holds each key's hash and position, the object its text.
class KeyedObject {
 public:
  KeyedObject() : obj_(core::Json::object()) {}

  core::Json& slot(std::string_view key, const core::Json& init) {
    const std::size_t h = hash(key);
    if (const std::size_t i = position(key, h); i != npos) return pairs()[i].second;
    index_.emplace(h, pairs().size());
    return append_key(obj_, std::string(key), init);
  }
  core::Json* find(std::string_view key) {
    const std::size_t i = position(key, hash(key));
    return i == npos ? nullptr : &pairs()[i].second;
  }
  // Inserts or replaces; a replaced key keeps its position.
  void set(std::string_view key, core::Json value) { slot(key, nullptr) = std::move(value); }
  bool empty() const { return index_.empty(); }
  core::Json take() {
    index_.clear();
    return std::exchange(obj_, core::Json::object());
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::size_t position(std::string_view key, std::size_t h) {
    const auto [first, last] = index_.equal_range(h);
    for (auto it = first; it != last; ++it)
      if (pairs()[it->second].first == key) return it->second;
    return npos;
  }
  Pairs& pairs() { return static_cast<Pairs&>(obj_.get_ref<core::Json::object_t&>()); }
  core::Json obj_;
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

}  // namespace terrain2::assemble
