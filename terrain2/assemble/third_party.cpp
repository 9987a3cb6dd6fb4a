/*
 * Builds a summary of a project's outside libraries in two stages: the JSON records and call
 * entries are first flattened into string views, then those views are turned into up to three
 * lists. The import texts are gathered before the calls are tallied, because their identifier
 * tokens decide which call roots count as libraries. The flattened inputs own no text, so the JSON
 * they were read from must stay alive until the result is built.
 */
#include "terrain2/assemble/third_party.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/tokens.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/resolve/records.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

using core::Json;
namespace rec = rs::records;

SurfaceInputs surface_inputs_of(const Json& results, const Json& external_calls) {
  SurfaceInputs in;
  for (const Json& r : rec::list_or_empty(&results, "results")) {
    for (const Json& imp : rec::list_or_empty(rec::get(r, "imports"), "imports")) {
      const Json* resolved = rec::get(imp, "resolved");
      // An import with no "resolved" value and one whose value is falsy are both treated as
      // unresolved.
      if (resolved && rec::truthy(*resolved)) continue;
      const Json* intent = rec::get(imp, "local_intent");
      SurfaceInputs::Import u;
      u.local_intent = intent && rec::truthy(*intent);
      u.source = rec::need_str(imp, "source");
      // The path is printed only in rows for local imports, so it is not asked of a record that
      // has none unresolved.
      if (u.local_intent) u.path = rec::need_str(r, "path");
      in.unresolved.push_back(u);
    }
  }
  for (const auto& [scope, entries] : rec::map_or_empty(&external_calls, "external_calls").items()) {
    for (const Json& e : rec::list_or_empty(&entries, "a scope's entries")) {
      const Json* name = rec::get(e, "name");
      if (!name) continue;
      SurfaceInputs::Call c;
      // A kind that is not a string stays nullopt, which surface_skips_kind does not skip, so such
      // an entry still takes part in the tally.
      if (const Json* kind = rec::get(e, "kind"); kind && kind->is_string()) c.kind = kind->get_ref<const std::string&>();
      // The name of an entry the surface leaves out is never read.
      if (!surface_skips_kind(c.kind)) c.name = rec::as_str(*name, "name");
      in.calls.push_back(c);
    }
  }
  return in;
}

Json build_third_party(const Json& results, const Json& external_calls) {
  return build_third_party(surface_inputs_of(results, external_calls));
}

Json build_third_party(const SurfaceInputs& in) {
  // 1. Unresolved imports: external texts (distinct, sorted) and local ones.
  std::set<std::string, std::less<>> imports;
  Json unresolved = Json::array();
  for (const auto& u : in.unresolved) {
    if (!u.local_intent) {
      imports.emplace(u.source);
    } else if (unresolved.size() < static_cast<std::size_t>(UNRESOLVED_IMPORTS_MAX)) {
      Json row = Json::object();
      assemble::append_key(row, "source", std::string(u.source));
      assemble::append_key(row, "file", std::string(u.path));
      assemble::append_key(row, "reason", "in_repo_target_not_found");
      unresolved.push_back(std::move(row));
    }
  }

  // 2. Identifier tokens of the whole project's external import texts.
  std::unordered_set<std::string_view> tokens;  // views into `imports`
  // Views into the set's strings stay valid because set nodes do not move. "import numpy as np"
  // yields import, numpy, as and np, so a call to "np.array" has the imported root np.
  for (const auto& text : imports)
    assemble::for_each_ident_token(text, [&](std::string_view t) { tokens.emplace(t); });

  // 3. External entries whose dotted name has an imported root.
  core::OrderedMap<std::string, std::int64_t> lib_calls;
  for (const auto& c : in.calls) {
    if (surface_skips_kind(c.kind)) continue;
    const std::size_t dot = c.name.find('.');
    // A name without a dot has no root to look up, so a bare "print" is not counted.
    if (dot == std::string_view::npos) continue;
    const std::string_view root = c.name.substr(0, dot);
    if (tokens.count(root)) ++lib_calls[root];
  }

  // 4. More calls first, then root in code-point order.
  std::vector<std::pair<std::string, std::int64_t>> libs;
  libs.reserve(lib_calls.size());
  for (const auto& e : lib_calls) libs.emplace_back(e.key, e.value);
  // Roots are unique, so the name settles each tie: re 5, os 3, np 3 comes out as re, np, os.
  std::sort(libs.begin(), libs.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });

  // 5. The surface, each key only when non-empty.
  Json out = Json::object();
  if (!imports.empty()) {
    Json list = Json::array();
    for (const auto& text : imports) {
      // The cap trims the printed list alone; tokens were taken from the full set, so an import
      // cut here can still vouch for a library.
      if (list.size() >= static_cast<std::size_t>(THIRD_PARTY_IMPORTS_MAX)) break;
      list.push_back(text);
    }
    assemble::append_key(out, "imports", std::move(list));
  }
  if (!libs.empty()) {
    Json list = Json::array();
    for (const auto& [root, calls] : libs) {
      if (list.size() >= static_cast<std::size_t>(THIRD_PARTY_LIBS_MAX)) break;
      Json row = Json::object();
      assemble::append_key(row, "root", root);
      assemble::append_key(row, "calls", calls);
      list.push_back(std::move(row));
    }
    assemble::append_key(out, "libraries", std::move(list));
  }
  if (!unresolved.empty()) assemble::append_key(out, "unresolved_imports", std::move(unresolved));
  return out;
}

}  // namespace terrain2::assemble
