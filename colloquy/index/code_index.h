// The code index's core: the lookup tables derived once from a refined map,
// over the core's own copy of it. It holds no host object; the binding keeps
// the host's shared values beside it and materializes these tables for the
// host by the positions recorded here (records are named by their index in
// the refined map's lists, so the host side can hand out its own objects).
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "colloquy/index/binding_table.h"
#include "colloquy/index/id_lists.h"
#include "colloquy/index/line_spans.h"
#include "colloquy/index/map_rows.h"
#include "colloquy/index/mentions.h"
#include "colloquy/index/ordered.h"
#include "core/json.h"
#include "refiner/refiner.h"

namespace colloquy::index {

using core::Json;
using Pair = std::pair<std::string, std::string>;

// A tuple of texts (or nulls) as the host gives one, e.g. a seen set's member.
using TextTuple = std::vector<std::optional<std::string>>;

inline constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

struct ResolveTables;  // resolve.h

// One row of `unlisted_calls`: an unresolved entry of the external calls
// and its scope id, both the table's own; made a row when read
// (files.h's unlisted_row).
struct UnlistedCall {
  const std::string* scope;
  PackedView entry;
};

struct CodeIndex {
  MapTables map;                                    // the core's copy of the refined map's tables
  IdList node_order;                                // table order, the node table's keys
  std::unordered_map<std::string_view, PackedView> nodes;  // the node table's keys -> its records
  OrderedMap<std::string, std::size_t> imports_by_file;    // path -> file record index
  IdTable callers_of, callees_of;
  OrderedMap<HeldPair, std::size_t> edge_sites;  // pair (the edge record's own texts) -> edge record index
  Grouped<std::size_t> candidates_by_caller;               // -> candidate entry index
  IdTable candidate_callers_of;
  IdTable bases_of, subclasses_of;
  ViewGrouped<std::size_t> referenced_by, references_out;  // -> reference record index
  IdTable children_of;
  Grouped<UnlistedCall> unlisted_calls;
  OrderedMap<std::string, std::string> module_defs;        // path -> defs scope id
  Grouped<std::size_t> nodes_of_file;  // the id's text before its first "::" -> positions in node_order
  BindingTable bindings;
  BindingNames binding_names;
  OrderedMap<std::string, Json> file_lines;
  OrderedMap<std::string, std::string> file_language;
  std::vector<Packed> files_meta;  // one packed record per file record, in order (files_meta_value)
  OrderedMap<std::string, HeldText> module_id_by_path;  // -> the module node's key
  // The dynamic-dispatch tier (dispatch.h). The entries it appended to
  // "candidate_edges" start at dispatch_first_candidate; the base method of
  // each, in order, names the proven edge whose sites it carries.
  IdTable overridden_by, dispatch_bases_of;
  std::unordered_set<std::string> dispatch_hubs;
  IdTable dispatch_callers_of, dispatch_callees_of;
  std::size_t dispatch_first_candidate = 0;
  std::vector<std::string> dispatch_candidate_bases;

  // The texts the tables name that no row holds.
  std::unique_ptr<TextStore> texts = std::make_unique<TextStore>();

  // Observed stamps by node id (nullopt: the record's own one cleared); kept
  // here, as the node records may be shared with another index.
  std::unordered_map<std::string, std::optional<Json>> observed;

  std::optional<PackedView> node(std::string_view id) const;
  bool has_node(std::string_view id) const { return nodes.count(id) != 0; }
  // A node's whole record, made for a query that walks it.
  std::optional<Json> node_value(std::string_view id) const;
  // A node's observed stamp: the index's own, else the record's.
  std::optional<Json> observed_of(const std::string& id, PackedView node) const;
  // Each file's innermost symbol per line (line_spans.h), made from the node
  // table on the first line lookup, by whichever thread asks first.
  const LineSpans& line_spans() const;
  // The mention index (mentions.h), made from the node table and the file
  // records on first use, by whichever thread asks first: a refresh after a
  // write does not wait for it, and it cannot fail once the build passed.
  std::shared_ptr<const MentionIndex> mention_index() const;
  // The mention index handed over (null when none is made), for a host that
  // keeps its own form of it; a later use makes it again.
  std::shared_ptr<const MentionIndex> let_go_mention_index() const;
  // The texts name resolution scans (resolve.h), made from the node table on
  // first use, by whichever thread asks first.
  const ResolveTables& resolve_tables() const;

 private:
  struct LazyLineSpans {
    std::once_flag once;
    std::unique_ptr<LineSpans> spans;
  };
  struct LazyMentions {
    std::mutex mutex;  // held while it is made
    std::shared_ptr<const MentionIndex> index;
  };
  std::unique_ptr<LazyLineSpans> line_spans_ = std::make_unique<LazyLineSpans>();
  std::unique_ptr<LazyMentions> mentions_ = std::make_unique<LazyMentions>();
  struct LazyResolveTables {
    std::once_flag once;
    std::shared_ptr<const ResolveTables> tables;
  };
  std::unique_ptr<LazyResolveTables> resolve_tables_ = std::make_unique<LazyResolveTables>();
};

// Builds every table from a refined map (refiner::parse of the map), or from
// one holding only the tables read here: "symbols", "files", "edges",
// "references", "inheritance", "candidate_edges", "external_calls", "defs"
// and "flow". A
// missing required key raises KeyError naming it, a table of the wrong
// type TypeError.
CodeIndex build(Json enriched);
// The same, with "external_calls" and "defs" made while the first steps
// run: `enriched` holds those keys already (their values null, in their
// place), and `complete`, called once on the building thread before any
// step that reads them, sets their values. What it raises fails the build.
CodeIndex build(Json enriched, const std::function<void(Json& enriched)>& complete);
// The same over the tables as rows (map_rows.h); `complete` gets tables
// holding only the late ones and moves them in. With `spans_ahead`, the line
// spans are made beside the later steps instead of on first use.
CodeIndex build(MapTables tables, const std::function<MapTables()>& complete, bool spans_ahead = false);

// What a build beside the host's own work asks of the host: called on the
// calling thread.
class BuildHost {
 public:
  virtual ~BuildHost() = default;
  // "external_calls" and "defs" (set_table), alone in their tables.
  virtual MapTables late_tables() = 0;
  // The host's own work while the build runs, once the late tables are made.
  virtual void meanwhile() = 0;
  // Runs f with the host's lock released.
  virtual void released(const std::function<void()>& f) = 0;
  // Whether the build makes the line spans beside its later steps: a
  // refresh's index, whose next edit locates a line first thing.
  virtual bool spans_ahead() const { return false; }
};

// build(enriched, complete) on a thread of the index build's standing pool
// while the calling thread makes the late tables, then does the host's work,
// then waits (released). When no pool thread took the build by then, it
// runs at the wait, after the host work. Failures in the order the steps
// would meet them one by one: the late tables', then the host work's, then
// the build's.
CodeIndex build_beside(MapTables tables, BuildHost& host);

// A node record of this index changed by `change` (the whole record made,
// changed, packed again); another index sharing it keeps its own.
// std::out_of_range when there is none.
void change_node(CodeIndex& index, const std::string& id, const std::function<void(Json&)>& change);

// Observed stamps of the index's nodes.
void stamp_observed(CodeIndex& index, const std::string& id, const std::string& reason);
void clear_observed(CodeIndex& index, const std::string& id);

}  // namespace colloquy::index
