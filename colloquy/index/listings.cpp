/*
 * Answers the index's listing queries as JSON: external calls, unresolved calls, unlisted files
 * and the first step of a dependency listing. A query on a symbol goes through resolve_one, whose
 * no-match or ambiguous result ends it early; a single match is widened by scope_ids_for to the
 * scopes it covers. External calls then pass from a Listing of scopes to sorted Refs to JSON rows,
 * held as packed views up to the row step. Unresolved calls come from the index's per-file table,
 * where a file path is tried before a symbol.
 */
#include "colloquy/index/listings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "colloquy/index/checks.h"
#include "colloquy/index/files.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/scopes.h"
#include "colloquy/settings/aliasing.h"
#include "core/quote.h"
#include "core/text.h"

namespace colloquy::index {

const char* const kUnresolvedNote =
    "`supposed` is the raw call text as scope::name -- a lead, NOT a verified id. `reason` says which wall "
    "the compiler hit. For opaque_receiver / untyped_local: backflow on the receiver's assignment, or running "
    "the code (execute_from), is how these resolve. For name_collision / linkage_refused, no receiver is "
    "involved -- the real targets are already listed in `candidates`; read them (or add an explicit import) "
    "rather than running anything.";
const char* const kNothingUnlisted = "every repo file was analyzable -- nothing unlisted";
const char* const kExcludedNote =
    "directories the walk deliberately skipped (vendored/build/VCS) -- their contents are not in the map, the "
    "file inventory, or orvane_grep";
const char* const kUnlistedNote =
    "in the repo but not in the code map. read_source(<path>) reads any unlisted file; orvane_grep searches "
    "only the markup ones (HTML, CSS, scripts), so use shell grep for the rest.";
const char* const kNoThirdParty = "no third-party libraries detected";
const char* const kNoThirdPartyForTarget = "no third-party libraries detected for this target";
const char* const kSeeUnlisted = "non-code repo files (images/data/configs/docs) moved to list_unlisted_files";

namespace {

constexpr const char* kUnknownNote =
    "kind \"unresolved\" entries are NOT known libraries: the compiler could not settle the call. `reason` says "
    "which wall: opaque_receiver / untyped_local (couldn't even name a target) or name_collision / "
    "linkage_refused (named 2+ real in-repo targets, see `candidates`, but no evidence to pick one). "
    "`supposed` is the raw text as scope::name -- a lead, not a verified id (list_unresolved_calls collects "
    "these too).";
constexpr const char* kCapNote =
    "whole-repo call is capped -- narrow to a file or scope for the rest, or use list_dependencies for the "
    "deduped library view";
constexpr std::size_t kSummaryFiles = 40;
constexpr std::size_t kScopeRows = 60;

// A name of blanks alone is not empty here and goes on to be looked up; only a missing or
// zero-length name means the whole repository.
bool is_empty_name(const std::optional<std::string>& name) { return !name || name->empty(); }

// Gives a dotted call name the scope::name form of the supposed ids: "client.http.get" becomes
// "client::http::get".
std::string dots_to_colons(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '.') out += "::";
    else out.push_back(c);
  }
  return out;
}

// Builds the answer row of one entry from a fixed set of keys, so other keys of the entry do not
// reach the caller. Name and line are in each row, line as null when the entry has none, while
// empty args are left out.
Json call_row(const Json& entry) {
  const Json& name = required(record(entry, "an external call entry"), "name");
  Json row = Json::object();
  row["name"] = name;
  const Json* line = optional(entry, "line");
  row["line"] = line ? *line : Json();
  if (const Json* args = optional(entry, "args"); args && core::truthy(*args)) row["args"] = *args;
  const Json* kind = optional(entry, "kind");
  // Both "unknown" and "unresolved" entries leave as "unresolved", the one kind the notes speak
  // of; other entries end here without a kind.
  if (!is_text(kind, "unknown") && !is_text(kind, "unresolved")) return row;
  row["kind"] = "unresolved";
  if (const Json* reason = optional(entry, "reason"); reason && core::truthy(*reason)) row["reason"] = *reason;
  const Json* supposed = optional(entry, "supposed");
  // An entry without its own supposed text gets one made from its name.
  row["supposed"] = supposed ? *supposed : Json(dots_to_colons(text(name, "an external call's name")));
  if (const Json* candidates = optional(entry, "candidates")) row["candidates"] = *candidates;
  return row;
}

// The text after the last "::" (the whole id when it holds none).
std::string short_form(std::string_view id) {
  const std::size_t at = id.rfind("::");
  return std::string(at == std::string_view::npos ? id : id.substr(at + 2));
}

