// Lists of ids as the index's tables keep them: each id a pointer to a text
// the index holds for its whole life (a node record's key, a row's text, a
// text of its own store), so that a list costs a word per id and reads as a
// list of texts. The tables are keyed by views of such texts.
#pragma once
#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ordered.h"

namespace colloquy::index {
class HeldText;
}

template <>
struct core::KeyTraits<colloquy::index::HeldText>;

namespace colloquy::index {

class IdList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;
    const_iterator() = default;
    explicit const_iterator(std::vector<const std::string*>::const_iterator it) : it_(it) {}
    const std::string& operator*() const { return **it_; }
    const std::string* operator->() const { return *it_; }
    const std::string& operator[](difference_type n) const { return *it_[n]; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(it_++); }
    const_iterator& operator--() {
      --it_;
      return *this;
    }
    const_iterator& operator+=(difference_type n) {
      it_ += n;
      return *this;
    }
    const_iterator operator+(difference_type n) const { return const_iterator(it_ + n); }
    const_iterator operator-(difference_type n) const { return const_iterator(it_ - n); }
    difference_type operator-(const const_iterator& o) const { return it_ - o.it_; }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }
    bool operator!=(const const_iterator& o) const { return it_ != o.it_; }
    bool operator<(const const_iterator& o) const { return it_ < o.it_; }

   private:
    std::vector<const std::string*>::const_iterator it_;
  };
  using value_type = std::string;

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const std::string& operator[](std::size_t i) const { return *ids_[i]; }
  const std::string& front() const { return *ids_.front(); }
  const std::string& back() const { return *ids_.back(); }
  const_iterator begin() const { return const_iterator(ids_.begin()); }
  const_iterator end() const { return const_iterator(ids_.end()); }
  // The id's text must live as long as the list.
  void push_back(const std::string& held) { ids_.push_back(&held); }
  void reserve(std::size_t n) { ids_.reserve(n); }
  void push_back(const std::string&&) = delete;
  bool contains(std::string_view id) const {
    for (const std::string* s : ids_)
      if (*s == id) return true;
    return false;
  }
  std::vector<std::string> texts() const { return {begin(), end()}; }
  bool operator==(const std::vector<std::string>& texts) const {
    return std::equal(begin(), end(), texts.begin(), texts.end());
  }

 private:
  std::vector<const std::string*> ids_;
};

// A key of the index's tables: a text held as the ids are, read as that
// text. Made only of a named text (never a temporary one): a table keeps it.
class HeldText {
 public:
  HeldText(const std::string& held) : text_(&held) {}  // NOLINT: reads as the text
  HeldText(const std::string&&) = delete;
  operator const std::string&() const { return *text_; }  // NOLINT
  operator std::string_view() const { return *text_; }   // NOLINT
  const std::string& str() const { return *text_; }
  bool operator==(const HeldText& o) const { return *text_ == *o.text_; }

 private:
  const std::string* text_;
};

// What a table of held texts is looked up by: any text; one that is to be
// inserted must be a held one.
class TextKey {
 public:
  TextKey(const std::string& held) : view_(held), held_(&held) {}  // NOLINT
  TextKey(const std::string&& text) : view_(text) {}  // NOLINT: looks up only
  TextKey(const HeldText& held) : TextKey(held.str()) {}  // NOLINT
  TextKey(std::string_view text) : view_(text) {}         // NOLINT
  TextKey(const char* text) : view_(text) {}              // NOLINT
  std::string_view view() const { return view_; }
  // The held text; std::logic_error for a key made of a mere view.
  HeldText held() const {
    if (held_ == nullptr) throw std::logic_error("a table key must be a held text");
    return HeldText(*held_);
  }
  bool operator==(const TextKey& o) const { return view_ == o.view_; }

 private:
  std::string_view view_;
  const std::string* held_ = nullptr;
};

// Key -> ids, lists kept in append order.
using IdTable = core::OrderedMap<HeldText, IdList>;

// Texts the index makes itself (ids joined from parts, lower-cased names),
// each held once where it stays: a reference to one is good while the store
// lives, wherever the store's owner is moved. Safe to add to from several
// threads.
class TextStore {
 public:
  const std::string& hold(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_.emplace_back(std::move(text));
  }
  // Every text of `texts` held at once, each good as one hold() returns.
  const std::vector<std::string>& hold_all(std::vector<std::string> texts) {
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_.emplace_back(std::move(texts));
  }

 private:
  std::mutex mu_;
  std::deque<std::string> texts_;
  std::deque<std::vector<std::string>> blocks_;
};

}  // namespace colloquy::index

// Looked up by a held text or a named one; inserted as it is.
template <>
struct core::KeyTraits<colloquy::index::HeldText> {
  using View = colloquy::index::TextKey;
  static View view(const colloquy::index::HeldText& k) { return View(k); }
  static colloquy::index::HeldText make(const View& v) { return v.held(); }
  static std::size_t hash(const View& v) { return std::hash<std::string_view>{}(v.view()); }
};
