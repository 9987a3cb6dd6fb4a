#include "terrain2/assemble/driver.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>

#include "core/errors.h"
#include "core/library_pages.h"
#include "core/packed.h"
#include "core/paths.h"
#include "core/text.h"
#include "deepcall/deepcall.h"
#include "languages/languages.h"
#include "terrain2/assemble/classify_pool.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/external_calls.h"
#include "terrain2/assemble/inventory.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/parallel.h"
#include "core/reclaim.h"
#include "terrain2/assemble/scope_tables.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/constants.h"
#include "terrain2/filepass/discovery.h"
#include "terrain2/filepass/filepass.h"
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/resolve/ancestry.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

namespace {

using core::Json;
namespace tx = core::text;

// ---- paths, as the host's posixpath and pathlib treat them ----

using core::paths::join;
using core::paths::normpath;
using core::paths::split;

std::string cwd() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) throw core::OSError(errno, "");
  return buf;
}

using Seen = std::map<std::string, std::optional<std::string>>;

// posixpath.joinrealpath, non-strict: (path, ok).
std::pair<std::string, bool> join_real(std::string path, std::string rest, Seen& seen) {
  if (!rest.empty() && rest.front() == '/') {
    rest.erase(0, 1);
    path.assign(1, '/');  // a literal here trips a false -Wrestrict in g++ 12
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!path.empty()) {
        auto [head, tail] = split(path);
        path = head;
        if (tail == "..") path = join(join(path, ".."), "..");
      } else {
        path = "..";
      }
      continue;
    }
    const std::string newpath = join(path, name);
    struct stat st {};
    const bool is_link = ::lstat(newpath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (!is_link) {
      path = newpath;
      continue;
    }
    if (auto it = seen.find(newpath); it != seen.end()) {
      if (it->second) {
        path = *it->second;
        continue;
      }
      return {join(newpath, rest), false};
    }
    seen[newpath] = std::nullopt;
    char buf[PATH_MAX];
    const ssize_t len = ::readlink(newpath.c_str(), buf, sizeof buf);
    if (len < 0) throw core::OSError(errno, newpath);
    auto [resolved, ok] = join_real(path, std::string(buf, static_cast<std::size_t>(len)), seen);
    if (!ok) return {join(resolved, rest), false};
    path = resolved;
    seen[newpath] = resolved;
  }
  return {path, true};
}

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- parallel classification ----

// The scaffolding the cross-file passes read long after classification,
// held packed until then: most of a record's size, and read once. The calls
// and mentions are packed whole (one pass takes each out of the record);
// the scope flow scope by scope, since its lists go into the map's flow as
// they are; the scope definitions too, but the module scope's, which the
// passes read throughout.
constexpr const char* kPackedWhole[] = {"calls", "mentions"};
constexpr const char* kFlowKey = "_scope_flow";

// Packs the record's scaffolding in place; the plain trees are freed here,
// on the thread that built them.
void pack_scaffolding(Json& record) {
  if (!record.is_object()) return;
  for (const char* key : kPackedWhole)
    if (auto it = record.find(key); it != record.end()) *it = core::pack(*it);
  if (auto it = record.find(kFlowKey); it != record.end()) {
    if (!it->is_object()) {
      *it = core::pack(*it);
    } else {
      for (auto& entry : it->get_ref<Json::object_t&>()) entry.second = core::pack(entry.second);
    }
  }
  rs::records::pack_scope_defs(record);
}

// The values of an object made plain in place.
void unpack_values(Json& v) {
  if (!v.is_object()) return;
  for (auto& entry : v.get_ref<Json::object_t&>()) core::unpacked(entry.second);
}

// Gives the record back its plain scaffolding.
void unpack_scaffolding(Json& record) {
  if (!record.is_object()) return;
  for (const char* key : kPackedWhole)
    if (auto it = record.find(key); it != record.end()) core::unpacked(*it);
  if (auto it = record.find(kFlowKey); it != record.end()) unpack_values(core::unpacked(*it));
  rs::records::unpack_scope_defs(record);
}

