/*
 * Builds, from the records' scope definitions, a table of which class a variable holds from which
 * line to which. Each file is handled alone: its definitions are put in line order,
 * constructor-like right sides are matched by pattern to a class id, and method receivers are
 * added last. The Ruby paths and the class lookup are prepared once and shared by the workers,
 * whose results are merged in record order, so the thread count does not change the table.
 */
#include "terrain2/resolve/instance_types.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "deepcall/deepcall.h"
#include "core/regex.h"
#include "core/text.h"
#include "terrain2/constants.h"
#include "terrain2/resolve/family.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

using core::Json;
namespace rec = records;

namespace {

bool is_text(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

// The class a constructed type name denotes for a file: a same-file class,
// else the only class of the name in the file's language family, else a
// Ruby class reopened under one qualified name in Ruby files only (its
// first declaration).
const std::string* constructed_class(std::string_view type_name, std::string_view path,
                                     const ClassLookup& classes, const PathLookup& ruby_paths) {
  const std::vector<std::string>* cands = classes.candidates(type_name);
  if (!cands || cands->empty()) return nullptr;
  // A class of the same file wins at once, even when other files of the family declare the name
  // too.
  for (const auto& c : *cands)
    if (rec::in_file(c, path)) return &c;
  const std::string_view family = path_family(path);
  const FamilyCount only = count_in_family(*cands, family);
  if (only.count == 1) return only.first;
  if (only.count == 0) return nullptr;
  // Two or more candidates remain. They count as one reopened class if all lie in Ruby files and
  // share the text after the first "::": "a.rb::Dog" and "b.rb::Dog" give "a.rb::Dog", while
  // "a.rb::Dog" and "b.rb::Pets.Dog" give nothing.
  std::string_view qualified;
  const std::string* first_decl = nullptr;
  for (const auto& c : *cands) {
    if (!in_family(c, family)) continue;
    const auto k = c.find("::");
    const std::string_view file = k == std::string::npos ? std::string_view(c) : std::string_view(c).substr(0, k);
    const std::string_view q = k == std::string::npos ? std::string_view() : std::string_view(c).substr(k + 2);
    if (!ruby_paths.contains(file)) return nullptr;
    if (!first_decl) {
      qualified = q;
      first_decl = &c;
    } else if (q != qualified) {
      return nullptr;
    }
  }
  return first_decl;
}

}  // namespace

// The patterns are tried in their listed order and the first that matches decides; its group 1 is
// the type name.
std::optional<std::string> ctor_type_name(std::string_view rhs) {
  core::Match m;
  for (const core::Regex* re : CTOR_RHS_RES())
    if (re->match(rhs, m)) return std::string(m.group(1));
  return std::nullopt;
}

IdSet ruby_paths_in(const Json& results) {
  IdSet out;
  for (const Json& f : rec::list_or_empty(&results, "results")) {
    const std::string& path = rec::need_str(f, "path");
    if (is_text(rec::need(f, "language"), "ruby")) out.insert(path);
  }
  return out;
}

InstanceTypes instance_types_for_file(const Json& r, const ClassLookup& top_level_classes,
                                       const PathLookup& ruby_paths) {
  InstanceTypes out;
  const std::string& path = rec::need_str(r, "path");
  const Json& scopes = rec::map_or_empty(rec::get(r, "_scope_defs"), "_scope_defs");
  for (const auto& scope : scopes.items()) {
    const std::string scope_id = path + "::" + scope.key();
    // May own the unpacked scope that `names` refers to, so it has to live as long as the loop
    // over the variables.
    Json held;
    const Json& names = rec::map_or_empty(&rec::plain_scope(scope.value(), held), "a scope's definitions");
    for (const auto& var : names.items()) {
      const Json& entries = rec::list_or_empty(&var.value(), "a definition list");
      struct Seq {
        std::int64_t line;
        const Json* entry;
      };
      std::vector<Seq> seq;
      seq.reserve(entries.size());
      for (const Json& e : entries) seq.push_back({rec::as_int(rec::need(e, "line"), "line"), &e});
      // Intervals are cut between neighbours, so line order comes first; the stable sort keeps
      // entries of one line in their recorded order.
      std::stable_sort(seq.begin(), seq.end(), [](const Seq& a, const Seq& b) { return a.line < b.line; });
      std::vector<InstanceInterval> intervals;
      for (std::size_t i = 0; i < seq.size(); ++i) {
        const Json* kind = rec::get(*seq[i].entry, "kind");
        if (!kind || !(is_text(*kind, "call") || is_text(*kind, "literal"))) continue;
        const std::string_view rhs = core::text::strip(rec::need_str(*seq[i].entry, "rhs"));
        const auto type_name = ctor_type_name(rhs);
        if (!type_name) continue;
        const std::string* target = constructed_class(*type_name, path, top_level_classes, ruby_paths);
        if (!target) continue;
        InstanceInterval iv{*target, seq[i].line, std::nullopt};
        if (i + 1 < seq.size()) iv.end_line = seq[i + 1].line;
        intervals.push_back(std::move(iv));
      }
      // Indexing `out` creates the scope, so it happens only when there is an interval to store.
      if (!intervals.empty()) out[scope_id].set(var.key(), std::move(intervals));
    }
  }
  const Json& receivers = rec::map_or_empty(rec::get(r, "_recv_scopes"), "_recv_scopes");
  for (const auto& kv : receivers.items()) {
    const Json& pair = rec::list_or_empty(&kv.value(), "a receiver entry");
    if (pair.size() != 2) throw core::ValueError("a receiver entry must be a (receiver, owner) pair");
    const std::string& receiver = rec::as_str(pair[0], "a receiver name");
    const std::string& owner = rec::as_str(pair[1], "an owner name");
    out[path + "::" + kv.key()][receiver].push_back(InstanceInterval{path + "::" + owner, 0, std::nullopt});
  }
  return out;
}

InstanceTypes infer_instance_types(const Json& results, const NameIndex& top_level_classes, unsigned threads) {
  const Json& list = rec::list_or_empty(&results, "results");
  const IdSet ruby = ruby_paths_in(list);
  const IdSetLookup ruby_paths(ruby);
  const NameIndexLookup classes(top_level_classes);
  // One slot per record, sized before the workers start, lets each task write its own element
  // without a lock.
  std::vector<InstanceTypes> shares(list.size());
  deepcall::parallel_for(list.size(), threads,
                         [&](std::size_t i) { shares[i] = instance_types_for_file(list[i], classes, ruby_paths); });
  std::size_t n = 0;
  for (const InstanceTypes& share : shares) n += share.size();
  InstanceTypes out;
  out.reserve(n);
  // A later file's scope replaces an earlier one's, in the earlier place.
  for (InstanceTypes& share : shares)
    out.absorb(std::move(share), [](VarIntervals& have, VarIntervals&& v) { have = std::move(v); });
  return out;
}

}  // namespace terrain2::resolve
