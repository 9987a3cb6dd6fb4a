// Values read from a caller's table once per key: a lookup over the host's
// own table converts only the entries it is asked for, each the first time.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace core::py {

template <class V>
class Memo {
 public:
  // The value under `key`, made by `read` (nullopt: absent) when first asked
  // for; null when absent. A read that raises caches nothing.
  template <class Read>
  const V* get(std::string key, Read&& read) const {
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      std::optional<V> v = read();
      it = cache_.emplace(std::move(key), std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  mutable std::unordered_map<std::string, std::optional<V>> cache_;
};

// The key of a two-part look-up.
inline std::string memo_key(std::string_view a, std::string_view b) {
  std::string k;
  k.reserve(a.size() + b.size() + 1);
  k.append(a).push_back('\0');
  k.append(b);
  return k;
}

}  // namespace core::py
