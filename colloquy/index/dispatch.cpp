#include "colloquy/index/dispatch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "colloquy/index/checks.h"
#include "colloquy/index/spread.h"
#include "core/errors.h"

namespace colloquy::index {

namespace {

using Methods = OrderedMap<std::string, HeldText>;
using IdSet = std::unordered_set<std::string>;

// The owning class of a node: its "group" text, or nullptr when the id is
// not a node or its group is null.
std::optional<std::string_view> owner_of(const CodeIndex& ix, const std::string& id) {
  const auto node = ix.node(id);
  const auto group = node ? node->member("group") : std::nullopt;
  return group && group->is_string() ? std::optional<std::string_view>(group->text()) : std::nullopt;
}

bool owned_by(const CodeIndex& ix, const std::string& id, const IdSet& owners) {
  const auto owner = owner_of(ix, id);
  return owner && owners.count(std::string(*owner)) != 0;
}

template <typename T>
bool holds(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

const IdList& ids_or_none(const IdTable& table, const std::string& key) {
  static const IdList kNone;
  const IdList* list = table.find(key);
  return list == nullptr ? kNone : *list;
}

// `_methods_of` once per class: the scan asks again for every starting class.
class MethodCache {
 public:
  // Made ahead for every class of the inheritance tables, side by side; a
  // class whose methods fail is left to fail at its turn.
  explicit MethodCache(const CodeIndex& ix) : ix_(ix) {
    std::vector<const std::string*> classes;
    std::unordered_set<std::string_view> listed;
    const auto list = [&](const std::string& id) {
      if (listed.insert(id).second) classes.push_back(&id);
    };
    for (const auto& [cls, subclasses] : ix.subclasses_of) {
      list(cls);
      for (const std::string& sub : subclasses) list(sub);
    }
    std::vector<std::optional<Methods>> made(classes.size());
    each_in_ranges(classes.size(), 64, [&](std::size_t i) {
      try {
        made[i] = methods_of(ix, *classes[i]);
      } catch (...) {
        // made again when the scan asks, where it raises
      }
    });
    cache_.reserve(classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i)
      if (made[i]) cache_.emplace(*classes[i], std::move(*made[i]));
  }
  const Methods& of(const std::string& class_id) {
    auto it = cache_.find(class_id);
    if (it == cache_.end()) it = cache_.emplace(class_id, methods_of(ix_, class_id)).first;
    return it->second;
  }

 private:
  const CodeIndex& ix_;
  std::unordered_map<std::string, Methods> cache_;
};

// Every descendant of one class, once each (a class reached twice, or
// through a cycle, is visited once), with the same-labelled methods paired.
void scan_descendants(CodeIndex& ix, MethodCache& methods, const std::string& cls, const Methods& base) {
  IdSet seen{cls};
  std::vector<std::string> frontier = ids_or_none(ix.subclasses_of, cls).texts();
  while (!frontier.empty()) {
    std::string d = std::move(frontier.back());
    frontier.pop_back();
    if (!seen.insert(d).second) continue;
    const IdList& more = ids_or_none(ix.subclasses_of, d);
    frontier.insert(frontier.end(), more.begin(), more.end());
    for (const auto& [label, override_id] : methods.of(d)) {
      const HeldText* base_id = base.find(label);
      if (base_id == nullptr || *base_id == override_id) continue;
      ix.overridden_by[*base_id].push_back(override_id.str());
      ix.dispatch_bases_of[override_id].push_back(base_id->str());
    }
  }
}

void scan_overrides(CodeIndex& ix) {
  MethodCache methods(ix);
  for (const auto& [cls, subclasses] : ix.subclasses_of) {
    const Methods& base = methods.of(cls);
    if (!base.empty()) scan_descendants(ix, methods, cls, base);
  }
}

// Callers of the base that may reach one override: not its direct callers,
// not the override itself, not a member of an override's class.
void add_possible_callers(CodeIndex& ix, const IdList& base_callers, const std::string& override_id,
                          const IdSet& owners) {
  const IdList& direct = ids_or_none(ix.callers_of, override_id);
  std::vector<const std::string*> added;
  for (const std::string& caller : base_callers) {
    if (caller == override_id || direct.contains(caller) || owned_by(ix, caller, owners)) continue;
    added.push_back(&caller);
  }
  if (added.empty()) return;
  IdList& callers = ix.dispatch_callers_of[override_id];
  for (const std::string* caller : added)
    if (!callers.contains(*caller)) callers.push_back(*caller);
  for (const std::string* caller : added) {
    IdList& callees = ix.dispatch_callees_of[*caller];
    if (!callees.contains(override_id)) callees.push_back(override_id);
  }
}

// The proven edge's sites, or a new empty list.
Json sites_of(const CodeIndex& ix, const std::string& caller, const std::string& base_id) {
  const std::size_t* at = ix.edge_sites.find(Pair{caller, base_id});
  if (at == nullptr || *at == kNoRecord) return Json::array();
  return ix.map.edges.at(*at).member("sites").value().json();  // recorded with its sites
}

void add_candidate_entries(CodeIndex& ix, const std::string& base_id, const IdList& overrides,
                           const IdList& base_callers, const IdSet& owners) {
  const std::optional<Json> base_value = ix.node_value(base_id);
  const Json* base = base_value ? &*base_value : nullptr;
  const std::string label = base == nullptr ? std::string() : text(required(*base, "label"), "a node label");
  RowList& entries = ix.map.candidate_edges;
  for (const std::string& caller : base_callers) {
    if (owned_by(ix, caller, owners)) continue;
    std::vector<std::string> candidates;
    for (const std::string& id : overrides)
      if (id != caller) candidates.push_back(id);
    if (candidates.empty()) continue;
    std::sort(candidates.begin(), candidates.end());  // UTF-8 byte order is code-point order
    const std::size_t position = entries.size();
    Json entry = Json::object();
    entry["caller"] = caller;
    entry["callee_name"] = label;
    entry["candidates"] = candidates;
    entry["sites"] = sites_of(ix, caller, base_id);
    entries.push_back(make_row(std::move(entry)));
    ix.dispatch_candidate_bases.push_back(base_id);
    ix.candidates_by_caller[caller].push_back(position);
    // Keyed by the entry's own texts, which the table holds.
    for (const Json& id : entries[position].at("candidates"))
      ix.candidate_callers_of[id.get_ref<const std::string&>()].push_back(caller);
  }
}

void expand(CodeIndex& ix) {
  for (const auto& [base_id, overrides] : ix.overridden_by) {
    const IdList& base_callers = ids_or_none(ix.callers_of, base_id);
    if (base_callers.empty()) continue;
    if (base_callers.size() > DISPATCH_HUB_MAX || overrides.size() > DISPATCH_HUB_MAX) {
      ix.dispatch_hubs.insert(base_id);
      continue;
    }
    IdSet owners;
    for (const std::string& id : overrides)
      if (const auto owner = owner_of(ix, id)) owners.insert(std::string(*owner));
    for (const std::string& id : overrides) add_possible_callers(ix, base_callers, id, owners);
    add_candidate_entries(ix, base_id, overrides, base_callers, owners);
  }
}

}  // namespace

bool is_ctor_label(std::string_view label) {
  static constexpr std::array<std::string_view, 5> kCtorLabels{"constructor", "initialize", "new", "__new__",
                                                               "__init__"};
  return std::find(kCtorLabels.begin(), kCtorLabels.end(), label) != kCtorLabels.end();
}

OrderedMap<std::string, HeldText> methods_of(const CodeIndex& ix, const std::string& class_id) {
  Methods out;
  const IdList* children = ix.children_of.find(class_id);
  if (children == nullptr) return out;
  // The labels are read off the packed records; one that is not a text is
  // made whole for the check that fails on it.
  const std::optional<PackedView> cls = ix.node(class_id);
  const std::optional<PackedView> class_label = cls ? cls->member("label") : std::nullopt;
  for (const std::string& id : *children) {
    const PackedView view = *ix.node(id);
    const auto category = view.member("UI_category");
    if (!category || !category->is_text("function")) continue;
    const auto label = view.member("label");
    if (!label) throw core::KeyError("label");
    if (!label->is_string()) text(label->json(), "a method label");
    const std::string_view name = label->text();
    if (is_ctor_label(name) || (class_label && class_label->is_text(name))) continue;
    out.set(std::string(name), id);
  }
  return out;
}

void expand_dispatch(CodeIndex& ix) {
  ix.dispatch_first_candidate = ix.map.candidate_edges.size();
  scan_overrides(ix);
  expand(ix);
}

}  // namespace colloquy::index
