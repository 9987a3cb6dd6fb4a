// Construction of the index's tables, one function per step, in step order.
#include "colloquy/index/code_index.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "colloquy/index/checks.h"
#include "colloquy/index/dispatch.h"
#include "colloquy/index/files.h"
#include "colloquy/index/mentions.h"
#include "colloquy/index/spread.h"
#include "core/errors.h"
#include "core/unicode.h"
#include "core/workers.h"

namespace colloquy::index {

namespace {

constexpr std::string_view kModuleSuffix = "::<module>";

bool ends_with_module(std::string_view id) { return id.ends_with(kModuleSuffix); }

struct PairHash {
  std::size_t operator()(const core::StrPairView& p) const { return core::KeyTraits<core::StrPairView>::hash(p); }
};

void index_nodes(CodeIndex& ix) {
  // Looked up without inserting: other tables are read beside this step.
  const auto found = ix.map.shapes.find("symbols");
  if (found == ix.map.shapes.end() || !found->is_object()) throw core::TypeError("symbols must be a dict");
  const PackedRows& symbols = ix.map.symbols;
  ix.node_order.reserve(symbols.size());
  ix.nodes.reserve(symbols.size());
  for (auto it = symbols.begin(); it != symbols.end(); ++it) {
    const PackedView node = *it;
    if (!node.is_object()) record(node.json(), "a node record");
    const std::string& id = it.key();
    ix.nodes_of_file[id.substr(0, id.find("::"))].push_back(ix.node_order.size());
    ix.node_order.push_back(id);
    ix.nodes.emplace(id, node);
  }
}

void index_imports(CodeIndex& ix) {
  list_table(ix.map.shapes, "files");
  const RowList& files = ix.map.files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& rec = record(files[i], "a file record");
    ix.imports_by_file.set(text(required(rec, "path"), "a file path"), i);
  }
}

// Texts (the keys of `held`, their values null) as the tables name them:
// the node table's key of the same text, else one held once in the index's
// store. Reads only the node table's keys, so runs beside the steps that
// index them.
using NamedTexts = std::unordered_map<std::string_view, const std::string*>;
void name_node_texts(CodeIndex& ix, NamedTexts& held) {
  const PackedRows& symbols = ix.map.symbols;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::string& id = symbols.key_at(i);
    if (auto it = held.find(id); it != held.end() && it->second == nullptr) it->second = &id;
  }
  for (auto& [text, at] : held)
    if (at == nullptr) at = &ix.texts->hold(std::string(text));
}

// An edge's caller and callee, viewed in its packed row; an edge the
// refiner's count would refuse is given to it whole, to fail as it fails.
core::StrPairView edge_pair(PackedView e) {
  const auto caller = e.member("caller"), callee = e.member("callee"), sites = e.member("sites");
  if (!caller || !callee || !sites || !caller->is_string() || !callee->is_string() ||
      !(sites->is_array() || sites->is_object()))
    refiner::call_edge_count(e.json());  // passes only for sites given as a text
  assert(caller && callee && caller->is_string() && callee->is_string());
  return {caller->text(), callee->text()};
}

// The callers and callees of each distinct pair (refiner's count_call_edges:
// one per pair, where first met). Each text is the node table's key of it,
// else held once: the edges name node ids.
void index_call_edges(CodeIndex& ix) {
  const auto shape = ix.map.shapes.find("edges");
  // A missing or misshapen table fails as the refiner's reader fails on it.
  if (shape == ix.map.shapes.end() || !shape->is_array()) refiner::load_call_edges(ix.map.shapes);
  std::vector<core::StrPairView> pairs(ix.map.edges.size());
  each_in_ranges(pairs.size(), 4096, [&](std::size_t i) { pairs[i] = edge_pair(ix.map.edges[i]); });
  NamedTexts held;  // each text -> the one the tables name
  held.reserve(pairs.size());
  std::unordered_set<core::StrPairView, PairHash> seen;
  seen.reserve(pairs.size());
  // Each distinct pair's texts as their places in `held` (which stay put),
  // named once every text is in.
  std::vector<std::pair<const std::string* const*, const std::string* const*>> distinct;
  distinct.reserve(pairs.size());
  for (const core::StrPairView& p : pairs) {
    if (!seen.insert(p).second) continue;
    distinct.emplace_back(&held.try_emplace(p.first, nullptr).first->second,
                          &held.try_emplace(p.second, nullptr).first->second);
  }
  name_node_texts(ix, held);
  side_by_side(2, 2, [&](std::size_t k) {
    if (k == 0) {
      for (const auto& [caller, callee] : distinct) ix.callees_of[**caller].push_back(**callee);
    } else {
      for (const auto& [caller, callee] : distinct) ix.callers_of[**callee].push_back(**caller);
    }
  });
}