// A file's outcome with its record's scaffolding packed, and its structure
// too until the cross-file tables read it: a record then stays a few blocks
// while the other files' work comes and goes around it. The host's own
// classify_and_analyze keeps handing out plain records.
fp::ClassifyOutcome classify_packed(const std::string& path, const std::string& base) {
  fp::ClassifyOutcome out = fp::classify_and_analyze(path, base);
  if (out.status != "ok") return out;
  pack_scaffolding(out.payload);
  if (auto it = out.payload.find("structure"); out.payload.is_object() && it != out.payload.end() && !it->is_null())
    *it = core::pack(*it);
  return out;
}

// A large section as packed rows, its runs packed on the workers (the
// plain items freed there as they go), then gathered into one buffer: the
// section then costs about its text, in a few blocks that go back to the
// system whole.
void pack_section(Json& section, unsigned threads) {
  if (!section.is_array() && !section.is_object()) return;
  constexpr std::size_t kRunsPerWorker = 4;  // small runs even out the workers
  const std::size_t n = section.size();
  const std::size_t runs = std::max<std::size_t>(1, std::min<std::size_t>(n, std::size_t{threads} * kRunsPerWorker));
  const std::size_t per = (n + runs - 1) / runs;
  std::vector<core::RowsRun> parts(runs);
  assemble::parallel_for_released(runs, threads,
                         [&](std::size_t k) { parts[k] = core::pack_rows_run(section, k * per, (k + 1) * per); });
  const bool object = section.is_object();
  section = core::join_rows(parts, object);
}

// The library tally of records whose imports and of external calls whose
// scopes' entries are packed: each record's imports and each scope's
// entries are made plain in turn, and the texts the tally reads are kept.
Json third_party_of_packed(const Json& results, const Json& external_calls) {
  SurfaceInputs in;
  std::deque<std::string> texts;  // never moved as it grows: the views stay good
  for (const Json& r : rs::records::list_or_empty(&results, "results")) {
    Json one = Json::object();
    if (const Json* path = rs::records::get(r, "path")) assemble::append_key(one, "path", *path);
    if (const Json* imports = rs::records::get(r, "imports"))
      assemble::append_key(one, "imports", core::is_packed(*imports) ? core::unpack(*imports) : *imports);
    Json alone = Json::array();
    alone.push_back(std::move(one));
    for (const SurfaceInputs::Import& u : surface_inputs_of(alone, Json::object()).unresolved) {
      SurfaceInputs::Import kept = u;
      kept.source = texts.emplace_back(u.source);
      if (u.local_intent) kept.path = texts.emplace_back(u.path);
      in.unresolved.push_back(kept);
    }
  }
  for (const auto& [scope, entries] : external_calls.items()) {
    Json one = Json::object();
    assemble::append_key(one, scope, core::is_packed(entries) ? core::unpack(entries) : entries);
    for (const SurfaceInputs::Call& c : surface_inputs_of(Json::array(), one).calls) {
      SurfaceInputs::Call kept;
      if (c.kind) kept.kind = texts.emplace_back(*c.kind);
      kept.name = texts.emplace_back(c.name);
      in.calls.push_back(kept);
    }
  }
  return build_third_party(in);
}

// ---- call edges, references, inheritance and external calls ----

struct CrossFile {
  Json edges, references, inheritance, external_calls;
};

// One record's edge pairs as the map's packed edge rows, in the fragment's
// order, each with the hash of its (caller, callee) pair.
struct EdgeRows {
  std::vector<Json> rows;
  std::vector<std::size_t> hashes;
};

EdgeRows packed_edge_rows(rs::EdgeFragment fragment) {
  EdgeRows out;
  out.rows.reserve(fragment.size());
  out.hashes.reserve(fragment.size());
  for (auto& pair : fragment) {
    out.hashes.push_back(core::KeyTraits<core::StrPair>::hash(core::KeyTraits<core::StrPair>::view(pair.key)));
    out.rows.push_back(rs::edge_record(std::move(pair.key.first), std::move(pair.key.second), core::pack(pair.value), true));
  }
  return out;
}

