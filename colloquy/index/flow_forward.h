// Forward data flow: which variable catches a call's return, where a named
// value goes from a line of its scope (the sink walk), and the `forwardflow`
// query over every proven call site of a function.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// The flow lines of one scope, which the core's copy of the map does not
// keep (only the return scan reads them); nullptr when the scope has none.
class FlowSources {
 public:
  virtual ~FlowSources() = default;
  virtual const Json* scope_flow(const std::string& scope) = 0;
};

// FlowSources over a whole `flow` table held by the caller.
class TableFlowSources final : public FlowSources {
 public:
  explicit TableFlowSources(const Json& flow) : flow_(flow) {}
  const Json* scope_flow(const std::string& scope) override;

 private:
  const Json& flow_;
};

// What catches a call's return: a variable of the caller's scope, or a field
// of the caller's own object (`field` names it as owner.field).
struct Receiver {
  std::string text;                  // the variable, or the field as the code writes it (self.debug)
  std::optional<std::string> field;  // owner.field for a field
};

// The receiver of the callee's return at `line` (a site's line as stored,
// null included): the first DefEntry of the caller, names in table order,
// on that line whose rhs holds the callee's tag-free qualified name as a
// plain substring or calls its own name (self.load(), obj.load()); else a
// field write of the caller on that line, kept with its container.
// nullopt for an inline use.
std::optional<Receiver> receiver_of(const CodeIndex& index, const std::string& caller_id,
                                    const std::string& callee_id, const Json& line);

// receiver_of's text.
std::optional<std::string> receiver_at(const CodeIndex& index, const std::string& caller_id,
                                       const std::string& callee_id, const Json& line);

// The (scope id, name) pairs already walked on a path.
using SeenPairs = std::set<Pair>;
// The pairs of texts among a host's seen set; other members can match no pair.
SeenPairs seen_pairs(const std::vector<TextTuple>& members);

// The note of a walk that found nothing.
inline constexpr const char* LEAF_NOTE = "not passed on, stored, or returned that static can follow";

// The sink walk of `name` in `scope_id` from `line`: every OriginRecord in
// walk order, never empty.
Json sinks_of_name(const CodeIndex& index, FlowSources& sources, const std::string& name,
                   const std::string& scope_id, std::int64_t line, std::int64_t depth, const SeenPairs& seen,
                   const std::vector<std::string>& via);

// The same walk handing each record to `take` as it is found; `take`
// returns false to stop the whole walk there.
void walk_sinks(const CodeIndex& index, FlowSources& sources, const std::string& name, const std::string& scope_id,
                std::int64_t line, std::int64_t depth, const SeenPairs& seen, const std::vector<std::string>& via,
                const std::function<bool(Json)>& take);

// The most distinct sinks `forwardflow` lists.
inline constexpr std::size_t FORWARD_SINKS_MAX = 10;

// The answer of `forwardflow`: the no-match or ambiguity answer of the
// resolver, the no-callers record, or the consumers and sinks record.
Json forwardflow(const CodeIndex& index, FlowSources& sources, const std::string& name_or_id);

}  // namespace colloquy::index