void index_edge_sites(CodeIndex& ix) {
  list_table(ix.map.shapes, "edges");
  const PackedList& edges = ix.map.edges;
  // Each record's pair is read by ranges side by side; the table takes them
  // in edge order.
  struct Site {
    core::StrPairView key;
    bool has_sites = false;
  };
  std::vector<Site> sites(edges.size());
  each_in_ranges(sites.size(), 4096, [&](std::size_t i) {
    const PackedView rec = edges[i];
    const auto caller = rec.member("caller"), callee = rec.member("callee");
    if (!rec.is_object() || !caller || !callee || !caller->is_string() || !callee->is_string()) {
      const Json whole = rec.json();  // fails as the record's checks fail
      const Json& checked = record(whole, "an edge record");
      text(required(checked, "caller"), "an edge caller");
      text(required(checked, "callee"), "an edge callee");
    }
    sites[i] = Site{{caller->text(), callee->text()}, rec.member("sites").has_value()};
  });
  ix.edge_sites.reserve(sites.size());
  for (std::size_t i = 0; i < sites.size(); ++i) ix.edge_sites.set(sites[i].key, sites[i].has_sites ? i : kNoRecord);
}

void index_candidates(CodeIndex& ix) {
  list_table(ix.map.shapes, "candidate_edges");
  const RowList& entries = ix.map.candidate_edges;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = record(entries[i], "a candidate entry");
    const std::string& caller = text(required(entry, "caller"), "a candidate caller");
    ix.candidates_by_caller[caller].push_back(i);
    for (const Json& id : list_table(entry, "candidates"))
      ix.candidate_callers_of[text(id, "a candidate id")].push_back(caller);
  }
}

void index_inheritance(CodeIndex& ix) {
  list_table(ix.map.shapes, "inheritance");
  for (const Json& v : ix.map.inheritance) {
    const Json& rec = record(v, "an inheritance record");
    const std::string& sub = text(required(rec, "subclass"), "a subclass id");
    const std::string& base = text(required(rec, "base"), "a base id");
    ix.bases_of[sub].push_back(base);
    ix.subclasses_of[base].push_back(sub);
  }
}

// Each record's place under its symbol and its scope, keyed by views of
// the record's own texts (the rows stay held as long as the index).
void index_references(CodeIndex& ix) {
  list_table(ix.map.shapes, "references");
  const PackedList& refs = ix.map.references;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const PackedView rec = refs[i];
    const auto symbol = rec.member("symbol"), scope = rec.member("scope");
    if (!rec.is_object() || !symbol || !scope || !symbol->is_string() || !scope->is_string()) {
      const Json whole = rec.json();  // fails as the record's checks fail
      const Json& checked = record(whole, "a reference record");
      text(required(checked, "symbol"), "a reference symbol");
      text(required(checked, "scope"), "a reference scope");
    }
    ix.referenced_by[symbol->text()].push_back(i);
    ix.references_out[scope->text()].push_back(i);
  }
}

// Checks the keys later steps read of every node record.
void check_node(PackedView node) {
  if (!node.member("label")) throw core::KeyError("label");
  const auto category = node.member("UI_category");
  if (!category) throw core::KeyError("UI_category");
  if (category->is_text("module") && !node.member("path")) throw core::KeyError("path");
}