// The edge rows of every record merged as merge_edge_fragment merges the
// fragments: a pair keeps its first position and takes its last sites. The
// rows hold the pairs' texts; only their hashes are kept beside them, and a
// pair met again is told apart by its row's texts.
class EdgeRowMerge {
 public:
  void absorb(EdgeRows&& more) {
    for (std::size_t k = 0; k < more.rows.size(); ++k) {
      Json& row = more.rows[k];
      const auto [first, last] = at_.equal_range(more.hashes[k]);
      auto same = first;
      for (; same != last; ++same)
        if (same_pair(rows_[same->second], row)) break;
      if (same != last) {
        rows_[same->second] = std::move(row);
      } else {
        at_.emplace(more.hashes[k], rows_.size());
        rows_.push_back(std::move(row));
      }
    }
  }
  // The rows in the map's order; the merge is left empty.
  Json take() {
    at_ = {};
    Json out = Json::array();
    out.get_ref<Json::array_t&>() = std::move(rows_);
    rows_ = {};
    return out;
  }

 private:
  static bool same_pair(const Json& a, const Json& b) {
    const Json pa = core::unpack(a), pb = core::unpack(b);
    return pa.at("caller") == pb.at("caller") && pa.at("callee") == pb.at("callee");
  }

  std::vector<Json> rows_;
  std::unordered_multimap<std::size_t, std::size_t> at_;
};

