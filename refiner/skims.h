// Skims: the one-level body outline of each scope, built from the map's
// definition, flow, external-call and call-edge tables (and any dispatch
// candidates), one step per line with its source line, nesting and a tag
// saying how sure the analyzer is of each call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace refiner::skims {

inline constexpr std::int64_t kMaxSteps = 40;
// The most spaces of indentation a skim line gets.
inline constexpr std::int64_t kIndentCap = 16;

// The tables a skim reads, in gathering order, texts already in text form.
struct DefEntry {
  std::int64_t line;
  std::string rhs;
  bool aug;
  std::int64_t indent;
  std::string unpack;  // the statement as written, when it binds several names
};
struct DefScope {
  std::string scope;
  std::vector<std::pair<std::string, std::vector<DefEntry>>> names;
};
struct FlowEntry {
  std::int64_t line;
  std::string text;
  std::int64_t indent;
};
struct FlowScope {
  std::string scope;
  std::vector<FlowEntry> lines;
};
struct ExternalEntry {
  bool unresolved;
  std::string reason;  // empty: none
  std::int64_t line;
  std::string name;
  std::string args;
  std::int64_t indent;
};
struct ExternalScope {
  std::string scope;
  std::vector<ExternalEntry> calls;
};
struct Site {
  std::int64_t line;
  std::string args;
  std::int64_t indent;
};
struct Edge {
  std::string caller;  // unused when there are no sites
  std::string callee;
  std::vector<Site> sites;
};
struct Candidate {
  std::string caller;
  std::string callee_name;
  std::vector<std::string> candidates;
  std::vector<Site> sites;
};
// A table's entries, each held by pointer: tables read from maps that share
// records share the entries read from them.
template <class T>
class Pieces {
 public:
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return *items_[i]; }
  const std::shared_ptr<const T>& piece(std::size_t i) const { return items_[i]; }
  void push_back(T v) { items_.push_back(std::make_shared<const T>(std::move(v))); }
  void push_back(std::shared_ptr<const T> p) { items_.push_back(std::move(p)); }

 private:
  std::vector<std::shared_ptr<const T>> items_;
};

struct Tables {
  Pieces<DefScope> defs;
  Pieces<FlowScope> flow;
  Pieces<ExternalScope> external_calls;
  Pieces<Edge> edges;
  Pieces<Candidate> candidates;
};

// Scope id and skim, scopes in the order the tables first name them. No
// cap when max_steps is empty; a capped skim ends with a marker line.
std::vector<std::pair<std::string, std::string>> build(const Tables& tables,
                                                       std::optional<std::int64_t> max_steps);

// The tables of a map document and an optional candidate list (null or
// nullptr: none). Missing required keys raise KeyError naming the key.
Tables tables_from_json(const core::Json& data, const core::Json* candidate_edges);

}  // namespace refiner::skims
