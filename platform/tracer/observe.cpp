/*
 * Folds the raw calls of a traced run into counted rows, sorts them against the refined map and
 * puts together the answers and the record. In merge, each call gets normalised paths and map ids,
 * sort_call picks its bucket, and that bucket's Folder adds it up. The newline-joined pair key is
 * shared throughout: it identifies rows, proven edges, candidate sites and the sites compared
 * between two runs. execute_and_observe fixes the order: run, merge, compare with the previous
 * record, and only then replace it.
 */
#include "platform/tracer/observe.h"

#include <set>
#include <vector>

#include "core/text.h"
#include "platform/tracer/keys.h"

namespace tracer {

namespace {

// The cap holds for a whole row, across the recorded calls folded into it.
constexpr std::size_t kExamples = 3;
// The ending qual_form gives an initialiser: "A.__init__" becomes "A#Class.__init__#Method", and
// cutting this off leaves the class id "A#Class".
constexpr std::string_view kInit = ".__init__#Method";

// Observed calls folded by key, in first-seen order.
class Folder {
 public:
  // rows_ and marks_ grow together, and index_ holds the position shared by both. The returned
  // reference lasts only until the next new key, since push_back may move the rows.
  core::Json& row(const std::string& key, const core::Json& head) {
    auto [it, fresh] = index_.try_emplace(key, rows_.size());
    if (fresh) {
      rows_.push_back(head);
      rows_.back()["count"] = 0;
      rows_.back()["examples"] = core::Json::array();
      marks_.emplace_back();
    }
    return rows_[it->second];
  }
  void add(const std::string& key, const core::Json& head, const ObservedCall& call) {
    core::Json& r = row(key, head);
    r["count"] = r["count"].get<std::int64_t>() + call.count;
    std::set<std::string>& marks = marks_[index_.at(key)];
    for (const core::Json& example : call.examples) {
      if (r["examples"].size() >= kExamples) break;
      // Examples are compared by the dumped text of their arguments alone, so two that differ
      // elsewhere count as one. The marks stay with the row, which catches repeats that come in a
      // later recorded call.
      const std::string mark = core::dumps(example.value("args", core::Json::object()));
      if (marks.insert(mark).second) r["examples"].push_back(example);
    }
  }
  core::Json list() const {
    core::Json out = core::Json::array();
    for (const core::Json& r : rows_) out.push_back(r);
    return out;
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<core::Json> rows_;
  std::vector<std::set<std::string>> marks_;
};

// Paths are normalised once per distinct recorded text.
class Paths {
 public:
  // Resolving a path reads the file system, and the same few files recur in many calls. The
  // returned reference stays good while the cache grows, as unordered_map does not move its
  // elements.
  const std::string& norm(const std::string& path) {
    auto it = cache_.find(path);
    if (it == cache_.end()) it = cache_.emplace(path, norm_path(path)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::string> cache_;
};

// A callee's name at call sites: its label, else its last component untagged.
std::string callee_name(const std::string& callee, const core::Json& symbols) {
  if (symbols.is_object()) {
    auto it = symbols.find(callee);
    if (it != symbols.end() && it->is_object() && it->contains("label") && (*it)["label"].is_string())
      return (*it)["label"].get<std::string>();
  }
  std::string_view name(callee);
  // The path must go first: in "a.py::f#Function" the last dot is the one in "a.py". With a
  // method, "a.py::A#Class.m#Method" shrinks to "A#Class.m#Method", then "m#Method", then "m".
  if (const auto at = name.rfind("::"); at != std::string_view::npos) name.remove_prefix(at + 2);
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  return std::string(name.substr(0, name.find('#')));
}

// Collapsed site -> the callees reached there, in site order.
using Sites = std::vector<std::pair<std::string, std::set<std::string>>>;

// Callees with the same name under one caller share a site: A.run and B.run, both labelled "run"
// and called from c, give the site "c\nrun" with two ids. Entries are type-checked because the
// list may come from a record on disk.
Sites sites_of(const core::Json& collapsed, const core::Json& symbols) {
  Sites out;
  std::unordered_map<std::string, std::size_t> index;
  if (!collapsed.is_array()) return out;
  for (const core::Json& c : collapsed) {
    if (!c.is_object() || !c.contains("caller") || !c.contains("callee") || !c["caller"].is_string() ||
        !c["callee"].is_string())
      continue;
    const std::string callee = c["callee"].get<std::string>();
    const std::string site = MapView::pair_key(c["caller"].get<std::string>(), callee_name(callee, symbols));
    auto [it, fresh] = index.try_emplace(site, out.size());
    if (fresh) out.emplace_back(site, std::set<std::string>{});
    out[it->second].second.insert(callee);
  }
  return out;
}

// The set is sorted, so equal sets give equal text whatever order the calls came in.
std::string joined(const std::set<std::string>& ids) {
  return core::text::join(std::vector<std::string>(ids.begin(), ids.end()), " | ");
}

}  // namespace

// The order of the tests matters. A proven edge wins over a candidate site, and it counts even
// when the callee is not among the map's symbols.
Bucket sort_call(const MapView& map, const std::string& caller, const std::string& callee, bool external) {
  if (external) return Bucket::External;
  if (map.edges.count(MapView::pair_key(caller, callee))) return Bucket::Confirmed;
  // Creating an object runs __init__, while the edge may point to the class, so the caller is
  // tried again with the class id.
  if (core::text::ends_with(callee, kInit) &&
      map.edges.count(MapView::pair_key(caller, callee.substr(0, callee.size() - kInit.size()))))
    return Bucket::Confirmed;
  if (!map.known.count(callee)) return Bucket::None;
  // A known callee without a label cannot match a candidate site and falls through to dynamic.
  const auto label = map.labels.find(callee);
  if (label != map.labels.end() && map.candidate_sites.count(MapView::pair_key(caller, label->second)))
    return Bucket::Collapsed;
  return Bucket::Dynamic;
}

core::Json merge(const MapView& map, const std::string& root, const Trace& trace) {
  // Bucket values index this array: Confirmed to External are 0 to 3. None would be 4, which is
  // why such calls are skipped before the lookup.
  Folder folders[4];
  Paths paths;
  for (const ObservedCall& call : trace.calls) {
    // Without a caller there is no pair to look up; observed, in contrast, does count such calls.
    if (!call.caller) continue;
    const std::optional<std::string> caller = node_id(root, paths.norm(call.caller->path), call.caller->qualname);
    if (!caller) continue;
    const std::string& callee_path = paths.norm(call.callee.path);
    std::string callee;
    if (call.external) {
      // An external callee has no map id, so it keeps its full path and the interpreter's untagged
      // name.
      callee = callee_path + "::" + call.callee.qualname;
    } else {
      const std::optional<std::string> id = node_id(root, callee_path, call.callee.qualname);
      if (!id) continue;
      callee = *id;
    }
    const Bucket bucket = sort_call(map, *caller, callee, call.external);
    if (bucket == Bucket::None) continue;
    core::Json head = {{"caller", *caller}, {"callee", callee}};
    folders[static_cast<int>(bucket)].add(MapView::pair_key(*caller, callee), head, call);
  }
  core::Json merged = core::Json::object();
  merged["collapsed"] = folders[static_cast<int>(Bucket::Collapsed)].list();
  merged["dynamic"] = folders[static_cast<int>(Bucket::Dynamic)].list();
  merged["confirmed"] = folders[static_cast<int>(Bucket::Confirmed)].list();
  merged["external"] = folders[static_cast<int>(Bucket::External)].list();
  return merged;
}

// The caller is not part of the key, so calls from different places add up: 2 from one function
// and 3 from another give one row with count 5.
core::Json observed(const Trace& trace) {
  Folder folder;
  Paths paths;
  for (const ObservedCall& call : trace.calls) {
    if (call.external) continue;
    const std::string& path = paths.norm(call.callee.path);
    const std::string qual = qual_form(call.callee.qualname);
    folder.add(MapView::pair_key(path, qual), {{"callee_path", path}, {"callee_qual", qual}}, call);
  }
  return folder.list();
}

// Old sites are named with the labels saved in the old record, new ones with those of the current
// map. A site found in only one of the runs gives no line.
std::string changes(const std::optional<core::Json>& previous, const core::Json& merged, const MapView& map) {
  if (!previous || !previous->is_object()) return "";
  const core::Json none;
  const core::Json& execution = previous->contains("execution") ? (*previous)["execution"] : none;
  const core::Json& enriched = previous->contains("enriched") ? (*previous)["enriched"] : none;
  const core::Json& old_symbols = enriched.is_object() && enriched.contains("symbols") ? enriched["symbols"] : none;
  const Sites before =
      sites_of(execution.is_object() && execution.contains("collapsed") ? execution["collapsed"] : none, old_symbols);
  std::unordered_map<std::string, const std::set<std::string>*> was;
  // The pointers refer into `before`, which must stay unchanged for as long as `was` is used.
  for (const auto& [site, ids] : before) was.emplace(site, &ids);

  core::Json symbols = core::Json::object();
  for (const core::Json& c : merged["collapsed"]) {
    const std::string callee = c["callee"].get<std::string>();
    if (auto it = map.labels.find(callee); it != map.labels.end()) symbols[callee] = {{"label", it->second}};
  }
  std::vector<std::string> lines;
  for (const auto& [site, ids] : sites_of(merged["collapsed"], symbols)) {
    const auto it = was.find(site);
    if (it == was.end() || *it->second == ids) continue;
    // Undoes pair_key: "a.py::f#Function\nrun" is reported as "in a.py::f#Function, run() now
    // reached ...".
    const std::size_t cut = site.find('\n');
    lines.push_back("in " + site.substr(0, cut) + ", " + site.substr(cut + 1) + "() now reached " + joined(ids) +
                    " (last run: " + joined(*it->second) + ")");
  }
  return core::text::join(lines, "\n");
}

core::Json execution_ir(const MapView& map, const std::string& root, const std::string& entry, const core::Json& merged,
                        const Trace& trace, const std::string& change_text) {
  // Works on a copy, since execute_and_observe still returns the merged lists without these extra
  // fields.
  core::Json execution = merged;
  execution["program_error"] = trace.program_error;
  execution["hook_errors"] = trace.hook_errors;
  execution["stdout_tail"] = trace.stdout_tail;
  execution["stderr_tail"] = trace.stderr_tail;
  execution["changes"] = change_text;
  // Only what readers of the record use of the map: labels and candidates.
  core::Json symbols = core::Json::object();
  for (const std::string& id : map.symbols) {
    // An id without a label still gets an empty object, so the record lists every symbol of the
    // map.
    core::Json& record = symbols[id] = core::Json::object();
    if (auto it = map.labels.find(id); it != map.labels.end()) record["label"] = it->second;
  }
  core::Json ir = core::Json::object();
  ir["root"] = root;
  ir["entry"] = entry;
  ir["execution"] = std::move(execution);
  ir["enriched"] = {{"symbols", std::move(symbols)}, {"candidate_edges", map.candidate_edges}};
  return ir;
}

}  // namespace tracer

#include "platform/tracer/record.h"

namespace tracer {

// Needs no map and leaves the project's recorded execution untouched.
core::Json run_entry_traced(const RunRequest& request) {
  const Trace trace = run_traced(request);
  core::Json out = core::Json::object();
  out["observed"] = observed(trace);
  out["program_error"] = trace.program_error;
  out["stdout_tail"] = trace.stdout_tail;
  out["stderr_tail"] = trace.stderr_tail;
  out["hook_errors"] = trace.hook_errors;
  return out;
}

core::Json execute_and_observe(const MapView& map, const RunRequest& request, const std::string& record_dir) {
  // If the run throws, nothing below happens and the previous record stays in place.
  const Trace trace = run_traced(request);
  const std::string root = norm_path(request.root);
  core::Json merged = merge(map, root, trace);
  // The old record has to be loaded before the save below replaces it. On a first run there is
  // none, and the text is empty.
  const std::string change_text = changes(load_execution_ir(record_dir), merged, map);
  save_execution_ir(record_dir, execution_ir(map, root, norm_path(request.entry), merged, trace, change_text));
  core::Json out = core::Json::object();
  // Moved only now, after the comparison and the record have read it.
  out["merged"] = std::move(merged);
  out["program_error"] = trace.program_error;
  out["changes"] = change_text;
  out["stdout_tail"] = trace.stdout_tail;
  out["stderr_tail"] = trace.stderr_tail;
  out["hook_errors"] = trace.hook_errors;
  return out;
}

}  // namespace tracer