// The three resolution passes read the same whole-codebase tables, and no
// step changes what the tables are built from (edge resolution marks calls,
// the references pass takes `mentions`, the external table takes `calls`),
// so the tables are built once, and each record takes its three per-file
// steps in one visit, records spread over the workers (each with its own
// view, whose memos are not shared). With `pack`, each pair's call sites,
// each scope's external calls and the edge and reference rows are packed
// where they are made, and each pair's edge row is finished there too.
// Fragments merge in record order, each freed as it is
// merged, and a failure is reported as the passes run one after another
// would report it: the first failing record of the earliest pass.
CrossFile resolve_cross_file(Json& results, unsigned threads, core::Reclaimer& reclaimer, bool pack) {
  if (!results.is_array()) throw core::TypeError("results must be a list of records");
  rs::ResolutionTables tables = rs::call_tables(results, threads);
  // The node and member tables spell each id again and again: the passes
  // read them with each id held once, and their own texts go.
  rs::HeldIds ids(tables.nodes, tables.members);
  reclaimer.discard(std::exchange(tables.nodes, {}));
  reclaimer.discard(std::exchange(tables.members, {}));
  std::optional<rs::ModuleDefNames> defs;
  std::exception_ptr defs_error;
  try {
    defs.emplace(rs::module_def_names_of(results));
    const std::string* first = nullptr;
    defs->definers("", "", &first);  // builds its lazy index before the workers share it
  } catch (...) {
    defs_error = std::current_exception();
  }
  // Past the tables, only the scope tables' owners and the document read a
  // record's structure: a packed document keeps it packed from here, and the
  // plain trees' pages go back.
  if (pack) {
    assemble::parallel_for_released(results.size(), threads, [&](std::size_t i) {
      Json& f = results[i];
      if (!f.is_object()) return;
      if (auto it = f.find("structure"); it != f.end() && !it->is_null() && !core::is_packed(*it)) *it = core::pack(*it);
    });
    reclaimer.release_pages();
  }

  struct Part {
    rs::EdgeFragment edges;
    EdgeRows edge_rows;
    rs::RefsFragment refs;
    Json external;
    std::exception_ptr error[3];
  };
  const std::size_t n = results.size();
  std::vector<Part> parts(n);
  std::atomic<std::size_t> next{0};

  // Fragments merge in record order as they arrive: whichever worker
  // finishes the record at the merge cursor merges it and every finished
  // one after it, while the others go on resolving.
  rs::EdgeFragment edges;
  EdgeRowMerge edge_rows;
  rs::RefsFragment refs;
  assemble::KeyedObject external;
  std::mutex merge_mu;
  std::vector<char> finished(n, 0);
  std::size_t merged = 0;
  // The records' plain calls and mentions come and go on every worker: on
  // a large run, the room they leave goes back a few times a loop.
  constexpr std::size_t kReleasesPerLoop = 8, kRecordsPerRelease = 64;
  const std::size_t release_every = n / kReleasesPerLoop >= kRecordsPerRelease ? n / kReleasesPerLoop : 0;
  bool merging = false;
  auto finish = [&](std::size_t i) {
    std::unique_lock<std::mutex> lock(merge_mu);
    finished[i] = 1;
    if (merging) return;
    merging = true;
    while (merged < n && finished[merged]) {
      Part& p = parts[merged++];
      lock.unlock();
      if (pack) {
        edge_rows.absorb(std::move(p.edge_rows));
        p.edge_rows = {};
      } else {
        rs::merge_edge_fragment(edges, std::move(p.edges));
      }
      rs::merge_refs_fragment(refs, std::move(p.refs));
      for (auto& [key, entries] : p.external.items()) external.set(key, std::move(entries));
      p.external = Json();
      if (release_every && merged % release_every == 0) reclaimer.release_pages();
      lock.lock();
    }
    merging = false;
  };

  const unsigned workers = n > 1 && threads > 1 ? static_cast<unsigned>(std::min<std::size_t>(threads, n)) : 1;
  assemble::parallel_for_released(workers, workers, [&](std::size_t) {
    const rs::BundleView view(tables, &ids);
    for (std::size_t i; (i = next.fetch_add(1)) < n; finish(i)) {
      Json& f = results[i];
      Part& part = parts[i];
      // The three steps read the calls and mentions plain and take them
      // out of the record, so each is unpacked once, here.
      if (f.is_object())
        for (const char* key : {"calls", "mentions"})
          if (auto it = f.find(key); it != f.end()) core::unpacked(*it);
      // The three steps read only the names of its scopes.
      const rs::records::ScopeNames scope_names(f);
      try {
        part.edges = rs::resolve_calls_for_file(f, view);
        if (pack) part.edge_rows = packed_edge_rows(std::move(part.edges));
      } catch (...) {
        part.error[0] = std::current_exception();
        continue;
      }
      if (defs) {
        try {
          part.refs = rs::resolve_references_for_file(f, view, *defs);
        } catch (...) {
          part.error[1] = std::current_exception();
          continue;
        }
      }
      try {
        assemble::KeyedObject table;
        external_calls_for_record(f, table);
        part.external = table.take();
        if (pack)
          for (auto& entry : part.external.get_ref<Json::object_t&>()) entry.second = core::pack(entry.second);
      } catch (...) {
        part.error[2] = std::current_exception();
        continue;
      }
      // Past the three steps only the library tally and the document read
      // the record's imports: a packed document holds them packed.
      if (pack)
        if (auto it = f.find("imports"); it != f.end() && !core::is_packed(*it)) *it = core::pack(*it);
    }
  });
  for (const Part& p : parts)
    if (p.error[0]) std::rethrow_exception(p.error[0]);
  if (defs_error) std::rethrow_exception(defs_error);
  for (int stage : {1, 2})
    for (const Part& p : parts)
      if (p.error[stage]) std::rethrow_exception(p.error[stage]);
  // Of the tables only the ancestry's two outlive the passes.
  rs::ClassBases class_bases = std::move(tables.class_bases);
  rs::PairSet merged_links = std::move(tables.merged_links);
  reclaimer.discard(std::move(parts));
  reclaimer.discard(std::move(tables));
  reclaimer.discard(std::move(ids));
  reclaimer.discard(std::move(defs));
  reclaimer.release_pages();  // the records' calls and mentions are gone too

  // The three products are independent of one another.
  CrossFile out;
  assemble::parallel_for_released(3, threads, [&](std::size_t k) {
    if (k == 0) {
      out.edges = pack ? edge_rows.take() : rs::edge_records(std::move(edges), threads, false);
    } else if (k == 1) {
      out.references = rs::reference_records(refs, threads, pack);
    } else {
      out.inheritance = rs::inheritance_rows(class_bases, merged_links);
    }
  });
  reclaimer.discard(std::move(edges));
  reclaimer.discard(std::move(refs));
  reclaimer.discard(std::move(class_bases));
  reclaimer.discard(std::move(merged_links));
  out.external_calls = external.take();
  return out;
}

}  // namespace

