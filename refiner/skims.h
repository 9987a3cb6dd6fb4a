// Skims: the one-level body outline of each scope, built from the map's
// definition, flow, external-call and call-edge tables (and any dispatch
// candidates), one step per line with its source line, nesting and a tag
// saying how sure the analyzer is of each call.
#pragma once
#include <cstdint>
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
struct Tables {
  std::vector<DefScope> defs;
  std::vector<FlowScope> flow;
  std::vector<ExternalScope> external_calls;
  std::vector<Edge> edges;
  std::vector<Candidate> candidates;
};

// Scope id and skim, scopes in the order the tables first name them. No
// cap when max_steps is empty; a capped skim ends with a marker line.
std::vector<std::pair<std::string, std::string>> build(const Tables& tables,
                                                       std::optional<std::int64_t> max_steps);

// The tables of a map document and an optional candidate list (null or
// nullptr: none). Missing required keys raise KeyError naming the key.
Tables tables_from_json(const core::Json& data, const core::Json* candidate_edges);

}  // namespace refiner::skims
