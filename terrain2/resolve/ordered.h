// The cross-file tables' containers: the engine's ordered map (core/ordered.h)
// and a list of ids under one name.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ordered.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

using core::KeyTraits;
using core::OrderedMap;
using core::OrderedSet;
using core::StrPair;
using core::StrPairView;

// A list of ids under one name: keeps its order and any duplicates it was
// given; add_unique appends only an id it does not hold yet (a hash index
// takes over from the scan once the list is long).
class IdList {
 public:
  IdList() = default;
  IdList(const IdList& o) : ids_(o.ids_) {}
  IdList(IdList&&) noexcept = default;
  IdList& operator=(const IdList& o) {
    ids_ = o.ids_;
    index_.reset();
    return *this;
  }
  IdList& operator=(IdList&&) noexcept = default;

  const std::vector<std::string>& ids() const { return ids_; }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const std::string& operator[](std::size_t i) const { return ids_[i]; }
  const std::string& front() const { return ids_.front(); }
  auto begin() const { return ids_.cbegin(); }
  auto end() const { return ids_.cend(); }

  bool contains(std::string_view id) const {
    if (index_) return index_->count(std::string(id)) != 0;
    for (const auto& x : ids_)
      if (x == id) return true;
    return false;
  }
  bool add_unique(std::string_view id) {
    if (contains(id)) return false;
    push_back(std::string(id));
    return true;
  }
  void push_back(std::string id) {
    ids_.push_back(std::move(id));
    if (index_) {
      index_->insert(ids_.back());
    } else if (ids_.size() > kIndexFrom) {
      index_ = std::make_unique<std::unordered_set<std::string>>(ids_.begin(), ids_.end());
    }
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  std::vector<std::string> ids_;
  std::unique_ptr<std::unordered_set<std::string>> index_;
};

}  // namespace terrain2::resolve
