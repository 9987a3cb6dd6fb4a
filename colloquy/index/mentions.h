// The mention index: every text by which an answer may name a node of the
// map, or a directory of the project, to the ids that text can mean.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text_arena.h"

namespace colloquy::index {

struct CodeIndex;

// Each key's list names its ids by position in `ids` (the node ids in table
// order, then the directory ids in file order), each once, in the order of
// their first addition; keys in insertion order, none empty.
class MentionIndex {
 public:
  MentionIndex() = default;
  MentionIndex(MentionIndex&&) = default;
  MentionIndex& operator=(MentionIndex&&) = default;
  // A copy points its lookup at its own keys.
  MentionIndex(const MentionIndex& other);
  MentionIndex& operator=(const MentionIndex& other);

  struct Entry {
    std::string_view key;
    std::span<const std::uint32_t> ids;
  };

  // Room for about `keys` keys and `ids` ids.
  void reserve(std::size_t keys, std::size_t ids);
  // A new id's position.
  std::uint32_t new_id(std::string id);
  // The id joins the text's list unless it is there; an empty text adds nothing.
  void add(std::string_view text, std::uint32_t id);

  const std::vector<std::string>& ids() const { return ids_; }
  std::size_t size() const { return keys_.size(); }
  Entry entry(std::size_t i) const { return {keys_[i], ids_of(i)}; }
  // The one id the text names, nullptr when it names none or several.
  const std::string* sole_id(std::string_view text) const;

 private:
  static constexpr std::uint32_t kOne = static_cast<std::uint32_t>(-1);
  // A key's ids: the one id itself, or (more != kOne) its list in `more_`.
  struct Ids {
    std::uint32_t first;
    std::uint32_t more;
  };
  std::span<const std::uint32_t> ids_of(std::size_t i) const {
    const Ids& at = lists_[i];
    if (at.more == kOne) return {&at.first, 1};
    return more_[at.more];
  }
  // The key texts' copy: the views point into it.
  std::string_view keep(std::string_view text) { return texts_.keep(text); }

  std::vector<std::string> ids_;
  std::vector<std::string_view> keys_;
  core::TextArena texts_;
  std::vector<Ids> lists_;
  std::vector<std::vector<std::uint32_t>> more_;
  std::unordered_map<std::string_view, std::uint32_t> pos_;
};

MentionIndex build_mention_index(const CodeIndex& index, const std::vector<std::string>& file_paths);
// Over the paths of the refined map's file records.
MentionIndex build_mention_index(const CodeIndex& index);

}  // namespace colloquy::index
