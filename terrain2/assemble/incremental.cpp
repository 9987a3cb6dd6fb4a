/*
 * Works out which files and classes a change reaches, so that the rest can keep earlier results.
 * The affected rule maps a set of changed names to file keys. The ancestry pass resolves the
 * classes of affected files, adds the names of changed classes and their descendants to that set,
 * and repeats while the affected files grow. A file's fragment then gathers its edges, references,
 * external calls and scope tables from one record.
 */
#include "terrain2/assemble/incremental.h"

#include <cassert>
#include <unordered_map>
#include <unordered_set>

#include "terrain2/assemble/external_calls.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/constants.h"
#include "terrain2/structure/tags.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

using core::Json;

// C and C++ share one cohort, so a bucket for "cfam" reaches files of both; other languages stand
// alone.
std::string cohort(std::string_view language) {
  if (language == "c" || language == "cpp") return "cfam";
  return std::string(language);
}

bool in_cohort_langs(std::string_view language) { return COHORT_LANGS().count(std::string(language)) != 0; }

// The last bar wins over a colon: "k:a|b" gives "b". Without a bar the text after the first colon
// is taken, so "k:a:b" gives "a:b"; with neither, the result is empty.
std::string_view bare_name(std::string_view tagged) {
  if (const std::size_t bar = tagged.rfind('|'); bar != std::string_view::npos) return tagged.substr(bar + 1);
  const std::size_t colon = tagged.find(':');
  return colon == std::string_view::npos ? std::string_view() : tagged.substr(colon + 1);
}

StrSet AffectedRule::operator()(const StrSet& delta) const {
  StrSet out;
  for (const auto& k : changed) out.insert(k);
  for (const auto& k : import_affected) out.insert(k);
  std::vector<std::string> names;
  names.reserve(delta.size());
  for (const auto& n : delta) names.push_back(n);
  for (const auto& key : ordered) {
    if (out.contains(key)) continue;
    // A key without metadata cannot be shown to be unaffected, so it counts as affected. The test
    // also comes before the language and reference lookups, which need that metadata.
    if (!meta.has(key)) {
      out.insert(key);
      continue;
    }
    const std::string lang = meta.language(key);
    if (in_cohort_langs(lang) && cohort_buckets.contains(cohort(lang))) {
      out.insert(key);
      continue;
    }
    // With an empty delta no references are scanned; only the earlier rules can add files.
    if (!names.empty() && meta.references_any(key, names)) out.insert(key);
  }
  return out;
}

namespace {

const std::vector<std::string>& bases_or_empty(const rs::ClassBases& t, std::string_view id) {
  // The static empty list lets a reference be returned for a missing class, and makes a missing
  // entry compare equal to one with no bases.
  static const std::vector<std::string> none;
  const auto* b = t.find(id);
  return b ? *b : none;
}

// A class id's bare name: after its last "::", then after the last ".",
// unique-id tags removed.
std::string bare_class_name(std::string_view id) {
  // The "::" cut comes first because a path may hold dots: "a/b.py::Outer.Inner" becomes
  // "Outer.Inner", then "Inner".
  if (const std::size_t k = id.rfind("::"); k != std::string_view::npos) id = id.substr(k + 2);
  if (const std::size_t k = id.rfind('.'); k != std::string_view::npos) id = id.substr(k + 1);
  return st::strip_uid_tags(id);
}

}  // namespace