// The `in` of a named target's rows: the scope's label, else its short form.
Json owner_label(const CodeIndex& ix, const std::string& scope) {
  // Held in a local because the label is read through a pointer into it.
  const std::optional<Json> node_value = ix.node_value(scope);
  const Json* node = node_value ? &*node_value : nullptr;
  if (node != nullptr && node->is_object())
    if (const Json* label = optional(*node, "label")) return *label;
  return short_form(scope);
}

// The scopes a query covers. `scopes` and `lists` run in parallel: place i of both is the same
// scope. For a named target the scope views point into `owned`, for the whole table into its keys,
// so `owned` must not change once they are taken.
struct Listing {
  std::vector<std::string> owned;      // a named target's scope ids
  std::vector<std::string_view> scopes;
  std::vector<std::optional<PackedView>> lists;  // each scope's entries, or nothing
  // True for the whole repository; `target` then stays null.
  bool whole = false;
  Json target;
};

// One gathered entry: its sort key, its scope (index into the scope list).
struct Ref {
  std::int64_t line;
  std::size_t scope;
  PackedView entry;
};

// Every scope of the table, sorted by id.
void whole_table(const PackedRows& calls, Listing& listing) {
  std::vector<std::pair<std::string_view, PackedView>> all;
  all.reserve(calls.size());
  for (auto it = calls.begin(); it != calls.end(); ++it) all.emplace_back(it.key(), it.view());
  // Id order here settles the order of entries that share a line, since gather sorts stably.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [scope, list] : all) {
    listing.scopes.push_back(scope);
    listing.lists.push_back(list);
  }
}

// The named scopes' entry lists, by one pass over the table (the first of
// a repeated id takes the list).
void named_scopes(const PackedRows& calls, std::vector<std::string> ids, Listing& listing) {
  listing.owned = std::move(ids);
  std::unordered_map<std::string_view, std::size_t> wanted;
  for (std::size_t i = 0; i < listing.owned.size(); ++i) {
    listing.scopes.push_back(listing.owned[i]);
    // emplace keeps the first place of a repeated id, so its entries are not listed twice.
    wanted.emplace(listing.owned[i], i);
  }
  // A wanted scope with no entries in the table keeps an empty place and still counts as a scope
  // of the listing.
  listing.lists.assign(listing.owned.size(), std::nullopt);
  for (auto it = calls.begin(); it != calls.end(); ++it) {
    auto hit = wanted.find(it.key());
    if (hit != wanted.end()) listing.lists[hit->second] = it.view();
  }
}

// The line key of an entry, in one pass over its keys; KeyError without a name.
std::int64_t checked_line_key(PackedView entry) {
  if (!entry.is_object()) record(entry.json(), "an external call entry");
  bool named = false;
  // A missing or non-integer line leaves 0, which sorts ahead of lines from 1 up.
  std::int64_t line = 0;
  entry.each_member([&](std::string_view key, PackedView value) {
    if (key == "name") named = true;
    else if (key == "line" && (value.type() == Json::value_t::number_integer ||
                               value.type() == Json::value_t::number_unsigned))
      line = value.json().get<std::int64_t>();
  });
  if (!named) required(entry.json(), "name");
  return line;
}

// Every entry of the scopes, stably sorted by line; each entry's name is
// checked here, so a nameless entry fails the query wherever it sorts.
std::vector<Ref> gather(const Listing& listing) {
  const std::vector<std::optional<PackedView>>& lists = listing.lists;
  std::vector<Ref> refs;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i]) continue;
    lists[i]->each_item([&](PackedView entry) { refs.push_back({checked_line_key(entry), i, entry}); });
  }
  std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.line < b.line; });
  return refs;
}

