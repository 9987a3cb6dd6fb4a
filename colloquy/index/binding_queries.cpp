/*
 * Answers flow and profile queries on a binding from its entries in the defs table. Going back,
 * the entries are traced one by one and the results merged; going forward, a single walk starts at
 * the first entry. The public queries wrap these lists in JSON and replace or leave out an empty
 * one. For queries that make no sense on a value, value_query_refusal builds an error text that
 * points to a fitting tool.
 */
#include "colloquy/index/binding_queries.h"

#include <string_view>
#include <vector>

#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/callers.h"
#include "colloquy/index/checks.h"
#include "colloquy/index/flow_back.h"
#include "colloquy/settings/aliasing.h"

namespace colloquy::index {

namespace {

constexpr std::size_t kOriginsMax = 8;  // distinct origins listed, as backflow keeps per parameter

// The binding's DefEntry list; empty when the table has none.
Json entries_of(const CodeIndex& ix, const Binding& b) {
  // A member that is not an array counts as missing, so callers can loop without checking its
  // type.
  const std::optional<PackedView> seq = ix.map.defs.member(b.scope, b.name);
  return seq && seq->is_array() ? seq->json() : Json::array();
}

// A malformed entry gives nothing rather than an error, and the callers pick their own substitute:
// LATE_LINE going back, 0 and "?" going forward.
std::optional<std::int64_t> entry_line(const Json& entry) {
  const Json* line = entry.is_object() ? optional(entry, "line") : nullptr;
  if (line == nullptr || !line->is_number_integer()) return std::nullopt;
  return line->get<std::int64_t>();
}

std::string entry_rhs(const Json& entry) {
  const Json* rhs = entry.is_object() ? optional(entry, "rhs") : nullptr;
  return rhs != nullptr && rhs->is_string() ? rhs->get<std::string>() : std::string();
}

Json origins(const CodeIndex& ix, const Binding& b) {
  Json out = Json::array();
  for (const Json& entry : entries_of(ix, b)) {
    const std::optional<std::int64_t> line = entry_line(entry);
    // One line past the assignment: the reaching definition is that assignment.
    const long long at = line ? *line + 1 : LATE_LINE;
    // Each entry starts with an empty seen set and chain, so one assignment's walk does not cut
    // short the next.
    for (const OriginRecord& rec : origins_of_name(ix, b.name, b.scope, at, FLOW_DEPTH, SeenSet(), Chain())) {
      Json found = to_json(rec);
      bool seen = false;
      // Whole records are compared, so two that differ in one field both stay; the cap keeps this
      // scan short.
      for (const Json& have : out) seen = seen || have == found;
      if (!seen) out.push_back(std::move(found));
      // Reaching the cap ends the outer loop too: later assignments are not traced.
      if (out.size() >= kOriginsMax) return out;
    }
  }
  return out;
}

Json sinks(const CodeIndex& ix, FlowSources& sources, const Binding& b) {
  Json out = Json::array();
  const Json entries = entries_of(ix, b);
  if (entries.empty()) return out;
  const std::optional<std::int64_t> line = entry_line(entries.front());
  const std::vector<std::string> via{b.name.str() + " = " + entry_rhs(entries.front()) + " @ " +
                                     std::string(short_id(b.scope)) + ":" + (line ? std::to_string(*line) : "?")};
  // The callback answers false once the list reaches FORWARD_SINKS_MAX; a duplicate is dropped and
  // answers true, since it takes no room.
  walk_sinks(ix, sources, b.name, b.scope, line.value_or(0), FLOW_DEPTH, SeenPairs{}, via, [&](Json rec) {
    for (const Json& have : out)
      if (have == rec) return true;
    out.push_back(std::move(rec));
    return out.size() < FORWARD_SINKS_MAX;
  });
  return out;
}

Json assignments(const CodeIndex& ix, const Binding& b) {
  Json out = Json::array();
  for (const Json& entry : entries_of(ix, b)) {
    Json row = Json::object();
    // Copied as recorded, without entry_line's integer test; a missing line becomes null and the
    // row stays.
    row["line"] = entry.is_object() ? entry.value("line", Json()) : Json();
    row["rhs"] = entry_rhs(entry);
    out.push_back(std::move(row));
  }
  return out;
}

// Precondition: the id is in the table, which exact_binding can confirm, because the pointer from
// find is dereferenced directly.
const Binding& binding_at(const CodeIndex& ix, const std::string& bid) { return *ix.bindings.find(bid); }

}  // namespace

const Binding* exact_binding(const CodeIndex& ix, const std::string& name) { return ix.bindings.find(name); }

std::string binding_path(const CodeIndex& ix, const Binding& b) {
  const std::optional<Json> scope_value = ix.node_value(b.scope);
  const Json* scope = scope_value ? &*scope_value : nullptr;
  const Json* path = scope != nullptr && scope->is_object() ? optional(*scope, "path") : nullptr;
  if (path != nullptr && path->is_string()) return path->get<std::string>();
  // Falls back to the scope's text before its first "::": "a.py::C::f" gives "a.py", and a scope
  // without one is returned whole.
  return b.scope.str().substr(0, b.scope.str().find("::"));
}

std::optional<std::int64_t> binding_line(const CodeIndex& ix, const Binding& b) {
  const Json entries = entries_of(ix, b);
  // A first entry without a line gives nothing, even when a later entry has one.
  return entries.empty() ? std::nullopt : entry_line(entries.front());
}

Json binding_origins(const CodeIndex& ix, const std::string& bid) {
  Json out = Json::object();
  out["target"] = binding_brief(ix, bid);
  Json found = origins(ix, binding_at(ix, bid));
  if (found.empty()) out["note"] = "no assignment recorded for this binding -- nothing to trace back";
  else out["origins"] = std::move(found);
  return out;
}

Json binding_uses(const CodeIndex& ix, FlowSources& sources, const std::string& bid) {
  Json out = Json::object();
  out["target"] = binding_brief(ix, bid);
  Json found = sinks(ix, sources, binding_at(ix, bid));
  if (found.empty()) out["note"] = "no assignment recorded for this binding -- nothing to follow";
  else out["sinks"] = std::move(found);
  return out;
}

Json binding_profile(const CodeIndex& ix, FlowSources& sources, const std::string& bid, const std::string& more) {
  const Binding& b = binding_at(ix, bid);
  Json out = Json::object();
  out["symbol"] = binding_brief(ix, bid);
  out["assignments"] = assignments(ix, b);
  // An empty list leaves its key out here, whereas assignments stays as an empty array.
  if (Json found = origins(ix, b); !found.empty()) out["origins"] = std::move(found);
  if (Json found = sinks(ix, sources, b); !found.empty()) out["sinks"] = std::move(found);
  out["more"] = more;
  return out;
}

std::optional<Json> value_query_refusal(const CodeIndex& ix, const std::string& name, ValueQuery query,
                                        bool aliasing) {
  const Binding* b = exact_binding(ix, name);
  if (b == nullptr) return std::nullopt;
  // Applied to fixed texts alone; the name and the scope are joined outside it, so a tool's name
  // inside an id stays as spelled.
  const auto alias = [&](std::string_view text) { return settings::alias_text(text, aliasing); };
  std::string text = name + " is a binding (a value), ";
  // There is no default case: a new ValueQuery needs its own branch, or the answer stops after the
  // prefix.
  switch (query) {
    case ValueQuery::callers:
    case ValueQuery::call_tree:
      text += alias("not a function: nothing calls it and it makes no calls. get_definition lists who holds it "
                    "(referenced_by), forwardflow where its value goes, backflow where it comes from");
      break;
    case ValueQuery::hierarchy:
      text += alias("not a type: it has no bases or subclasses. get_definition lists its assignments");
      break;
    case ValueQuery::skim:
      text += alias("with no body to outline: get_definition lists its assignments, read_source shows its line; "
                    "skim_source its scope ") + b->scope.str();
      break;
    case ValueQuery::trace_path:
      text += alias("not a function: trace_path connects functions. backflow and forwardflow follow a value");
      break;
    case ValueQuery::external_calls:
    case ValueQuery::unresolved_calls:
    case ValueQuery::dependencies: {
      // These three queries share one sentence and differ in the tool named; the last arm of the
      // chain stands for dependencies.
      const char* tool = query == ValueQuery::external_calls     ? "list_external_calls"
                         : query == ValueQuery::unresolved_calls ? "list_unresolved_calls"
                                                                 : "list_dependencies";
      text += "not a scope: it makes no calls of its own. " + alias(tool) + " on its scope " + b->scope.str() +
              " lists that scope's";
      break;
    }
  }
  Json out = Json::object();
  out["error"] = std::move(text);
  return out;
}

}  // namespace colloquy::index