void index_children(CodeIndex& ix) {
  // The records are checked and their groups read by ranges side by side,
  // off the node table itself (so beside the step that indexes it); the
  // table takes them in node order.
  const PackedRows& symbols = ix.map.symbols;
  std::vector<std::optional<std::string_view>> groups(symbols.size());
  each_in_ranges(groups.size(), 1024, [&](std::size_t i) {
    const PackedView node = symbols[i];
    const auto group = node.member("group");
    if (!group) throw core::KeyError("group");
    check_node(node);
    if (group->type() == Json::value_t::null) return;
    if (!group->is_string()) text(group->json(), "a node group");  // fails as the record's check fails
    groups[i] = group->text();
  });
  // A group's text is the table's key: its node's id (a group names a node).
  NamedTexts held;
  std::vector<const std::string* const*> named(groups.size(), nullptr);  // a group's place in `held`
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (groups[i]) named[i] = &held.try_emplace(*groups[i], nullptr).first->second;
  name_node_texts(ix, held);
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (named[i] != nullptr) ix.children_of[**named[i]].push_back(symbols.key_at(i));
}

void check_tables(const CodeIndex& ix) {
  object_table(ix.map.shapes, "defs");
  for (const PackedView names : ix.map.defs)
    if (!names.is_object()) record(names.json(), "a defs entry");
  object_table(ix.map.shapes, "flow");
  object_table(ix.map.shapes, "external_calls");
  for (const PackedView entries : ix.map.external_calls) {
    if (!entries.is_array()) throw core::TypeError("an external_calls entry must be a list");
  }
}

void index_module_defs(CodeIndex& ix) {
  const PackedRows& defs = ix.map.defs;
  for (auto it = defs.begin(); it != defs.end(); ++it) {
    const std::string& scope = it.key();
    if (!ends_with_module(scope)) continue;
    ix.module_defs.set(scope.substr(0, scope.size() - kModuleSuffix.size()), scope);
  }
}