rs::ClassBases ancestry_with_reuse(const rs::RawExtends& raw, rs::ClassBases& prev_bases,
                               const std::function<std::optional<std::string>(std::string_view, std::string_view)>& resolve_base,
                               const std::function<bool(std::string_view path)>& file_affected, StrSet& delta,
                               const std::function<void()>& grow_affected, std::vector<std::size_t>& taken_from) {
  rs::ClassBases class_bases;
  class_bases.reserve(raw.size());
  // By position in `raw`: whether the class was resolved again.
  std::vector<char> resolved_once(raw.size(), 0);
  // Each pass resolves classes not resolved before, and a class is marked for good, so the loop
  // ends after at most one pass per class plus a last empty one.
  for (;;) {
    std::vector<const rs::RawExtends::Entry*> to_resolve;
    // The classes of one file sit together in `raw`: its answer is asked once
    // per run of them (the affected set only grows between passes).
    std::string_view last_path;
    bool last_affected = false, asked = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (resolved_once[i]) continue;
      const rs::RawExtends::Entry& e = raw.entry(i);
      // The asked flag is needed because an empty first path would equal the initial last_path and
      // skip the question.
      if (!asked || e.value.path != last_path) {
        last_path = e.value.path;
        last_affected = file_affected(last_path);
        asked = true;
      }
      if (!last_affected) continue;
      to_resolve.push_back(&e);
      resolved_once[i] = 1;
    }
    if (to_resolve.empty()) break;

    std::vector<std::string_view> changed_cls;
    for (const rs::RawExtends::Entry* e : to_resolve) {
      std::vector<std::string> bases;
      // A base text that resolves to nothing is dropped; the others keep their order, which
      // matters because the comparison with the earlier bases is by position.
      for (const auto& text : e->value.texts)
        if (auto id = resolve_base(text, e->value.path)) bases.push_back(std::move(*id));
      if (!bases.empty()) class_bases.set(e->key, std::move(bases));
      if (bases_or_empty(class_bases, e->key) != bases_or_empty(prev_bases, e->key)) changed_cls.push_back(e->key);
    }
    if (changed_cls.empty()) continue;

    // Everything below a changed class, in the old or the new ancestry.
    std::unordered_map<std::string_view, std::vector<std::string_view>> children;
    // Both tables are needed: a class that has just left a changed base is a child only in the old
    // one, a class that has just joined only in the new one.
    const rs::ClassBases* tables[] = {&prev_bases, &class_bases};
    for (const rs::ClassBases* t : tables)
      for (const auto& e : *t)
        for (const auto& base : e.value) children[base].push_back(e.key);
    // The seen set stops repeats when a class is a child in both tables, and ends the walk if the
    // ancestry has a cycle.
    std::unordered_set<std::string_view> seen(changed_cls.begin(), changed_cls.end());
    std::vector<std::string_view> stack(changed_cls.begin(), changed_cls.end());
    while (!stack.empty()) {
      const std::string_view cls = stack.back();
      stack.pop_back();
      delta.insert(bare_class_name(cls));
      auto it = children.find(cls);
      if (it == children.end()) continue;
      for (std::string_view sub : it->second)
        if (seen.insert(sub).second) stack.push_back(sub);
    }
    // The delta now holds this pass's names, so the affected set can widen before the next pass
    // asks about files again.
    grow_affected();
  }

  // taken_from runs parallel to class_bases. With two classes resolved again and one reused from
  // old position 5, it reads kNotTaken, kNotTaken, 5. Reuse waits until the loop is over, because
  // the loop still compares against prev_bases and walks it.
  taken_from.assign(class_bases.size(), kNotTaken);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (resolved_once[i]) continue;
    const std::size_t j = prev_bases.index_of(raw.entry(i).key);
    // A class without earlier bases gets no entry, just as a class resolved to no bases gets none
    // above.
    if (j == prev_bases.size() || prev_bases.entry(j).value.empty()) continue;
    class_bases.take_entry(prev_bases, j);
    taken_from.push_back(j);
    assert(taken_from.size() == class_bases.size());  // raw holds each class once
  }
  return class_bases;
}

FileFragment build_file_fragment(Json& rec, const rs::TableView& tables, const rs::ModuleDefNamesLookup& module_def_names,
                                 const OwnerLookup& owners) {
  FileFragment out;
  // The call edges come first because external_calls_for_record removes "calls" from the record;
  // the scope tables at the end see the record without them.
  out.edges = rs::resolve_calls_for_file(rec, tables);
  out.refs = rs::resolve_references_for_file(rec, tables, module_def_names);
  assemble::KeyedObject external;
  external_calls_for_record(rec, external);
  out.external = external.take();
  auto [defs, flow] = scope_tables_for_file(rec, owners);
  out.defs = std::move(defs);
  out.flow = std::move(flow);
  return out;
}

}  // namespace terrain2::assemble::incremental
