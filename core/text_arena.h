// Texts copied into blocks that never move: each kept text is a view that
// stays good as more are kept and when the arena is moved, until the arena
// goes.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& o) noexcept
      : blocks_(std::move(o.blocks_)), next_(std::exchange(o.next_, nullptr)), left_(std::exchange(o.left_, 0)) {}
  TextArena& operator=(TextArena&& o) noexcept {
    blocks_ = std::move(o.blocks_);
    next_ = std::exchange(o.next_, nullptr);
    left_ = std::exchange(o.left_, 0);
    return *this;
  }

  // A copy of `text` that lives as long as the arena.
  std::string_view keep(std::string_view text) {
    if (text.size() > left_) {
      const std::size_t size = std::max(kBlock, text.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    if (!text.empty()) std::memcpy(next_, text.data(), text.size());
    const std::string_view out(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return out;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;  // below the allocator's mmap threshold: reused, not faulted in
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // the last block's first free byte
  std::size_t left_ = 0;  // and how many are free
};

}  // namespace core
