// What the incremental step keeps of the map between steps of one state:
// each file's shape, while the state's holder says the file's fragment and
// post record are the ones it was read from; the merged places, made again
// only where a file read again changed its keys (or the walk changed); the
// library surface, while its inputs stay; and the inheritance rows'
// contents, so that the holder hands out a row again while it is unchanged.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "terrain2/assemble/merge.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

// The state's fragments and post records as the merge reads them; `i`
// indexes the walk.
struct FragmentSource {
  virtual ~FragmentSource() = default;
  // Per file of the walk: whether its fragment and post record are those
  // its shape was last read from, unchanged since (false when none was).
  virtual std::vector<char> unchanged() = 0;
  // File i's shape, read from its fragment and post record; a malformed
  // entry raises the error of its section.
  virtual FragmentShape read(std::size_t i) = 0;
  // The walk files (ascending) that read(i) is likely to be asked for: the
  // source may read them beside the caller's following work, provided that
  // read(i) still gives what it would read at its turn, failures included.
  virtual void read_ahead(const std::vector<std::size_t>& walk) { (void)walk; }
};

class KeptMap {
 public:
  // Merges the fragments of the walk `keys` (cache keys). After a merge that
  // failed the map must be dropped.
  void merge(const std::vector<std::string>& keys, FragmentSource& src);

  const MergedSections& sections() const { return merged_; }
  // The walk's shapes, in walk order.
  const std::vector<const FragmentShape*>& shapes() const { return walk_shapes_; }
  // The walk positions of the files the last merge read again.
  const std::vector<std::uint32_t>& reread() const { return reread_; }
  // Whether the last merge made table t's places again; when it did not,
  // only entries of files read again changed: those in patched(t).
  bool remade(Table t) const { return remade_[t]; }
  // The standing entries of table t that belong to files read again (for
  // defs, the scopes such a file holds alone).
  std::vector<EntryRef> patched(Table t) const;

  // The library surface of the last merge's walk (built again only when its
  // inputs moved).
  const core::Json& third_party() const { return *surface_; }

 private:
  std::unordered_map<std::string, FragmentShape> files_;
  std::vector<std::string> walk_;
  bool merged_once_ = false;
  std::vector<const FragmentShape*> walk_shapes_;  // into files_ (nodes stay put)
  std::vector<std::uint32_t> reread_;
  std::array<bool, kTables> remade_{};
  MergedSections merged_;
  // Per table, walk position and entry: whether the entry stands.
  std::array<std::vector<std::vector<char>>, kTables> stands_;
  std::optional<core::Json> surface_;
};

// Rows made for one step, kept by content for the next: a row is handed out
// again while its holder says it is unchanged, the row at the same position
// when its content is the same, else one of that content (equal rows taken
// in order).
class KeptRows {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // For each of this step's rows (its content as one text), the position of
  // the last step's row to hand out again, or npos; `unchanged[p]` tells
  // whether the last step's row p may serve. These rows become the last.
  std::vector<std::size_t> take(std::vector<std::string> rows, const std::vector<char>& unchanged);
  // The same for rows of two texts (their content: first, NUL, second); a
  // row's content is made only when it is not the last step's at its place.
  std::vector<std::size_t> take(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                                const std::vector<char>& unchanged);
  std::size_t last_size() const { return last_.size(); }

 private:
  template <class Rows, class Same, class Text, class Make>
  std::vector<std::size_t> take_rows(Rows& rows, const std::vector<char>& unchanged, Same&& same, Text&& text,
                                     Make&& make);

  std::vector<std::string> last_;
  std::vector<std::size_t> hashes_;  // of last_'s texts
};

}  // namespace terrain2::assemble::incremental
