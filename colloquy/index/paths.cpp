/*
 * Explains how one symbol reaches another through the call graph. trace_path resolves both names
 * to single nodes, then tries three searches, from the strictest to the loosest, and keeps the
 * first chain found. Each neighbouring pair of that chain becomes a hop with its call sites and,
 * where they can be matched, the arguments bound to parameters. Unresolved names, ambiguous names
 * and a missing chain come back as JSON answers of their own shape.
 */
#include "colloquy/index/paths.h"

#include <string_view>

#include "colloquy/index/checks.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/rows.h"
#include "core/text.h"
#include "refiner/refiner.h"

namespace colloquy::index {

namespace {

constexpr const char* kNoChain = "no connecting call chain found";
constexpr const char* kUndirectedNote =
    "no directed call chain in either direction -- these are only CONNECTED (share intermediate calls), not a "
    "caller->callee flow";

// An id without an entry in the table simply has no neighbours.
template <typename Visit>
void each_of(const IdTable& table, const std::string& id, Visit& visit) {
  if (const IdList* ids = table.find(id))
    for (const std::string& next : *ids) visit(next);
}

// A site that is no object, or whose args are missing or not a string, gives an empty text.
std::string args_of(const Json& site) {
  const Json* args = site.is_object() ? optional(site, "args") : nullptr;
  return args != nullptr && args->is_string() ? args->get<std::string>() : std::string();
}

// Whether a stored parameter, cut before "=" and trimmed, is a receiver.
bool is_receiver(const Json& param) {
  if (!param.is_string()) return false;
  std::string_view s = param.get_ref<const std::string&>();
  // Without "=", find gives npos and the whole text is kept; "self=None" is cut to "self".
  s = core::text::strip(s.substr(0, s.find('=')));
  return s == "self" || s == "cls";
}

std::string key_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The binds of a hop, by position; null when the rule gives none.
Json binds_of(const Json* params, const Json& sites) {
  if (params == nullptr || !params->is_array() || sites.empty()) return Json();
  // Only the first call site is bound, however many the hop has.
  const std::vector<std::string> args = refiner::split_top_level_args(args_of(sites.front()));
  const std::size_t skip = !params->empty() && is_receiver(params->front()) ? 1 : 0;
  // Too many arguments give no binds at all; too few leave the last parameters out. With
  // parameters "self", "x", "y=0" and arguments "1", "2", skip is 1 and the binds are "x": "1" and
  // "y=0": "2".
  if (args.empty() || args.size() > params->size() - skip) return Json();
  Json binds = Json::object();
  for (std::size_t k = 0; k < args.size(); ++k) binds[key_text((*params)[skip + k])] = args[k];
  return binds;
}

// Looks up calls from a to b only. In an undirected chain the call may run from b to a, and the
// hop then has empty calls and no binds.
Json hop(const CodeIndex& ix, const std::string& a, const std::string& b) {
  const Json& sites = call_sites(ix, a, b);
  Json calls = Json::array();
  for (const Json& site : sites) {
    Json call = Json::object();
    call["line"] = required(record(site, "a call site"), "line");
    call["args"] = args_of(site);
    calls.push_back(std::move(call));
  }
  Json out = Json::object();
  out["from"] = brief(ix, a);
  out["to"] = brief(ix, b);
  out["calls"] = std::move(calls);
  // Must stay alive as long as `params`, which points into it.
  const std::optional<Json> node_value = ix.node_value(b);
  const Json* node = node_value ? &*node_value : nullptr;
  const Json* params = node != nullptr && node->is_object() ? optional(*node, "parameters") : nullptr;
  if (Json binds = binds_of(params, sites); !binds.is_null()) out["binds"] = std::move(binds);
  return out;
}

Json keyed(const char* key, Json value) {
  Json out = Json::object();
  out[key] = std::move(value);
  return out;
}

}  // namespace

Json call_sites(const CodeIndex& ix, const std::string& caller, const std::string& callee) {
  const std::size_t* at = ix.edge_sites.find(Pair{caller, callee});
  // An unknown pair, a pair without a record and sites that are not a list all give an empty
  // array, so callers can loop over the result unchecked.
  if (at == nullptr || *at == kNoRecord) return Json::array();
  const std::optional<PackedView> sites = ix.map.edges.at(*at).member("sites");
  return sites && sites->is_array() ? sites->json() : Json::array();
}

Json trace_path(const CodeIndex& ix, const std::string& from_name_or_id, const std::string& to_name_or_id) {
  // The start is settled before the goal is looked up, so when both names are bad the answer
  // speaks of the first.
  Json start = resolve_one(ix, from_name_or_id);
  if (start.is_null()) return no_symbol_matching(from_name_or_id);
  if (!is_single(start)) return keyed("ambiguous_from", std::move(start.at("ambiguous")));
  Json goal = resolve_one(ix, to_name_or_id);
  if (goal.is_null()) return no_symbol_matching(to_name_or_id);
  if (!is_single(goal)) return keyed("ambiguous_to", std::move(goal.at("ambiguous")));
  const std::string a = start.at("id").get<std::string>();
  const std::string b = goal.at("id").get<std::string>();

  const auto calls = [&](const std::string& id, auto&& visit) { each_of(ix.callees_of, id, visit); };
  const auto both = [&](const std::string& id, auto&& visit) {
    each_of(ix.callees_of, id, visit);
    each_of(ix.callers_of, id, visit);
  };
  const char* direction = "forward";
  std::optional<std::vector<std::string>> chain = bfs(a, b, calls);
  if (!chain) {
    direction = "reverse";
    // The ends are swapped but the edges are not, so this chain runs from the goal to the start
    // and its hops still read caller to callee.
    chain = bfs(b, a, calls);
  }
  if (!chain) {
    direction = "undirected";
    // Tried last because it may cross an edge against the call, which joins the two symbols
    // without showing a flow.
    chain = bfs(a, b, both);
  }
  Json out = Json::object();
  if (!chain) {
    out["path"] = nullptr;
    out["note"] = kNoChain;
    return out;
  }
  Json path = Json::array();
  for (const std::string& id : *chain) path.push_back(brief(ix, id));
  Json hops = Json::array();
  // A chain of one node gives an empty list of hops.
  for (std::size_t i = 0; i + 1 < chain->size(); ++i) hops.push_back(hop(ix, (*chain)[i], (*chain)[i + 1]));
  out["path"] = std::move(path);
  out["hops"] = std::move(hops);
  out["direction"] = direction;
  if (std::string_view(direction) == "undirected") out["note"] = kUndirectedNote;
  return out;
}

}  // namespace colloquy::index
