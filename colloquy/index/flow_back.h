// Backward data flow: the records of every data-flow walk, the shape of an
// expression, the reaching definition, the expression, name and field steps
// of the backward walk, and the `backflow` query over them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The line that lies after every binding, where a line is unknown.
inline constexpr long long LATE_LINE = 1000000000;
// The depth budget a walk starts with.
inline constexpr int FLOW_DEPTH = 6;
// A depth argument as a walk's budget: below -1 reads as -1, past 2^20 as 2^20.
inline int walk_budget(std::int64_t depth) {
  return static_cast<int>(depth < -1 ? -1 : depth > (1 << 20) ? (1 << 20) : depth);
}

// One origin, sink or wall of a data-flow walk; keys kind, detail, note
// (only when set), via.
struct OriginRecord {
  std::string kind;
  std::string detail;
  std::optional<std::string> note;
  std::vector<std::string> via;
  bool operator==(const OriginRecord&) const = default;
};
using Origins = std::vector<OriginRecord>;

Json to_json(const OriginRecord& record);
Json to_json(const Origins& records);

// A scope id, or null.
using Scope = std::optional<std::string>;

// The keys of the variables visited on one branch. A step never changes the
// set it is given: `with` makes a new set that shares the given one's keys.
class SeenSet {
 public:
  SeenSet() = default;
  explicit SeenSet(std::unordered_set<std::string> base);
  bool contains(const std::string& key) const;
  SeenSet with(std::string key) const;

 private:
  struct Link {
    std::shared_ptr<const Link> parent;
    std::string key;
  };
  std::shared_ptr<const std::unordered_set<std::string>> base_;
  std::shared_ptr<const Link> top_;
};

// A host's seen set: pairs (scope id or null, name) and triples ("field",
// container id, field); a member of any other shape cannot match a key.
SeenSet seen_set(const std::vector<TextTuple>& members);

// The key of a name read in a scope (scope id or null, name), and that of a
// field of a container ("field", container id, field).
std::string name_key(const Scope& scope, std::string_view name);
std::string field_key(std::string_view container, std::string_view field);

// The chain of hop texts, oldest first. `with` makes a new, longer chain.
class Chain {
 public:
  Chain() = default;
  explicit Chain(std::vector<std::string> texts);
  Chain with(std::string text) const;
  std::vector<std::string> texts() const;

 private:
  struct Link {
    std::shared_ptr<const Link> parent;
    std::string text;
  };
  std::shared_ptr<const Link> top_;
  std::size_t size_ = 0;
};

// The shape of an expression text: "literal", "name", "call", "attribute",
// "subscript" or "expr".
std::string classify_expr(std::string_view expr);
// True when the whole text is a bare identifier (`_NAME_RE`).
bool is_bare_name(std::string_view text);
// The pattern text of `_NAME_RE`.
inline constexpr std::string_view NAME_RE = R"(^[A-Za-z_]\w*$)";

// The words never walked as names of a compound expression, in code-point
// order (47).
const std::vector<std::string>& py_noise();

// The position of the reaching definition among entries at these lines: the
// last one strictly before the use line, else the last one; none for none.
std::optional<std::size_t> nearest_def(const std::vector<long long>& lines, long long line);

// The nearest non-function ancestor of a scope, the scope itself included;
// null for a null scope, an id without a record, or after 50 steps.
std::optional<std::string> enclosing_container(const CodeIndex& index, const Scope& scope_id);

// The steps of the backward walk, each returning its whole, never-empty list.
Origins origins_of_expr(const CodeIndex& index, std::string_view expr, const Scope& scope_id, long long line,
                        int depth, const SeenSet& seen, const Chain& via);
Origins origins_of_name(const CodeIndex& index, std::string_view name, const Scope& scope_id, long long line,
                        int depth, const SeenSet& seen, const Chain& via);
Origins origins_of_field(const CodeIndex& index, std::string_view container_id, std::string_view field, int depth,
                         const SeenSet& seen, const Chain& via);

// The static feeds of a function's parameters (the first tier of `backflow`):
// parameter -> FeedRecords, only parameters with a feed, in declaration
// order; {} when the node records no parameters.
Json backflow_feeds(const CodeIndex& index, const std::string& target_id);

// The `backflow` answer for a name, an id or a locator.
Json backflow(const CodeIndex& index, const std::string& name_or_id);

// The entry of seq itself whose "line" is the reaching definition of a use
// at `line` (nearest_def), or none.
template <class Tree>
typename Tree::Value nearest_entry(const typename Tree::Value& seq, long long line) {
  std::vector<long long> lines;
  std::vector<typename Tree::Value> entries;
  Tree::each(seq, [&](const typename Tree::Value& e) {
    lines.push_back(Tree::whole(Tree::item(e, "line"), "a DefEntry line"));
    entries.push_back(e);
  });
  const std::optional<std::size_t> i = nearest_def(lines, line);
  return i ? entries[*i] : Tree::none();
}

}  // namespace colloquy::index
