/*
 * Builds and serves a hash lookup from each text that may name a node or directory to the ids it
 * can mean. A build reserves room, adds the nodes in table order, then the directories above the
 * given file paths, and trims the vectors. An id is registered before its keys, because key lists
 * refer to ids by position. Slots, keys and lists move in step: a slot holding k + 1 leads to
 * keys_[k] and lists_[k]. Held ids and texts are viewed in place, so the node table must outlive
 * the index.
 */
#include "colloquy/index/mentions.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "colloquy/index/checks.h"
#include "colloquy/index/code_index.h"
#include "refiner/refiner.h"
#include "terrain2/terrain2.h"

namespace colloquy::index {

namespace {

// Keys of a node's fields (texts of the node table, held): a text that is
// not a str adds nothing.
void add_text(MentionIndex& m, const std::optional<PackedView>& text, std::uint32_t id) {
  if (text && text->is_string()) m.add_held(text->text(), id);
}

// Hits are taken left to right without rescanning what was put in, so "a.b.c" becomes "a::b::c".
// `from` must not be empty: the scan moves on by its length and would otherwise never end.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t hit; (hit = s.find(from, i)) != std::string_view::npos; i = hit + from.size()) {
    out.append(s.substr(i, hit - i));
    out.append(to);
  }
  out.append(s.substr(i));
  return out;
}

// One form of the qualified part (a held text or not), and its "::"
// spelling when it is dotted.
void add_qualified(MentionIndex& m, std::string_view qualified, bool held, std::uint32_t id) {
  // An id without "::" arrives here with an empty qualified part, which add() drops.
  if (qualified != "<module>") held ? m.add_held(qualified, id) : m.add(qualified, id);
  // The respelled text is a temporary, so it is added as a copy even when `qualified` is held.
  if (qualified.find('.') != std::string_view::npos) m.add(replace_all(qualified, ".", "::"), id);
}

// A node of the table: its id and fields are the table's, held.
void add_node(MentionIndex& m, const std::string& node_id, PackedView node) {
  const std::uint32_t id = m.held_id(node_id);
  add_text(m, node.member("label"), id);
  m.add_held(std::string_view(node_id), id);
  // The first "::" divides the id: "a/b.py::C.f" gives "C.f". The result views node_id's own
  // bytes, which is why it can be added as held.
  const std::size_t sep = node_id.find("::");
  const std::string_view qualified =
      sep == std::string::npos ? std::string_view() : std::string_view(node_id).substr(sep + 2);
  add_qualified(m, qualified, true, id);
  const auto category = node.member("UI_category");
  const bool style = category && category->is_text("style"), module = category && category->is_text("module");
  // A selector's "#id" is source text, never a tag, so a rule keeps its
  // qualified part whole.
  if (!style) {
    const std::string untagged = terrain2::structure::strip_uid_tags(qualified);
    // `untagged` is local to this block, so it must not be added as held.
    if (untagged != qualified) add_qualified(m, untagged, false, id);
  }
  if (!module) return;
  const auto path = node.member("path");
  if (!path || !path->is_string()) return;
  const std::string_view p = path->text();
  const std::size_t slash = p.rfind('/');
  // "src/app/main.py" gives "main.py". A path without a slash is its own last part, and the next
  // add then finds the id already listed.
  m.add_held(slash == std::string_view::npos ? p : p.substr(slash + 1), id);
  m.add_held(p, id);
  // Both slash spellings are built here and so copied; the one equal to the path itself adds
  // nothing new.
  m.add(replace_all(p, "\\", "/"), id);
  m.add(replace_all(p, "/", "\\"), id);
}

// The pieces of a path between runs of slashes and backslashes, empty
// pieces dropped (the refiner's PATH_SPLIT_RE split).
std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t end = path.find_first_of("/\\", i);
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    // "/a//b" gives "a" and "b": a separator at the start or right after another leaves stop equal
    // to i.
    if (stop > i) out.emplace_back(path.substr(i, stop - i));
    i = stop + 1;
  }
  return out;
}

// The last piece of each path is the file name and is left out. "src/app/main.py" adds the
// directory src under "src", then src/app under both "app" and "src/app".
void add_directories(MentionIndex& m, const std::vector<std::string>& file_paths) {
  std::set<std::vector<std::string>> seen;
  for (const std::string& path : file_paths) {
    const std::vector<std::string> pieces = path_pieces(path);
    std::vector<std::string> acc;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      acc.push_back(pieces[i]);
      // A directory met through an earlier file is skipped, but acc keeps its piece, so a new
      // directory further down still gets its full path.
      if (!seen.insert(acc).second) continue;
      std::string dir_id = refiner::dir_node_id(acc);
      // Must be cut out before dir_id is moved away on the next line.
      const std::string joined = dir_id.substr(5);  // the parts joined by "/", after "dir::"
      const std::uint32_t id = m.new_id(std::move(dir_id));
      m.add(std::string_view(pieces[i]), id);
      m.add(std::string_view(joined), id);
    }
  }
}

}  // namespace