// Lower-cased as the host's str.lower does; plain ASCII names take the short way.
std::string lower_name(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return core::text::lower_full(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void index_bindings(CodeIndex& ix) {
  const PackedRows& defs = ix.map.defs;
  // The ids are spelled and looked up among the nodes by ranges of scopes,
  // side by side; the tables take the bindings in scope order.
  std::vector<std::vector<std::string_view>> spelled(defs.size());  // the names as the scope spells them
  each_in_ranges(defs.size(), 256, [&](std::size_t i) {
    const KeyedRow& scope = *defs.rows.entry(i);
    std::string id = std::string(binding_owner(scope.key)) + "::";
    const std::size_t stem = id.size();
    scope.packed.view().each_member([&](std::string_view name, PackedView) {
      id.resize(stem);
      id += name;
      if (ix.nodes.count(id) == 0) spelled[i].push_back(name);
    });
  });
  // Each bound name once, in first-use order: its text and lower-cased form
  // are made by ranges side by side and held, each once however many scopes
  // bind it.
  std::size_t count = 0;
  for (const std::vector<std::string_view>& names : spelled) count += names.size();
  std::unordered_map<std::string_view, std::uint32_t> first_use;  // as spelled -> its place among the names
  first_use.reserve(count);
  std::vector<std::string_view> distinct;
  std::vector<std::uint32_t> name_of;  // each binding's place among the names, in scope order
  name_of.reserve(count);
  for (const std::vector<std::string_view>& names : spelled)
    for (const std::string_view name : names) {
      const auto [at, fresh] = first_use.try_emplace(name, static_cast<std::uint32_t>(distinct.size()));
      if (fresh) distinct.push_back(name);
      name_of.push_back(at->second);
    }
  std::vector<std::string> texts(distinct.size()), lowered(distinct.size());
  each_in_ranges(distinct.size(), 1024, [&](std::size_t k) {
    texts[k] = std::string(distinct[k]);
    lowered[k] = lower_name(texts[k]);
    if (lowered[k] == texts[k]) lowered[k] = std::string();  // the name itself
  });
  const std::vector<std::string>& names = ix.texts->hold_all(std::move(texts));
  // Only the lower-cased forms that differ from their names are held.
  std::vector<const std::string*> lower(distinct.size());
  {
    std::vector<std::string> differing;
    for (const std::string& l : lowered)
      if (!l.empty()) differing.push_back(l);
    const std::vector<std::string>& held = ix.texts->hold_all(std::move(differing));
    std::size_t d = 0;
    for (std::size_t k = 0; k < lowered.size(); ++k) lower[k] = lowered[k].empty() ? &names[k] : &held[d++];
  }
  ix.bindings.reserve(count);
  std::vector<std::pair<const std::string*, std::uint32_t>> named;  // lower-cased name, place: each binding's
  named.reserve(count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    const std::string& scope = defs.rows.entry(i)->key;
    for (std::size_t j = 0; j < spelled[i].size(); ++j, ++next) {
      const std::uint32_t name = name_of[next];
      const Binding b{scope, names[name]};
      // A later binding of an id already there replaces its value in place.
      const std::size_t before = ix.bindings.size();
      ix.bindings.set(b, b);
      const std::size_t at = ix.bindings.size() != before ? before : ix.bindings.index_of(b);
      named.emplace_back(lower[name], static_cast<std::uint32_t>(at));
    }
  }
  ix.binding_names = BindingNames(named);
}

}  // namespace

std::optional<PackedView> CodeIndex::node(std::string_view id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? std::nullopt : std::optional<PackedView>(it->second);
}

std::optional<Json> CodeIndex::node_value(std::string_view id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? std::nullopt : std::optional<Json>(it->second.json());
}

std::optional<Json> CodeIndex::observed_of(const std::string& id, PackedView node) const {
  if (auto it = observed.find(id); it != observed.end()) return it->second;
  const auto own = node.member("observed");
  return own ? std::optional<Json>(own->json()) : std::nullopt;
}

const LineSpans& CodeIndex::line_spans() const {
  std::call_once(line_spans_->once, [this] {
    std::vector<PackedView> table;  // table order, as node_order
    const PackedRows& symbols = map.symbols;
    table.reserve(symbols.size());
    for (const PackedView node : symbols) table.push_back(node);
    line_spans_->spans = std::make_unique<LineSpans>(table);
  });
  return *line_spans_->spans;
}

std::shared_ptr<const MentionIndex> CodeIndex::mention_index() const {
  const std::lock_guard<std::mutex> lock(mentions_->mutex);
  if (!mentions_->index) mentions_->index = std::make_shared<const MentionIndex>(build_mention_index(*this));
  return mentions_->index;
}

std::shared_ptr<const MentionIndex> CodeIndex::let_go_mention_index() const {
  const std::lock_guard<std::mutex> lock(mentions_->mutex);
  return std::move(mentions_->index);
}

namespace {

// Moves the late tables in. Their keys are in place already, so the steps
// reading other tables beside this see no change of the shapes' layout.
void take_late(MapTables& into, MapTables late) {
  into.external_calls = std::move(late.external_calls);
  into.defs = std::move(late.defs);
  for (const char* key : kLateTables) {
    auto from = late.shapes.find(key);
    auto to = into.shapes.find(key);
    if (from != late.shapes.end() && to != into.shapes.end()) *to = std::move(*from);
  }
}

}  // namespace

CodeIndex build(Json enriched) { return build(std::move(enriched), {}); }

CodeIndex build(Json enriched, const std::function<void(Json& enriched)>& complete) {
  if (!enriched.is_object()) throw core::TypeError("the refined map must be a dict");
  std::function<MapTables()> late;
  if (complete)
    late = [&complete] {
      Json tables = Json::object();
      for (const char* key : kLateTables) tables[key] = nullptr;
      complete(tables);
      MapTables out;
      for (const char* key : kLateTables) set_table(out, key, std::move(tables[key]));
      return out;
    };
  return build(split_tables(std::move(enriched)), late);
}

CodeIndex build(MapTables tables, const std::function<MapTables()>& complete, bool spans_ahead) {
  CodeIndex ix;
  ix.map = std::move(tables);
  // Steps of one group read only the map and what earlier groups built, and
  // each writes its own tables, so they run side by side. The first failing
  // step in this order is the one reported, as when they run one by one.
  // The children table and the module ids read only the node table's rows:
  // they are made with the first group, and what they raise is held for
  // their turn among the later steps.
  std::exception_ptr children_failed, ids_failed;
  const auto held = [&ix](void (*step)(CodeIndex&), std::exception_ptr& failed) {
    try {
      step(ix);
    } catch (...) {
      failed = std::current_exception();
    }
  };
  const std::vector<std::function<void()>> first{
      [&ix] { index_nodes(ix); },        [&ix] { index_call_edges(ix); },
      [&ix] { index_imports(ix); },      [&ix] { index_edge_sites(ix); },
      [&ix] { index_candidates(ix); },   [&ix] { index_inheritance(ix); },
      [&ix] { index_references(ix); },   [&] { held(index_children, children_failed); },
      [&] { held(build_module_ids, ids_failed); }};
  side_by_side(first.size(), core::usable_cpus(), [&](std::size_t k) { first[k](); });
  // The mention index reads only the node table and the file records, which
  // the first group checked: it is made on first use (mention_index()).
  if (complete) take_late(ix.map, complete());
  // The later steps run side by side, each on its own tables. A step after
  // a failing one may run on records the failing one refused, which only
  // raises there: the failure reported is the first in this order, as one
  // by one.
  side_by_side(spans_ahead ? 6 : 5, core::usable_cpus(), [&](std::size_t k) {
    switch (k) {
      case 5: {
        // The spans read only the node table. What they raise is raised
        // again where they are first asked for, as when made there.
        try {
          ix.line_spans();
        } catch (...) {
        }
        return;
      }
      case 0: {
        if (children_failed) std::rethrow_exception(children_failed);
        expand_dispatch(ix);
        return;
      }
      case 1: return check_tables(ix);
      case 2: return build_unlisted_calls(ix);
      case 3: return index_bindings(ix);
      default: {
        index_module_defs(ix);
        build_file_tables(ix);
        if (ids_failed) std::rethrow_exception(ids_failed);
      }
    }
  });
  return ix;
}

void change_node(CodeIndex& ix, const std::string& id, const std::function<void(Json&)>& change) {
  auto at = std::find(ix.node_order.begin(), ix.node_order.end(), id);
  if (at == ix.node_order.end()) throw std::out_of_range("no node " + id);
  const auto place = static_cast<std::size_t>(at - ix.node_order.begin());
  Json node = ix.map.symbols[place].json();
  change(node);
  ix.map.symbols.replace_at(place, node);
  // A key already there is the replaced entry's text, which stays held.
  ix.nodes.insert_or_assign(std::string_view(ix.map.symbols.key_at(place)), ix.map.symbols[place]);
}

void stamp_observed(CodeIndex& ix, const std::string& id, const std::string& reason) {
  if (ix.nodes.count(id) == 0) return;
  ix.observed.insert_or_assign(id, Json{{"reason", reason}});
}

void clear_observed(CodeIndex& ix, const std::string& id) {
  if (ix.nodes.count(id) == 0) return;
  ix.observed.insert_or_assign(id, std::nullopt);
}


namespace {

// Raised on the building thread when the late tables could not be made;
// the host's own error is the one reported.
struct LateTablesMissing : std::exception {};

}  // namespace

CodeIndex build_beside(MapTables tables, BuildHost& host) {
  std::promise<MapTables> late_made;
  std::future<MapTables> late = late_made.get_future();
  std::optional<CodeIndex> built;
  std::exception_ptr failed;
  const auto run_build = [&] {
    try {
      built.emplace(build(std::move(tables), [&late] { return late.get(); }, host.spans_ahead()));
    } catch (...) {
      failed = std::current_exception();
    }
  };
  std::exception_ptr late_failed;
  const auto make_late = [&] {
    try {
      late_made.set_value(host.late_tables());
    } catch (...) {
      late_failed = std::current_exception();
      late_made.set_exception(std::make_exception_ptr(LateTablesMissing{}));
    }
  };
  // The build on a thread of the index build's standing pool; run here
  // after the late tables when none took it (it waits for them).
  core::Beside worker(run_build, core::Pool::index_build);
  make_late();
  std::exception_ptr meanwhile_failed;
  try {
    if (!late_failed) host.meanwhile();
  } catch (...) {
    meanwhile_failed = std::current_exception();
  }
  host.released([&] { worker.wait(); });
  if (late_failed) std::rethrow_exception(late_failed);
  if (meanwhile_failed) std::rethrow_exception(meanwhile_failed);
  if (failed) std::rethrow_exception(failed);
  return std::move(*built);
}

}  // namespace colloquy::index
