// The innermost container of syntax nodes, for passes that file new items
// under existing ones while walking a whole file. The answer is the one of
// innermost_container() over the tree as it stands at each lookup; only the
// top-level list is indexed (those passes never change it), the descent
// below it reads the children lists afresh.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/json.h"
#include "terrain2/structure/layer.h"

namespace terrain2::structure {

class ContainerIndex {
 public:
  // `tree` must outlive the index and keep its top-level list unchanged.
  explicit ContainerIndex(core::Json& tree);
  // The last item of a pre-order scan whose byte range holds [start, end]
  // (both bounds inclusive); nullptr when none does.
  core::Json* find(std::int64_t start, std::int64_t end);

 private:
  void collect(std::size_t node, std::size_t lo, std::size_t hi, std::size_t prefix, std::int64_t end,
               std::size_t& best) const;

  core::Json& tree_;
  std::vector<std::int64_t> starts_;   // spanned top-level items by start
  std::vector<std::size_t> order_;     // their positions in the top-level list
  std::vector<std::int64_t> ends_;     // their end bytes, same order
  std::vector<std::int64_t> max_end_;  // segment tree over ends_
};

}  // namespace terrain2::structure