// Lists and slots hold positions and are copied as they are. Ids and keys are pointers and views,
// so they are rebuilt in the same order over this object's own texts, held ones included.
MentionIndex::MentionIndex(const MentionIndex& other)
    : lists_(other.lists_), more_(other.more_), slots_(other.slots_) {
  ids_.reserve(other.ids_.size());
  for (const std::string* id : other.ids_) ids_.push_back(&own_ids_.emplace_back(*id));
  keys_.reserve(other.keys_.size());
  for (std::string_view key : other.keys_) keys_.push_back(keep(key));
}

MentionIndex& MentionIndex::operator=(const MentionIndex& other) {
  // The copy is finished before the move, so a copy that throws leaves this index as it was.
  if (this != &other) *this = MentionIndex(other);
  return *this;
}

void MentionIndex::reserve(std::size_t keys, std::size_t ids) {
  if (2 * keys > slots_.size()) grow(keys);
  keys_.reserve(keys);
  lists_.reserve(keys);
  ids_.reserve(ids);
}

void MentionIndex::shrink() {
  keys_.shrink_to_fit();
  lists_.shrink_to_fit();
  ids_.shrink_to_fit();
}

// A deque does not move its elements when it grows at the end, so the pointers in ids_ stay good.
std::uint32_t MentionIndex::new_id(std::string id) {
  ids_.push_back(&own_ids_.emplace_back(std::move(id)));
  return static_cast<std::uint32_t>(ids_.size() - 1);
}

std::uint32_t MentionIndex::held_id(const std::string& id) {
  ids_.push_back(&id);
  return static_cast<std::uint32_t>(ids_.size() - 1);
}

// Linear probing; the mask works as a modulo because the slot count is a power of two. The table
// must not be empty, and the loop ends because at least half the slots are free.
std::uint32_t MentionIndex::find(std::string_view text, std::size_t& slot) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(text) & mask;; i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    slot = i;
    if (at == 0) return kNone;
    if (keys_[at - 1] == text) return at - 1;
  }
}

// Takes the smallest power of two, from 64 up, that is at least twice `keys`: 100 keys give 256
// slots. Stored keys are distinct, so rehashing needs no text comparison.
void MentionIndex::grow(std::size_t keys) {
  std::size_t size = 64;
  while (size < 2 * keys) size *= 2;
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    std::size_t i = std::hash<std::string_view>{}(keys_[k]) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(k + 1);
  }
}

void MentionIndex::add(std::string_view text, std::uint32_t id, bool held) {
  if (text.empty()) return;
  // Growing comes before find(), since it would make the slot found stale. Asking for double
  // leaves room to spare: the 33rd key takes 64 slots to 256.
  if (2 * (keys_.size() + 1) > slots_.size()) grow(2 * (keys_.size() + 1));
  std::size_t slot = 0;
  const std::uint32_t found = find(text, slot);
  if (found == kNone) {
    keys_.push_back(held ? text : keep(text));
    lists_.push_back({id, kOne});
    slots_[slot] = static_cast<std::uint32_t>(keys_.size());
    return;
  }
  Ids& at = lists_[found];
  // A second, different id moves the pair into a list in more_, the earlier id first; most of the
  // bookkeeping is thus spared for a key with one id.
  if (at.more == kOne) {
    if (at.first == id) return;
    at.more = static_cast<std::uint32_t>(more_.size());
    more_.push_back({at.first, id});
    return;
  }
  std::vector<std::uint32_t>& list = more_[at.more];
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

const std::string* MentionIndex::sole_id(std::string_view text) const {
  // find() needs at least one slot, and a default-made index has none.
  if (slots_.empty()) return nullptr;
  std::size_t slot = 0;
  const std::uint32_t found = find(text, slot);
  if (found == kNone || lists_[found].more != kOne) return nullptr;
  return ids_[lists_[found].first];
}

MentionIndex build_mention_index(const CodeIndex& ix, const std::vector<std::string>& file_paths) {
  MentionIndex m;
  // A node brings about four new keys (a method six, a module four more).
  m.reserve(ix.node_order.size() * 5, ix.node_order.size() + file_paths.size());
  for (const std::string& id : ix.node_order) add_node(m, id, *ix.node(id));
  add_directories(m, file_paths);
  m.shrink();
  return m;
}

MentionIndex build_mention_index(const CodeIndex& ix) {
  std::vector<std::string> paths;
  list_table(ix.map.shapes, "files");
  for (const Json& rec : ix.map.files) paths.push_back(text(required(rec, "path"), "a file path"));
  // The paths may die with this call, as add_directories copies every text it keeps.
  return build_mention_index(ix, paths);
}

}  // namespace colloquy::index