// The first n rows, each with `in` when the listing covers several scopes.
Json rows_json(const CodeIndex& ix, const Listing& listing, const std::vector<Ref>& refs, std::size_t n) {
  // Counts scopes, not entries: a target covering two scopes gets `in` on its rows even when one
  // of them has no calls.
  const bool tag_owner = listing.scopes.size() > 1;
  Json out = Json::array();
  for (std::size_t i = 0; i < refs.size() && i < n; ++i) {
    Json row = call_row(refs[i].entry.json());
    if (tag_owner) {
      const std::string scope(listing.scopes[refs[i].scope]);
      row["in"] = listing.whole ? Json(scope) : owner_label(ix, scope);
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::string alias(std::string_view s, bool on) { return settings::alias_text(s, on); }

}  // namespace

std::string unresolved_note(bool aliasing) { return alias(kUnresolvedNote, aliasing); }

// Gathers and sorts all entries before cutting, so `count` is the full number. Only the
// whole-repository listing is cut: 250 calls give 200 rows, count 250 and truncated 50, while a
// named target gets all of its rows.
Json list_external_calls(const CodeIndex& ix, const std::optional<std::string>& name, bool aliasing) {
  Listing listing;
  const PackedRows& calls = ix.map.external_calls;
  if (is_empty_name(name)) {
    listing.whole = true;
    whole_table(calls, listing);
  } else {
    Json resolved = resolve_one(ix, *name);
    if (resolved.is_null()) return no_symbol_matching(*name);
    if (!is_single(resolved)) return resolved;
    listing.target = std::move(resolved);
    named_scopes(calls, scope_ids_for(ix, text(listing.target.at("id"), "a node id")), listing);
  }
  const std::vector<Ref> refs = gather(listing);
  const std::size_t count = refs.size();
  const std::size_t shown = listing.whole ? std::min(count, EXTERNAL_CALLS_MAX) : count;
  Json rows = rows_json(ix, listing, refs, shown);
  // Looks at the shown rows only, so the note on unresolved rows is not sent when they all lie
  // past the cut.
  const bool any_unresolved =
      std::any_of(rows.begin(), rows.end(), [](const Json& row) { return is_unresolved_row(row); });
  Json out = Json::object();
  out["external_calls"] = std::move(rows);
  out["count"] = count;
  if (listing.whole && count > EXTERNAL_CALLS_MAX) {
    out["truncated"] = count - EXTERNAL_CALLS_MAX;
    out["note"] = alias(kCapNote, aliasing);
  }
  if (!listing.whole) out["target"] = listing.target;
  if (any_unresolved) out["unknown_note"] = alias(kUnknownNote, aliasing);
  // Cannot overwrite the cap note, which needs more than EXTERNAL_CALLS_MAX entries.
  if (count == 0) {
    std::string note = "no external/library calls recorded";
    if (!listing.whole)
      note += std::string(" in this ") + (is_module_id(listing.target.at("id").get<std::string>()) ? "file" : "scope");
    out["note"] = alias(note, aliasing);
  }
  return out;
}

namespace {

// Tells two empty cases apart: calls were recorded but none is unresolved, or no call was recorded
// at all.
Json empty_index_note(const CodeIndex& ix, bool aliasing) {
  const bool any_calls = !ix.map.external_calls.empty();
  Json out = Json::object();
  out["note"] = any_calls ? alias("no unresolved call sites -- every non-in-repo call had library evidence "
                                  "(list_dependencies)", aliasing)
                          : alias("no calls indexed in this session at all -- nothing here to classify", aliasing);
  return out;
}

// Counts rows per file and lists the files with the most first, by path on a tie, so the answer
// does not depend on the order the table is walked in. With 45 files, 40 are listed but
// total_unresolved sums all 45.
Json summary(const CodeIndex& ix, bool aliasing) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  std::size_t total = 0;
  for (const auto& [path, rows] : ix.unlisted_calls) {
    counts.emplace_back(path, rows.size());
    total += rows.size();
  }
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  Json files = Json::array();
  for (std::size_t i = 0; i < counts.size() && i < kSummaryFiles; ++i) {
    Json row = Json::object();
    row["path"] = counts[i].first;
    row["unresolved_calls"] = counts[i].second;
    files.push_back(std::move(row));
  }
  Json out = Json::object();
  out["files"] = std::move(files);
  out["total_unresolved"] = total;
  out["note"] = alias("call again with a file path or a scope id for its supposed ids + reasons", aliasing);
  return out;
}

// The first 60 rows, and `truncated` past them.
void put_rows(Json& out, const std::vector<const UnlistedCall*>& rows) {
  // With 75 rows, 60 are shown and `truncated` is 15; no rows give an empty array and no
  // `truncated`.
  Json shown = Json::array();
  for (std::size_t i = 0; i < rows.size() && i < kScopeRows; ++i) shown.push_back(unlisted_row(*rows[i]));
  out["unresolved"] = std::move(shown);
  if (rows.size() > kScopeRows) out["truncated"] = rows.size() - kScopeRows;
}

std::string normalized_path(const std::string& name) {
  std::string out(core::text::strip(name));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

// Tries the name as a file path of the unresolved table, then as a symbol. A path the table does
// not hold falls through to the symbol step, where a module id without rows gets a plain empty
// answer. A symbol is answered from the rows of its own file, narrowed to its scopes.
Json list_unresolved_calls(const CodeIndex& ix, const std::optional<std::string>& name, bool aliasing) {
  if (ix.unlisted_calls.empty()) return empty_index_note(ix, aliasing);
  if (is_empty_name(name)) return summary(ix, aliasing);
  // Only the path lookup and the texts about it use the normalised form; resolve_one below gets
  // the name as given.
  const std::string fp = normalized_path(*name);
  if (const auto* rows = ix.unlisted_calls.find(fp)) {
    Json out = Json::object();
    out["file"] = fp;
    std::vector<const UnlistedCall*> all;
    for (const UnlistedCall& row : *rows) all.push_back(&row);
    put_rows(out, all);
    out["note"] = unresolved_note(aliasing);
    return out;
  }
  Json target = resolve_one(ix, *name);
  if (target.is_null()) {
    Json out = Json::object();
    out["error"] = "no unresolved calls recorded in \"" + fp + "\", and no symbol matches " +
                   core::text::quoted(*name) + " either -- call with no argument for the whole-repo per-file summary";
    return out;
  }
  if (!is_single(target)) return target;
  // Copied out before the target is moved into the answer.
  const std::string sid = text(target.at("id"), "a node id");
  const std::string file_path = file_of_id(sid);
  const auto* rows = ix.unlisted_calls.find(file_path);
  Json out = Json::object();
  out["target"] = std::move(target);
  // A module without rows is answered here with the file wording; a smaller scope in such a file
  // goes on and gets the scope wording from its empty list.
  if (is_module_id(sid) && rows == nullptr) {
    out["unresolved"] = Json::array();
    out["note"] = alias("no unresolved call sites in this file", aliasing);
    return out;
  }
  const std::vector<std::string> ids = scope_ids_for(ix, sid);
  std::vector<const UnlistedCall*> entries;
  // The table is keyed by file, so rows of other scopes in the file are dropped here; those left
  // keep the file's order.
  if (rows != nullptr)
    for (const UnlistedCall& row : *rows)
      if (std::find(ids.begin(), ids.end(), *row.scope) != ids.end()) entries.push_back(&row);
  put_rows(out, entries);
  out["note"] = entries.empty() ? alias("no unresolved call sites in this scope", aliasing) : unresolved_note(aliasing);
  return out;
}

// Rows without a non-empty text path are skipped, and an input that is not an array gives an empty
// object. An error text follows the reason in parentheses: "skipped" with "too large" gives
// "skipped (too large)".
Json unlisted_reasons(const Json& unindexed) {
  Json out = Json::object();
  if (!unindexed.is_array()) return out;
  for (const Json& row : unindexed) {
    const Json* path = optional(row, "path");
    if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty()) continue;
    const Json* reason = optional(row, "reason");
    std::string why = reason && reason->is_string() ? reason->get<std::string>() : std::string();
    const Json* error = optional(row, "error");
    if (error && error->is_string() && !error->get_ref<const std::string&>().empty())
      why += " (" + error->get<std::string>() + ")";
    out[path->get<std::string>()] = why;
  }
  return out;
}

// The two flags are independent: excluded directories alone still give both their own note and the
// general one.
Json unlisted_answer(bool unlisted, bool excluded, const Json& unindexed, bool aliasing) {
  Json out = Json::object();
  if (!unlisted && !excluded) {
    out["note"] = alias(kNothingUnlisted, aliasing);
    return out;
  }
  if (unlisted) {
    out["unlisted_files"] = nullptr;
    Json reasons = unlisted_reasons(unindexed);
    if (!reasons.empty()) out["reasons"] = std::move(reasons);
  }
  if (excluded) {
    out["excluded_dirs"] = nullptr;
    out["excluded_note"] = alias(kExcludedNote, aliasing);
  }
  out["note"] = alias(kUnlistedNote, aliasing);
  return out;
}

// A null `answer` tells the caller that the name resolved to one symbol and the other fields are
// filled; on the early returns those stay empty.
DependencyTarget dependency_target(const CodeIndex& ix, const std::string& name) {
  DependencyTarget out;
  Json resolved = resolve_one(ix, name);
  if (resolved.is_null()) {
    out.answer = no_symbol_matching(name);
    return out;
  }
  if (!is_single(resolved)) {
    out.answer = std::move(resolved);
    return out;
  }
  const std::string sid = text(resolved.at("id"), "a node id");
  out.file_path = file_of_id(sid);
  const PackedRows& calls = ix.map.external_calls;
  // Scopes without recorded external calls are left out, so the list can be empty for a target
  // that resolved.
  for (std::string& scope : scope_ids_for(ix, sid))
    if (calls.contains(scope)) out.scopes.push_back(std::move(scope));
  out.target = std::move(resolved);
  return out;
}

}  // namespace colloquy::index
