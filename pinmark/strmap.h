// A string-to-string map with the host dict's order rules (a key keeps the
// position of its first insertion and takes its last value) and a hash index,
// so a rule with thousands of declarations or a tag with thousands of
// attributes stays linear.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace pinmark {

class StrMap {
 public:
  void set(std::string key, std::string value) {
    auto [it, fresh] = index_.try_emplace(key, items_.size());
    if (fresh) items_.emplace_back(std::move(key), std::move(value));
    else items_[it->second].second = std::move(value);
  }
  // nullptr when absent.
  const std::string* get(const std::string& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  bool empty() const { return items_.empty(); }
  // Keys are already unique, so they are appended without the ordered map's
  // linear key search.
  core::Json to_json() const {
    core::Json out = core::Json::object();
    auto& obj = out.get_ref<core::Json::object_t&>();
    obj.reserve(items_.size());
    for (const auto& [k, v] : items_) obj.core::Json::object_t::Container::emplace_back(k, core::Json(v));
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace pinmark
