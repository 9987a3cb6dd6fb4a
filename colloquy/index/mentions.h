// The mention index: every text by which an answer may name a node of the
// map, or a directory of the project, to the ids that text can mean.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_arena.h"

namespace colloquy::index {

struct CodeIndex;

// Each key's list names its ids by position in `ids` (the node ids in table
// order, then the directory ids in file order), each once, in the order of
// their first addition; keys in insertion order, none empty. Texts given as
// held (the node table's ids and fields) are viewed where they are, others
// copied; a copy of the index copies every text.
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

  // Room for about `keys` keys and `ids` ids; the room left over let go.
  void reserve(std::size_t keys, std::size_t ids);
  void shrink();
  // A new id's position: a copy of `id`, or `id` itself when it outlives
  // the index.
  std::uint32_t new_id(std::string id);
  std::uint32_t held_id(const std::string& id);
  // The id joins the text's list unless it is there; an empty text adds
  // nothing. A new key is a copy of the text, or the text itself when held.
  void add(std::string_view text, std::uint32_t id) { add(text, id, false); }
  void add_held(std::string_view text, std::uint32_t id) { add(text, id, true); }

  std::size_t id_count() const { return ids_.size(); }
  const std::string& id(std::size_t i) const { return *ids_[i]; }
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
  void add(std::string_view text, std::uint32_t id, bool held);
  // The key's position, or kNone; `slot` its slot, or the free one to take.
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  std::uint32_t find(std::string_view text, std::size_t& slot) const;
  void grow(std::size_t keys);

  std::vector<const std::string*> ids_;
  std::deque<std::string> own_ids_;  // the ids copied
  std::vector<std::string_view> keys_;
  core::TextArena texts_;
  std::vector<Ids> lists_;
  std::vector<std::vector<std::uint32_t>> more_;
  // Open addressing over the keys: 1 + a key's position, 0 for a free slot;
  // a power of two of them, at most half used.
  std::vector<std::uint32_t> slots_;
};

MentionIndex build_mention_index(const CodeIndex& index, const std::vector<std::string>& file_paths);
// Over the paths of the refined map's file records.
MentionIndex build_mention_index(const CodeIndex& index);

}  // namespace colloquy::index
