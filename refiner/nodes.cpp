/*
 * Builds the node table in three steps. A recursive walk flattens the structure trees into plain
 * sources, with parallel lists of pointers to their JSON records; the planner turns the sources
 * into ordered nodes with unique ids and their containers; a last pass writes one JSON record per
 * planned node, reaching back through its source index for the values to copy. The pointers look
 * into the caller's document, which must stay unchanged until the table is done.
 */
#include "refiner/nodes.h"

#include <unordered_map>

#include "core/depth.h"
#include "core/errors.h"
#include "refiner/values.h"

namespace refiner {

namespace v = values;

Kind kind_of(std::string_view type_name) {
  for (auto k : kFunctionKinds)
    if (type_name == k) return Kind::Function;
  if (type_name == "CssRule") return Kind::Style;
  return Kind::Class;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Function: return "function";
    case Kind::Style: return "style";
    case Kind::Class: break;
  }
  return "class";
}

std::string_view path_label(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One cursor runs through the items across all files, so items must be grouped by file in the
// files' order: an item whose file has already passed stops the cursor for good, and neither it
// nor those after it are planned.
std::vector<NodePlan> plan_nodes(const std::vector<FileSource>& files,
                                 const std::vector<ItemSource>& items) {
  std::vector<NodePlan> table;
  table.reserve(files.size() + items.size());
  std::unordered_map<std::string, std::size_t> slot_of_id;
  slot_of_id.reserve(files.size() + items.size());
  // Filled as items are planned; a parent comes before its children in pre-order, so its slot is
  // known when a child asks for it.
  std::vector<std::size_t> slot_of_item(items.size());

  auto store = [&](NodePlan plan) -> std::size_t {
    // The id is copied as the key before the plan is moved. If a.py, the first file, starts with
    // two items named f, both have the id "a.py::f": the first takes slot 1, the second overwrites
    // slot 1, and the table does not grow.
    auto [it, fresh] = slot_of_id.try_emplace(plan.id, table.size());
    if (fresh) {
      table.push_back(std::move(plan));
    } else {
      table[it->second] = std::move(plan);
    }
    return it->second;
  };

  std::size_t next = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& path = files[f].path;
    const std::size_t module_slot =
        store({path + std::string(kModuleSuffix), {}, true, f, Kind::Class});
    // The id, not the slot's record: a later duplicate may take the slot over.
    const std::string module_id = table[module_slot].id;
    for (; next < items.size() && items[next].file == f; ++next) {
      const ItemSource& item = items[next];
      const std::size_t group_slot =
          item.parent < 0 ? module_slot : slot_of_item[static_cast<std::size_t>(item.parent)];
      std::string group = item.parent < 0 ? module_id : table[group_slot].id;
      slot_of_item[next] =
          store({path + "::" + item.qualified_name, std::move(group), false, next, item.kind, group_slot});
    }
  }
  return table;
}

namespace {

struct Gathered {
  std::vector<FileSource> files;
  std::vector<const Json*> file_records;
  std::vector<ItemSource> items;
  std::vector<const Json*> item_records;
};

// An item is appended before its children are walked, so its index can serve as their parent.
// items and item_records grow together and share one index.
void gather_items(const Json& items, std::size_t file, std::ptrdiff_t parent, Gathered& g) {
  core::DepthGuard guard;
  for (const Json& item : v::array_of(items, "structure items")) {
    v::object_of(item, "a structure item");
    std::string qualified_name = v::text_of(v::required(item, "qualified_name"));
    // name and start_line are only checked here; the record pass later dereferences them without a
    // test.
    v::required(item, "name");
    v::required(item, "start_line");
    const Json& type = v::required(item, "type");
    // A type that is not a string counts as a container, yet its value still goes into symbolKind
    // as it stands.
    const Kind kind = type.is_string() ? kind_of(type.get_ref<const std::string&>()) : Kind::Class;
    const auto self = static_cast<std::ptrdiff_t>(g.items.size());
    g.items.push_back({file, parent, std::move(qualified_name), kind});
    g.item_records.push_back(&item);
    gather_items(v::required(item, "children"), file, self, g);
  }
}

}  // namespace

Json build_nodes(const Json& data) {
  v::object_of(data, "the map document");
  Gathered g;
  static const Json kNoFiles = Json::array();
  const Json* files = v::optional(data, "files");
  for (const Json& f : v::array_of(files ? *files : kNoFiles, "files")) {
    v::object_of(f, "a file record");
    const Json& path = v::required(f, "path");
    if (!path.is_string()) throw core::TypeError("a file record's path must be a str");
    const std::size_t index = g.files.size();
    g.files.push_back({path.get<std::string>()});
    g.file_records.push_back(&f);
    if (const Json* structure = v::optional(f, "structure")) gather_items(*structure, index, -1, g);
  }

  const std::vector<NodePlan> plan = plan_nodes(g.files, g.items);
  Json table = Json::object();
  table.get_ref<Json::object_t&>().reserve(plan.size());
  for (const NodePlan& p : plan) {
    Json rec = Json::object();
    // Sized once: a growing object copies its values (its keys are const).
    rec.get_ref<Json::object_t&>().reserve(9 + kEnrichmentFields.size());
    auto add = [&rec](const char* key, Json value) { core::append_key(rec, key, std::move(value)); };
    if (p.module) {
      const Json& f = *g.file_records[p.source];
      const std::string& path = g.files[p.source].path;
      add("id", p.id);
      add("label", std::string(path_label(path)));
      add("path", path);
      add("start_line", 0);
      add("symbolKind", kModuleSymbolKind);
      add("UI_category", kModuleCategory);
      add("graph_role", kModuleGraphRole);
      add("group", nullptr);
      if (const Json* doc = v::optional(f, "docstring")) add("docstring", *doc);
    } else {
      // One pass over the item's keys finds every field the record takes.
      const Json* found[4 + kEnrichmentFields.size()] = {};
      // Places 0 to 3 of found follow this order and the enrichment fields start at 4; a key the
      // item lacks leaves its place null.
      static constexpr std::string_view kRead[4] = {"name", "start_line", "end_line", "type"};
      for (const auto& [key, val] : g.item_records[p.source]->items()) {
        for (std::size_t i = 0; i < 4; ++i)
          if (key == kRead[i]) found[i] = &val;
        for (std::size_t i = 0; i < kEnrichmentFields.size(); ++i)
          if (key == kEnrichmentFields[i]) found[4 + i] = &val;
      }
      add("id", p.id);
      add("label", *found[0]);
      add("path", g.files[g.items[p.source].file].path);
      add("start_line", *found[1]);
      // An item without an end_line is taken to end on its first line.
      add("end_line", found[2] ? *found[2] : *found[1]);
      add("symbolKind", *found[3]);
      add("UI_category", kind_name(p.kind));
      add("graph_role", kind_name(p.kind));
      add("group", p.group);
      // The views are over string literals, so data() is null-terminated and can be passed as a
      // key. Fields come out in the order of kEnrichmentFields, not the item's.
      for (std::size_t i = 0; i < kEnrichmentFields.size(); ++i)
        if (found[4 + i]) add(kEnrichmentFields[i].data(), *found[4 + i]);
    }
    core::append_key(table, p.id, std::move(rec));
  }
  return table;
}

}  // namespace refiner