std::string resolve_path(const std::string& path) {
  Seen seen;
  std::string resolved = join_real("", path, seen).first;
  if (resolved.empty() || resolved.front() != '/') resolved = join(cwd(), resolved);
  resolved = normpath(resolved);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 && errno == ELOOP)
    throw core::RuntimeError("Symlink loop from '" + tx::decode_utf8(resolved) + "'");
  return resolved;
}

unsigned analyzer_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void plain_files(Json& files) {
  for (Json& r : core::unpacked(files)) {
    if (!r.is_object()) continue;
    for (const char* key : {"structure", "imports"})
      if (auto it = r.find(key); it != r.end()) core::unpacked(*it);
  }
}

Json analyze_directory(const std::string& target_arg, const std::optional<std::vector<std::string>>& skip_dirs,
                       const DriverHooks& hooks, unsigned threads) {
  std::optional<core::Reclaimer> own_reclaimer;
  if (!hooks.reclaimer) own_reclaimer.emplace();
  core::Reclaimer& reclaimer = hooks.reclaimer ? *hooks.reclaimer : *own_reclaimer;
  // 1-4. Skip set, resolved target, the walk in full, the base directory.
  std::vector<std::string> skip;
  if (skip_dirs) {
    skip = *skip_dirs;
  } else {
    for (const auto& n : languages::tables().default_skip_dirs) skip.emplace_back(n);
  }
  const std::string target = resolve_path(target_arg);
  // The entries the walk leaves out (links out of the target, special files)
  // become rows without being classified; the files go to the workers.
  const std::vector<fp::WalkEntry> entries = fp::list_entries(target, skip);
  std::vector<std::string> files;
  files.reserve(entries.size());
  for (const fp::WalkEntry& e : entries)
    if (e.kind == fp::Found::File) files.push_back(e.path);
  const std::string base = is_dir(target) ? target : core::paths::parent(target);
  const std::size_t total = entries.size();
  if (threads == 0) threads = analyzer_threads();

  // 5-6. Classification, in walk order.
  Json results = Json::array();
  std::vector<std::string> other_paths;
  Json unindexed = Json::array();
  std::size_t unindexed_count = 0;
  {
    const std::size_t n = files.size();
    const unsigned workers = classify_workers(n, threads);
    std::optional<ClassifyPool> pool;
    if (workers > 0) pool.emplace(files, base, workers, &classify_packed);
    for (std::size_t i = 0, f = 0; i < total; ++i) {
      const fp::WalkEntry& entry = entries[i];
      fp::ClassifyOutcome out;
      if (entry.kind == fp::Found::File) {
        out = pool ? pool->take(f) : classify_packed(files[f], base);
        ++f;
      } else {
        out.status = entry.kind == fp::Found::OutsideLink ? "outside_root" : "special_file";
      }
      if (out.status == "ok") {
        results.push_back(std::move(out.payload));
      } else {
        std::string rel;
        try {
          rel = fp::relative_path(entry.path, base);
        } catch (const core::ValueError&) {
          rel = core::paths::name(entry.path);
        }
        rel = tx::fsdecode(rel);
        other_paths.push_back(rel);
        ++unindexed_count;
        if (unindexed.size() < static_cast<std::size_t>(OTHER_FILES_MAX)) {
          Json row = Json::object();
          assemble::append_key(row, "path", rel);
          assemble::append_key(row, "reason", out.status);
          if (out.payload.is_string() && !out.payload.get_ref<const std::string&>().empty())
            assemble::append_key(row, "error", std::move(out.payload));
          unindexed.push_back(std::move(row));
        }
      }
      if (hooks.on_progress) hooks.on_progress(i + 1, total);
    }
  }
  // The parse trees and the records' plain scaffolding were freed on the
  // workers: their pages go back before the cross-file tables are built.
  // So do the grammars' tables' pages, which only parses read.
  reclaimer.release_pages();
  core::release_read_only_pages();
  // A packed document's records keep their structure packed: the tables'
  // readers take one record's plain form at a time, and the scope tables
  // and the document read it packed. Otherwise every pass from here reads
  // it plain (a host transform sees plain records).
  const bool structure_stays_packed =
      hooks.document_holds_packed && (!hooks.pre_edge_transform || hooks.transform_reads_packed);
  if (!structure_stays_packed) {
    assemble::parallel_for_released(results.size(), threads, [&](std::size_t i) {
      Json& f = results[i];
      if (auto it = f.find("structure"); f.is_object() && it != f.end()) core::unpacked(*it);
    });
  }

  // 7-13. Cross-file resolution and assembly, in the order their
  // scaffolding dictates.
  fp::resolve_imports(results, threads);
  if (hooks.pre_edge_transform) {
    // A transform sees the records as the file pass made them, unless it
    // reads the packed scaffolding itself.
    if (!hooks.transform_reads_packed) {
      assemble::parallel_for_released(results.size(), threads, [&](std::size_t i) { unpack_scaffolding(results[i]); });
    }
    hooks.pre_edge_transform(results);
  }
  auto [edges, references, inheritance, external_calls] =
      resolve_cross_file(results, threads, reclaimer, hooks.document_holds_packed);
  // The scope tables read neither the external calls nor the imports the
  // library tally counts.
  Json third_party = hooks.document_holds_packed ? third_party_of_packed(results, external_calls)
                                                 : build_third_party(results, external_calls);
  // The large sections are packed as soon as they are made, so that what
  // is built next reuses their pages.
  if (hooks.pack_sections) {
    for (Json* section : {&edges, &references, &external_calls}) {
      pack_section(*section, threads);
      reclaimer.release_pages();
    }
  }
  // A plain document's scope tables take the scope definitions plain; a
  // packed one's keep the packed entries they take whole.
  if (!hooks.document_holds_packed)
    assemble::parallel_for_released(results.size(), threads, [&](std::size_t i) { rs::records::unpack_scope_defs(results[i]); });
  // The loop's and the products' room goes back before the scope tables.
  reclaimer.release_pages();
  auto [defs, flow] = build_scope_tables(results, threads);
  if (hooks.pack_sections) {
    // The records first: they hold the most, and the tables packed next
    // reuse what they leave.
    for (Json* section : {&results, &defs, &flow}) {
      pack_section(*section, threads);
      reclaimer.release_pages();
    }
  } else if (!hooks.document_holds_packed) {
    // The flow's lists are still packed; a plain document gets them plain.
    auto& entries = flow.get_ref<Json::object_t&>();
    assemble::parallel_for_released(entries.size(), threads,
                           [&](std::size_t i) { core::unpacked((entries.begin() + static_cast<std::ptrdiff_t>(i))->second); });
  }

  // 14-16. The document.
  assemble::MapCore core;
  core.root = tx::fsdecode(base);
  core.files = std::move(results);
  core.edges = std::move(edges);
  core.references = std::move(references);
  core.inheritance = std::move(inheritance);
  core.external_calls = std::move(external_calls);
  core.defs = std::move(defs);
  core.flow = std::move(flow);
  core.third_party = std::move(third_party);
  assemble::JsonMapWriter writer;
  assemble::write_map_core(writer, std::move(core));
  Json& doc = writer.doc();
  if (!other_paths.empty()) {
    Json list = Json::array();
    for (auto& p : other_files_list(std::move(other_paths))) list.push_back(std::move(p));
    assemble::append_key(doc, "other_files", std::move(list));
    assemble::append_key(doc, "unindexed", std::move(unindexed));
    if (unindexed_count > static_cast<std::size_t>(OTHER_FILES_MAX))
      assemble::append_key(doc, "unindexed_total", static_cast<std::int64_t>(unindexed_count));
  }
  if (is_dir(target)) {
    const std::vector<std::string> skipped = find_skipped_dirs(target, skip);
    if (!skipped.empty()) {
      Json list = Json::array();
      for (const auto& p : skipped) list.push_back(tx::fsdecode(p));
      assemble::append_key(doc, "skipped_dirs", std::move(list));
    }
  }
  return std::move(doc);
}

}  // namespace terrain2::assemble
