/*
 * Reads the import statements of each record through the bindings parser of its language and turns
 * them into per-file name tables. The two builders share one filter, which passes only imports
 * with a single resolved file, because their entries must point at a definite target.
 * ImportShadows applies a looser rule: it keeps the names of unresolved imports too and marks
 * whether each belongs to the project.
 */
#include "terrain2/resolve/evidence.h"

#include "terrain2/filepass/import_bindings.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

using core::Json;
namespace rec = records;

namespace {

// Calls take(parser result, the one resolved path) for every import of the
// record that resolved to exactly one file; false when the record's language
// has no bindings parser.
template <class Take>
bool for_each_counting_import(const Json& f, Take&& take) {
  const Json& language = rec::need(f, "language");
  if (!language.is_string()) return false;
  const fp::ImportBindingsParser parse = fp::import_bindings_parser(language.get_ref<const std::string&>());
  if (!parse) return false;
  for (const Json& imp : rec::list_or_empty(rec::get(f, "imports"), "imports")) {
    const Json& resolved = rec::list_or_empty(rec::get(imp, "resolved"), "resolved");
    // With several resolved files there is no telling which one the name stands for, and with none
    // there is no target.
    if (resolved.size() != 1) continue;
    const std::string& target = rec::as_str(resolved[0], "a resolved path");
    take(parse(rec::need_str(imp, "source")), target);
  }
  return true;
}

}  // namespace

ModuleAliases build_module_aliases(const Json& results) {
  ModuleAliases out;
  for (const Json& f : rec::list_or_empty(&results, "results")) {
    OrderedMap<std::string, std::string> aliases;
    for_each_counting_import(f, [&](const fp::ImportBindings& b, const std::string& target) {
      // Two imports that bind the same alias leave the later target in place.
      if (b.alias && !b.alias->empty()) aliases.set(*b.alias, target);
    });
    if (!aliases.empty()) out.set(rec::need_str(f, "path"), std::move(aliases));
  }
  return out;
}

NameBindings build_name_bindings(const Json& results) {
  NameBindings out;
  for (const Json& f : rec::list_or_empty(&results, "results")) {
    OrderedMap<std::string, StrPair> bindings;
    for_each_counting_import(f, [&](const fp::ImportBindings& b, const std::string& target) {
      // Keyed by the local name: local B for imported A from "lib/m.py" is stored as B ->
      // ("lib/m.py", A).
      for (const auto& [local, imported] : b.names) bindings.set(local, StrPair{target, imported});
    });
    if (!bindings.empty()) out.set(rec::need_str(f, "path"), std::move(bindings));
  }
  return out;
}

// A record without a usable language, or an import without source text, is passed over here, while
// the builders above demand both.
ImportShadows::ImportShadows(const Json& f) {
  const Json* language = rec::get(f, "language");
  if (!language || !language->is_string()) return;
  const fp::ImportBindingsParser parse = fp::import_bindings_parser(language->get_ref<const std::string&>());
  if (!parse) return;
  for (const Json& imp : rec::list_or_empty(rec::get(f, "imports"), "imports")) {
    const Json* source = rec::get(imp, "source");
    if (!source || !source->is_string()) continue;
    // A statement whose syntax proves it local names the project even when
    // its target was not found (a name re-exported by a package).
    const Json* intent = rec::get(imp, "local_intent");
    // One resolved file is enough, and several count as well, since only project membership
    // matters here and not the exact target.
    const bool in_repo = !rec::list_or_empty(rec::get(imp, "resolved"), "resolved").empty() ||
                         (intent && rec::truthy(*intent));
    const fp::ImportBindings b = parse(source->get_ref<const std::string&>());
    if (b.alias && !b.alias->empty()) names_.set(*b.alias, in_repo);
    // A name marked false is still stored, so find tells an outside import (pointer to false) from
    // a name no import binds (nullptr).
    for (const auto& [local, imported] : b.names) names_.set(local, in_repo);
  }
}

}  // namespace terrain2::resolve
