/*
 * Turns the calls of a record that have no resolved target into table entries, keyed by path and
 * calling scope. Unresolved imports are first split into library-looking and local-looking tokens,
 * because the root of a callee is judged against both sets. The calls are then taken out of the
 * record, grouped by caller and sorted by line, and each callee text gets one entry that is either
 * external or carries a reason. The builder runs this over the records, directly into one table or
 * through per-record parts merged in record order.
 */
#include "terrain2/assemble/external_calls.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/regex.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/parallel.h"
#include "terrain2/assemble/tokens.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/records.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

namespace {

using core::Json;
namespace rec = rs::records;
using Tokens = std::unordered_set<std::string>;

bool has(const Tokens& t, std::string_view s) { return t.count(std::string(s)) != 0; }

// The host's str.isupper() of the first character.
bool starts_upper(std::string_view s) {
  // An ASCII byte is decided without the regex; a byte of 0x80 or more starts a multi-byte
  // character, so the whole text goes to the Unicode class, anchored at the start.
  if (s.empty()) return false;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  static const core::Regex upper("\\A\\p{Uppercase}");
  return upper.search(s);
}

// Each dot becomes "::" and existing "::" stays, so "a.b::c" gives "a::b::c". The 8 spare bytes
// cover eight dots before the string has to grow.
std::string supposed_of(std::string_view callee) {
  std::string out;
  out.reserve(callee.size() + 8);
  for (char c : callee) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

// Names bound in one scope of _scope_defs.
std::unordered_set<std::string_view> names_of(const Json* scope) {
  std::unordered_set<std::string_view> out;
  for (const auto& [name, entries] : rec::map_or_empty(scope, "a scope's names").items()) out.insert(name);
  return out;
}

// kNone means the call is external: its entry gets no "kind" or "reason". The other values mark an
// unresolved entry.
enum class Reason { kNone, kCollision, kLinkage, kOpaque, kUntyped };

const char* reason_text(Reason r) {
  switch (r) {
    case Reason::kCollision: return "name_collision";
    case Reason::kLinkage: return "linkage_refused";
    case Reason::kOpaque: return "opaque_receiver";
    case Reason::kUntyped: return "untyped_local";
    case Reason::kNone: break;
  }
  return "";
}

Json indent_of(const Json& call) {
  const Json* v = rec::get(call, "indent");
  return v ? *v : Json(0);
}

}  // namespace

void external_calls_for_record(Json& r, assemble::KeyedObject& table) {
  // Tokens of the unresolved imports, with and without local intent.
  Tokens lib_tokens, local_intent_tokens;
  for (const Json& imp : rec::list_or_empty(rec::get(r, "imports"), "imports")) {
    const Json* resolved = rec::get(imp, "resolved");
    if (resolved && rec::truthy(*resolved)) continue;
    const Json* intent = rec::get(imp, "local_intent");
    // An import without "local_intent" counts as a library. One token can land in both sets
    // through different imports; for a qualified callee the local set is then asked first.
    Tokens& into = intent && rec::truthy(*intent) ? local_intent_tokens : lib_tokens;
    assemble::for_each_ident_token(rec::need_str(imp, "source"),
                                   [&](std::string_view t) { into.emplace(t); });
  }

  // The calls leave the record; unresolved ones are grouped by caller.
  auto it = r.find("calls");
  if (it == r.end()) throw core::KeyError("calls");
  // The list is moved into a local that lives to the end of the function: the groups hold pointers
  // to its calls, and the map of seen names holds views of their callee texts.
  const Json calls = std::move(*it);
  r.erase(it);
  core::OrderedMap<std::string, std::vector<const Json*>> by_scope;
  for (const Json& c : rec::list_or_empty(&calls, "calls")) {
    const Json* resolved = rec::get(c, "resolved");
    if (resolved && rec::truthy(*resolved)) continue;
    by_scope[rec::need_str(c, "caller")].push_back(&c);
  }
  // Leaving here means "path" and "language" are needed only on records that still have unresolved
  // calls.
  if (by_scope.empty()) return;

  // Names bound in each scope.
  const Json& scope_defs_all = rec::map_or_empty(rec::get(r, "_scope_defs"), "_scope_defs");
  auto scope_entry = [&](std::string_view scope) -> const Json* {
    auto f = scope_defs_all.find(std::string(scope));
    return f == scope_defs_all.end() ? nullptr : &*f;
  };
  const std::unordered_set<std::string_view> module_defs = names_of(scope_entry("<module>"));
  const std::string& path = rec::need_str(r, "path");
  const bool rust = rec::need(r, "language") == "rust";

  for (auto& [scope, group] : by_scope) {
    // Line order, stable.
    for (const Json* c : group) rec::need(*c, "line");
    std::stable_sort(group.begin(), group.end(), [](const Json* a, const Json* b) {
      return rec::as_int(rec::need(*a, "line"), "line") < rec::as_int(rec::need(*b, "line"), "line");
    });
    const std::unordered_set<std::string_view> own_defs =
        scope == "<module>" ? module_defs : names_of(scope_entry(scope));

    std::unordered_map<std::string_view, std::size_t> seen;
    Json entries = Json::array();
    for (const Json* cp : group) {
      const Json& c = *cp;
      const std::string& callee = rec::need_str(c, "callee");
      // Root and shape of the callee text.
      const std::size_t dot = callee.find('.'), colons = callee.find("::");
      // npos is the largest value, so a missing separator loses the min. "os.path::x" has its dot
      // at 2 and its colons at 7, giving the root "os"; with neither separator, cut is npos and
      // the root is the whole callee.
      const std::size_t cut = std::min(dot, colons);
      const bool qualified = cut != std::string::npos;
      const std::string_view root = std::string_view(callee).substr(0, qualified ? cut : callee.size());

      // Classification; the first rule that matches decides.
      Reason reason = Reason::kNone;
      const Json* ambiguous = rec::get(c, "ambiguous");
      const Json* dropped = rec::get(c, "_recv_dropped");
      if (ambiguous && rec::truthy(*ambiguous)) {
        // One candidate means a target was found but its linkage refused it; two or more mean the
        // name was ambiguous.
        reason = rec::list_or_empty(ambiguous, "ambiguous").size() == 1 ? Reason::kLinkage : Reason::kCollision;
      } else if (dropped && rec::truthy(*dropped)) {
        reason = Reason::kOpaque;
      } else if (rust && qualified && (root == "self" || root == "super")) {
        // This comes before the token tests, so a Rust path such as "self::run" stays external
        // even if an import supplies the same token.
        reason = Reason::kNone;
      } else if (qualified && has(local_intent_tokens, root)) {
        reason = Reason::kUntyped;
      } else if (qualified && (has(lib_tokens, root) || starts_upper(root) || root == "std")) {
        reason = Reason::kNone;
      } else if (qualified) {
        // A qualified callee with an unknown lower-case root ends here: "conn.execute" is
        // untyped_local when no unresolved import yields the token "conn".
        reason = Reason::kUntyped;
      } else if ((own_defs.count(callee) || module_defs.count(callee)) && !has(lib_tokens, callee)) {
        // A bare name bound in this scope or at module level is unresolved, unless an unresolved
        // library import supplies that name. A bare name bound in neither, such as a builtin,
        // falls through as external.
        reason = Reason::kUntyped;
      }

      // One entry per callee text; a later external call turns a kept
      // unresolved entry external in place.
      if (auto s = seen.find(callee); s != seen.end()) {
        Json& kept = entries[s->second];
        if (reason == Reason::kNone && kept.contains("kind") && kept["kind"] == "unresolved") {
          for (const char* k : {"kind", "reason", "supposed", "candidates"}) kept.erase(k);
          kept["line"] = rec::need(c, "line");
          kept["indent"] = indent_of(c);
          if (const Json* args = rec::get(c, "args")) kept["args"] = *args;
          else kept.erase("args");
        }
        continue;
      }
      // Cap on distinct names.
      if (entries.size() >= static_cast<std::size_t>(CALLS_MAX_PER_SCOPE)) continue;
      // A new entry.
      Json e = Json::object();
      assemble::append_key(e, "name", callee);
      assemble::append_key(e, "line", rec::need(c, "line"));
      assemble::append_key(e, "indent", indent_of(c));
      if (const Json* args = rec::get(c, "args")) assemble::append_key(e, "args", *args);
      if (reason != Reason::kNone) {
        assemble::append_key(e, "kind", "unresolved");
        assemble::append_key(e, "reason", reason_text(reason));
        assemble::append_key(e, "supposed", supposed_of(callee));
        // Both reasons are chosen only in the branch that found "ambiguous" present, so the
        // pointer is not null here.
        if (reason == Reason::kCollision || reason == Reason::kLinkage) assemble::append_key(e, "candidates", *ambiguous);
      }
      // The size before the push is the index the new entry will have.
      seen.emplace(callee, entries.size());
      entries.push_back(std::move(e));
    }
    // Only scopes with entries get a key.
    if (!entries.empty()) table.set(path + "::" + scope, std::move(entries));
  }
}

Json build_external_calls(Json& results, unsigned threads) {
  // The lookup returns a const list, but each record must lose its "calls", hence the cast.
  Json& records = const_cast<Json&>(rec::list_or_empty(&results, "results"));
  assemble::KeyedObject table;
  if (threads < 2) {
    for (Json& r : records) external_calls_for_record(r, table);
    return table.take();
  }
  // Each task writes only its own record and its own slot, so the tasks share no table. Merging by
  // index afterwards sets the keys in the same order as the one-thread loop.
  std::vector<Json> parts(records.size());
  assemble::parallel_for(records.size(), threads, [&](std::size_t i) {
    assemble::KeyedObject part;
    external_calls_for_record(records[i], part);
    parts[i] = part.take();
  });
  for (Json& part : parts)
    for (auto& [key, entries] : part.items()) table.set(key, std::move(entries));
  return table.take();
}

}  // namespace terrain2::assemble
