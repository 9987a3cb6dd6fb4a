// Building large JSON objects without the ordered map's linear key search:
// an index of key positions kept beside the object while it is filled.
#pragma once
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
class KeyedObject {
 public:
  KeyedObject() : obj_(core::Json::object()) {}

  core::Json& slot(std::string_view key, const core::Json& init) {
    auto it = index_.find(std::string(key));
    if (it != index_.end()) return pairs()[it->second].second;
    index_.emplace(std::string(key), pairs().size());
    return append_key(obj_, std::string(key), init);
  }
  core::Json* find(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &pairs()[it->second].second;
  }
  // Inserts or replaces; a replaced key keeps its position.
  void set(std::string_view key, core::Json value) { slot(key, nullptr) = std::move(value); }
  bool empty() const { return index_.empty(); }
  core::Json take() {
    index_.clear();
    return std::exchange(obj_, core::Json::object());
  }

 private:
  Pairs& pairs() { return static_cast<Pairs&>(obj_.get_ref<core::Json::object_t&>()); }
  core::Json obj_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace terrain2::assemble
