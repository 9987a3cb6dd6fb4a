// Python bindings of the assembly layer: the scope tables, the inventories,
// the call-list compaction, the external-call table, the external library
// surface, the directory driver (bound already wrapped by the big-stack
// decorator) and the command line.
//
// Where the host sees records move (scope tables: the very DefEntry and
// FlowLine objects land in the map tables; compaction: the kept calls are the
// same objects), the binding moves the caller's objects and asks the C++ core
// only for the decisions (which id a scope key goes to, which calls stay).
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/writeback.h"
#include "deepcall/deepcall.h"
#include "languages/languages.h"
#include "terrain2/assemble/compaction.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/driver.h"
#include "terrain2/assemble/external_calls.h"
#include "terrain2/assemble/inventory.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/reclaim.h"
#include "terrain2/assemble/scope_tables.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/bind/bindings.h"
#include "terrain2/bind/coupling.h"
#include "terrain2/bind/layer.h"

namespace py = pybind11;
using core::Json;

namespace terrain2::bind {

namespace {

using core::Json;

const char* type_name(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

using core::py::name_arg;
using core::py::str_of;

// A collection of directory names as file-system bytes.
std::vector<std::string> fs_names(py::handle names, const char* what) {
  std::vector<std::string> out;
  for (py::handle n : names) {
    if (!PyUnicode_Check(n.ptr())) throw core::TypeError(std::string(what) + " must be str, not " + type_name(n));
    out.push_back(core::py::fs_path_arg(n, what, true));
  }
  return out;
}

using core::py::fs_str;

using core::py::get_item;

// r.get(key) of a dict (or any mapping); nullopt when absent.
std::optional<py::object> lookup(py::handle r, const char* key) {
  if (PyDict_Check(r.ptr())) {
    PyObject* v = PyDict_GetItemString(r.ptr(), key);
    if (!v) return std::nullopt;
    return py::reinterpret_borrow<py::object>(v);
  }
  py::object sentinel = py::module_::import("builtins").attr("object")();
  py::object v = py::reinterpret_borrow<py::object>(r).attr("get")(key, sentinel);
  if (v.is(sentinel)) return std::nullopt;
  return v;
}

// r.pop(key, None).
py::object pop(py::handle r, const char* key) {
  return py::reinterpret_borrow<py::object>(r).attr("pop")(key, py::none());
}

// The items of any iterable as a list (a list itself is used as is).
py::list as_list(py::handle items) { return py::list(py::reinterpret_borrow<py::object>(items)); }

py::object items_of(py::handle mapping) { return py::reinterpret_borrow<py::object>(mapping).attr("items")(); }

// ---- scope tables ----

// The host caller's owner tables: `real_ids` any container, `owner_by_name`
// any mapping of bare name to a list of ids.
struct PyOwnerLookup final : OwnerLookup {
  PyOwnerLookup(py::handle real, py::handle owners) : real_ids(real), owner_by_name(owners) {}
  bool is_real(std::string_view id) const override {
    return core::py::contains(real_ids, str_of(id));
  }
  std::optional<std::string> single_owner(std::string_view bare) const override {
    py::object ids = py::reinterpret_borrow<py::object>(owner_by_name).attr("get")(str_of(bare));
    if (ids.is_none() || py::len(ids) != 1) return std::nullopt;
    return name_arg(ids[py::int_(0)], "an owner id");
  }
  py::handle real_ids, owner_by_name;
};

// One record's fragments, moving the record's own entries and lists.
py::tuple scope_fragments(py::handle r, const OwnerLookup& owners) {
  py::object path_obj = get_item(r, "path");
  const std::string path = name_arg(path_obj, "a record's 'path'");
  py::dict defs, flow;
  py::object scope_defs = pop(r, "_scope_defs");
  if (!scope_defs.is_none()) {
    for (py::handle kv : items_of(scope_defs)) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
      const py::str id = str_of(scope_def_id(path, name_arg(pair[0], "a scope key"), owners));
      PyObject* by_name = PyDict_GetItem(defs.ptr(), id.ptr());
      py::dict names;
      if (by_name) {
        names = py::reinterpret_borrow<py::dict>(by_name);
      } else {
        defs[id] = names;
      }
      for (py::handle nv : items_of(pair[1])) {
        py::tuple np = py::reinterpret_borrow<py::tuple>(nv);
        PyObject* list = PyDict_GetItem(names.ptr(), np[0].ptr());
        py::list entries;
        if (list) {
          entries = py::reinterpret_borrow<py::list>(list);
        } else {
          names[np[0]] = entries;
        }
        entries.attr("extend")(np[1]);
      }
    }
  }
  for (const char* key : {"_recv_scopes", "_static_fns", "_impl_types"}) pop(r, key);
  py::object scope_flow = pop(r, "_scope_flow");
  if (!scope_flow.is_none()) {
    for (py::handle kv : items_of(scope_flow)) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
      flow[path_obj + py::str("::") + pair[0]] = pair[1];
    }
  }
  return py::make_tuple(defs, flow);
}

// The records' paths and structure trees, for the owner tables.
Json owner_view(py::handle results) {
  Json out = Json::array();
  for (py::handle r : results) {
    Json rec = Json::object();
    rec["path"] = name_arg(get_item(r, "path"), "a record's 'path'");
    if (auto s = lookup(r, "structure")) rec["structure"] = core::py::from_python(*s);
    out.push_back(std::move(rec));
  }
  return out;
}

py::tuple owner_tables_py(py::handle results) {
  const ScopeOwners owners = scope_owner_tables(owner_view(results));
  py::set real;
  for (const auto& id : owners.real_ids) real.add(str_of(id));
  py::dict by_name;
  for (const auto& e : owners.owner_by_name) {
    py::list ids;
    for (const auto& id : e.value) ids.append(str_of(id));
    by_name[str_of(e.key)] = ids;
  }
  return py::make_tuple(real, by_name);
}

py::tuple build_scope_tables_py(py::handle results) {
  py::list records = as_list(results);
  const ScopeOwners owners = scope_owner_tables(owner_view(records));
  const ScopeOwnersLookup lookup_owners(owners);
  py::dict defs, flow;
  for (py::handle r : records) {
    py::tuple frag = scope_fragments(r, lookup_owners);
    for (py::handle kv : items_of(frag[0])) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
      PyObject* existing = PyDict_GetItem(defs.ptr(), pair[0].ptr());
      if (!existing) {
        defs[pair[0]] = pair[1];
        continue;
      }
      // A re-homed id filled by several files: extend, never replace.
      py::dict names = py::reinterpret_borrow<py::dict>(existing);
      for (py::handle nv : items_of(pair[1])) {
        py::tuple np = py::reinterpret_borrow<py::tuple>(nv);
        PyObject* list = PyDict_GetItem(names.ptr(), np[0].ptr());
        if (list) py::reinterpret_borrow<py::object>(list).attr("extend")(np[1]);
        else names[np[0]] = np[1];
      }
    }
    for (py::handle kv : items_of(frag[1])) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
      flow[pair[0]] = pair[1];
    }
  }
  return py::make_tuple(defs, flow);
}

// ---- compaction ----

// The calls kept by one compaction, as a new list of the same objects.
py::list compact(py::handle calls, bool by_edge) {
  py::list items = as_list(calls);
  Json view = Json::array();
  for (py::handle c : items) {
    Json v = Json::object();
    v["caller"] = name_arg(get_item(c, "caller"), "a call's 'caller'");
    if (by_edge) v["callee"] = name_arg(get_item(c, "callee"), "a call's 'callee'");
    view.push_back(std::move(v));
  }
  const std::vector<std::size_t> kept =
      by_edge ? dedupe_calls_by_edge(view) : dedupe_consecutive_calls_by_caller(view);
  py::list out;
  for (std::size_t i : kept) out.append(items[i]);
  return out;
}

void compaction_py(const CallCompaction& c, py::handle results) {
  if (!c.by_edge && !c.prune_caller) return;
  py::list records = as_list(results);
  if (c.by_edge)
    for (py::handle r : records) py::reinterpret_borrow<py::object>(r)["calls"] = compact(get_item(r, "calls"), true);
  if (c.prune_caller)
    for (py::handle r : records) py::reinterpret_borrow<py::object>(r)["calls"] = compact(get_item(r, "calls"), false);
}

// ---- external calls and library surface ----

// What the external-call table reads of one record; of _scope_defs only
// the bound names.
Json external_view(py::handle r) {
  Json rec = Json::object();
  if (auto v = lookup(r, "imports")) rec["imports"] = core::py::from_python(*v);
  if (auto v = lookup(r, "calls")) rec["calls"] = core::py::from_python(*v);
  if (auto v = lookup(r, "_scope_defs")) {
    if (PyDict_Check(v->ptr())) {
      Json defs = Json::object();
      for (py::handle kv : items_of(*v)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
        Json names = Json::object();
        if (PyDict_Check(pair[1].ptr())) {
          for (py::handle name : pair[1]) assemble::append_key(names, name_arg(name, "a bound name"), nullptr);
        } else {
          names = core::py::from_python(pair[1]);
        }
        assemble::append_key(defs, name_arg(pair[0], "a scope key"), std::move(names));
      }
      rec["_scope_defs"] = std::move(defs);
    } else {
      rec["_scope_defs"] = core::py::from_python(*v);
    }
  }
  for (const char* key : {"path", "language"})
    if (auto v = lookup(r, key)) rec[key] = core::py::from_python(*v);
  return rec;
}

py::tuple build_external_calls_py(py::handle results) {
  assemble::KeyedObject table;
  for (py::handle r : as_list(results)) {
    Json rec = external_view(r);
    const bool had_calls = rec.contains("calls");
    try {
      external_calls_for_record(rec, table);
    } catch (...) {
      // The calls leave the record as soon as they are read.
      if (had_calls && !rec.contains("calls")) py::reinterpret_borrow<py::object>(r).attr("pop")("calls", py::none());
      throw;
    }
    py::reinterpret_borrow<py::object>(r).attr("pop")("calls");
  }
  return py::make_tuple(core::py::to_python(table.take()), py::dict());
}

py::object build_third_party_py(py::handle results, py::handle external_calls) {
  Json recs = Json::array();
  for (py::handle r : results) {
    Json rec = Json::object();
    for (const char* key : {"path", "imports"})
      if (auto v = lookup(r, key)) rec[key] = core::py::from_python(*v);
    recs.push_back(std::move(rec));
  }
  const Json table = core::py::from_python(external_calls);
  Json out;
  {
    py::gil_scoped_release nogil;
    out = build_third_party(recs, table);
  }
  return core::py::to_python(out);
}

// ---- driver ----

// Values handed to the reclaimer a batch at a time: one hand-over per item
// would cost this thread an allocation and a lock each.
class DiscardBatch {
 public:
  explicit DiscardBatch(assemble::Reclaimer& reclaimer) : reclaimer_(reclaimer) { items_.reserve(kSize); }
  ~DiscardBatch() { flush(); }
  DiscardBatch(const DiscardBatch&) = delete;
  DiscardBatch& operator=(const DiscardBatch&) = delete;

  void add(Json&& v) {
    items_.push_back(std::move(v));
    if (items_.size() == kSize) flush();
  }
  void flush() {
    if (items_.empty()) return;
    reclaimer_.discard(std::move(items_));
    items_ = std::vector<Json>();
    items_.reserve(kSize);
  }

 private:
  static constexpr std::size_t kSize = 256;
  assemble::Reclaimer& reclaimer_;
  std::vector<Json> items_;
};

// The document as host objects. Each record and each table entry goes to
// the reclaimer once its host form exists, and the pages of a large
// section go back to the system once it is converted (the host's objects
// cannot reuse them), so the two forms never both hold the whole map; the
// frees and the releases run on the reclaimer's thread. Equal texts become one
// str across the whole document (an id stands in edges, defs and flow
// alike). The collector rests meanwhile: its passes over the new
// containers would find nothing.
py::object consume_to_python(Json& doc, assemble::Reclaimer& reclaimer) {
  constexpr std::size_t kLargeSection = 256;  // items; smaller ones wait for the last release
  const core::py::SharedKeys shared;
  const core::py::GcPause pause;
  py::dict out;
  for (auto& [key, value] : doc.items()) {
    py::str k = core::py::shared_str(key);
    const std::size_t items = value.is_array() || value.is_object() ? value.size() : 0;
    DiscardBatch batch(reclaimer);
    if (value.is_array()) {
      py::list list(value.size());
      std::size_t i = 0;
      for (Json& v : value) {
        PyList_SET_ITEM(list.ptr(), i++, core::py::to_python(v).release().ptr());
        batch.add(std::move(v));
      }
      out[k] = list;
    } else if (value.is_object() && !core::is_tuple(value) && !core::is_set(value)) {
      py::dict table;
      for (auto& [tk, tv] : value.items()) {
        table[core::py::shared_str(tk)] = core::py::to_python(tv);
        batch.add(std::move(tv));
      }
      out[k] = table;
    } else {
      out[k] = core::py::to_python(value);
    }
    batch.flush();
    reclaimer.discard(std::move(value));
    if (items >= kLargeSection) reclaimer.release_pages();
  }
  doc = nullptr;
  return out;
}

std::optional<std::vector<std::string>> skip_names(py::handle skip_dirs) {
  if (skip_dirs.is_none()) return std::nullopt;
  return fs_names(skip_dirs, "a skip name");
}

py::object analyze_directory_py(py::object target, py::object skip_dirs, py::object on_progress,
                                py::object pre_edge_transform) {
  const std::string t = core::py::fs_path_arg(target, "target", true);
  const auto skip = skip_names(skip_dirs);
  assemble::Reclaimer reclaimer;
  DriverHooks hooks;
  hooks.reclaimer = &reclaimer;
  if (!on_progress.is_none())
    hooks.on_progress = [&](std::size_t done, std::size_t total) {
      py::gil_scoped_acquire gil;
      on_progress(done, total);
    };
  // A host's transform sees (and keeps) the records as host objects; the
  // document's `files` is then that very list, brought up to date.
  py::object host_records;
  if (!pre_edge_transform.is_none()) {
    // The command line's own transform (not a host subclass of it) runs natively.
    if (pre_edge_transform.get_type().is(py::type::of<CallCompaction>())) {
      const CallCompaction c = pre_edge_transform.cast<CallCompaction>();
      hooks.pre_edge_transform = [c](Json& results) { c(results); };
      hooks.transform_reads_packed = true;
    } else {
      hooks.pre_edge_transform = [&](Json& results) {
        py::gil_scoped_acquire gil;
        {
          const core::py::SharedKeys shared;
          host_records = core::py::to_python(results);
        }
        pre_edge_transform(host_records);
        results = core::py::from_python(host_records);
      };
    }
  }
  Json doc;
  {
    py::gil_scoped_release nogil;
    doc = analyze_directory(t, skip, hooks);
  }
  // The last frees and release go on after the call returns.
  struct Finish {
    assemble::Reclaimer& r;
    ~Finish() { r.finish_in_background(); }
  } finish{reclaimer};
  if (!host_records) return consume_to_python(doc, reclaimer);
  Json files = std::move(doc["files"]);
  doc["files"] = Json::array();
  py::object out = consume_to_python(doc, reclaimer);
  core::py::update_in_place(host_records, files);
  reclaimer.discard(std::move(files));
  out["files"] = host_records;
  return out;
}

// ---- command line ----

// The summary line's counts.
struct CliCounts {
  std::size_t files = 0, edges = 0, unindexed = 0;
};

CliCounts cli_counts(const Json& doc) {
  auto count = [&](const char* key) -> std::size_t {
    auto it = doc.find(key);
    if (it == doc.end()) return 0;
    const Json* items = core::sequence_items(*it);
    return items ? items->size() : it->size();
  };
  return {count("files"), count("edges"), count("unindexed")};
}

// The command line's reclaimer, for the whole process: the driver's
// intermediate values are freed on it while the document is written, and
// nothing waits for it at exit.
assemble::Reclaimer& cli_reclaimer() {
  static auto* reclaimer = new assemble::Reclaimer();  // never torn down
  return *reclaimer;
}

// The last document the command line wrote. Tearing a whole map down costs
// a good part of building it, and the process is about to end, so it is
// kept; a later run in the same process frees it on the reclaimer.
std::shared_ptr<const Json>& kept_document() {
  static auto* kept = new std::shared_ptr<const Json>();  // never torn down
  return *kept;
}

constexpr const char* kHelpT =
    "Dedupe calls by (caller, callee) before edge resolution (collapses e.g. strcmp x5 in a loop down to one "
    "site per edge). Only affects edges' sites lists -- per-scope \"calls\" are already deduped by name.";
constexpr const char* kHelpPrune =
    "Experimental and lossy: keep only the first call in each consecutive same-caller run -- discards distinct "
    "callees too, not just repeats. Can gut the call graph for module-level scripts; separate from -t on "
    "purpose.";
constexpr const char* kHelpPretty =
    "Pretty-print with indent=2 for human reading. Default is compact -- the indentation alone roughly doubles "
    "file size for zero information gain, and every consumer reads this with json.load either way.";

// The entry point as bound (the wrapped driver), to tell whether a host
// replaced the module's analyze_directory.
PyObject* bound_driver = nullptr;

// The command line's arguments, parsed by the host's argparse.
py::object parse_command_line(const py::module_& m) {
  py::module_ argparse = py::module_::import("argparse");
  py::object Path = py::module_::import("pathlib").attr("Path");
  py::object ap = argparse.attr("ArgumentParser")(py::arg("description") = m.attr("__doc__"),
                                                  py::arg("formatter_class") =
                                                      argparse.attr("RawDescriptionHelpFormatter"));
  ap.attr("add_argument")("target", py::arg("type") = Path, py::arg("help") = "File or directory to analyze");
  ap.attr("add_argument")("--out", py::arg("type") = Path, py::arg("default") = py::none(),
                          py::arg("help") = "Write JSON output here (default: stdout)");
  ap.attr("add_argument")("--skip", py::arg("action") = "append", py::arg("default") = py::list(),
                          py::arg("metavar") = "DIR",
                          py::arg("help") =
                              "Extra directory name to exclude (repeatable), on top of the vendor/build defaults");
  ap.attr("add_argument")("-t", py::arg("action") = "store_true", py::arg("help") = kHelpT);
  ap.attr("add_argument")("--prune-caller", py::arg("action") = "store_true", py::arg("help") = kHelpPrune);
  ap.attr("add_argument")("--pretty", py::arg("action") = "store_true", py::arg("help") = kHelpPretty);
  return ap.attr("parse_args")();
}

// The map document, made by the module's analyze_directory.
std::shared_ptr<const Json> cli_document(const py::module_& m, py::handle target, py::handle skip,
                                         CallCompaction transforms) {
  py::object driver = m.attr("analyze_directory");
  if (driver.ptr() != bound_driver) {
    // A host's replacement driver: its document, converted.
    py::object doc = driver(target, py::arg("skip_dirs") = skip,
                            py::arg("pre_edge_transform") = py::cast(transforms));
    return std::make_shared<const Json>(core::py::from_python(doc));
  }
  // The module's own driver: the document goes from the analysis to JSON
  // text without becoming host objects; the analysis runs on a big-stack
  // worker.
  py::cpp_function job(
      [transforms](py::object tgt, py::object names) {
        const std::string t = core::py::fs_path_arg(tgt, "target", true);
        const std::vector<std::string> s = fs_names(names, "a skip name");
        std::shared_ptr<const Json> result;
        {
          py::gil_scoped_release nogil;
          DriverHooks hooks;
          hooks.pre_edge_transform = [transforms](Json& results) { transforms(results); };
          hooks.transform_reads_packed = true;
          hooks.document_holds_packed = true;
          hooks.reclaimer = &cli_reclaimer();
          result = std::make_shared<const Json>(analyze_directory(t, s, hooks));
        }
        return py::capsule(new std::shared_ptr<const Json>(std::move(result)),
                           [](void* p) { delete static_cast<std::shared_ptr<const Json>*>(p); });
      },
      py::name("analyze_directory"));
  py::capsule cap = m.attr("on_deep_call")(job)(target, skip);
  return *static_cast<std::shared_ptr<const Json>*>(cap.get_pointer());
}

// The document onto stdout, or atomically into --out with a summary line;
// either way written as a stream of pieces laid out on the workers. A
// host's document may hold what JSON cannot: its text is made whole before
// any of it reaches stdout.
void write_cli_output(const Json& doc, bool pretty, py::handle out_path, bool host_document) {
  const core::DumpOptions opt = pretty ? core::DumpOptions::indented(2, true) : core::DumpOptions::compact(true);
  const unsigned threads = assemble::analyzer_threads();
  if (out_path.is_none()) {
    py::object stdout_ = py::module_::import("sys").attr("stdout");
    py::object write = stdout_.attr("write");
    if (host_document) {
      std::string text;
      core::py::nogil([&] { text = core::dumps(doc, opt); });
      write(py::str(text));
    } else {
      py::gil_scoped_release nogil;
      assemble::stream_document(doc, opt, threads, [&](std::string_view piece) {
        py::gil_scoped_acquire gil;
        write(py::str(piece.data(), piece.size()));
      });
    }
    write(py::str("\n"));
    stdout_.attr("flush")();
    return;
  }
  const std::string path = core::py::fs_path_arg(out_path, "--out", true);
  {
    py::gil_scoped_release nogil;
    try {
      core::atomic_write_stream(path, [&](const core::WriteSink& sink) {
        assemble::stream_document(doc, opt, threads, sink);
      });
    } catch (const core::OSError& e) {
      // Name the output the user gave, not the temporary file beside it.
      throw core::OSError(e.err, path);
    }
  }
  const CliCounts n = cli_counts(doc);
  py::print(py::str("Wrote structure for {} file(s), {} resolved call edge(s) to {} ({} unindexed)")
                .format(n.files, n.edges, out_path, n.unindexed));
}

void run_main(py::module_ m) {
  py::object args = parse_command_line(m);
  py::object target = args.attr("target");
  if (!target.attr("exists")().cast<bool>()) {
    py::module_ sys = py::module_::import("sys");
    py::object err = sys.attr("stderr");
    err.attr("write")(py::str("error: {} does not exist\n").format(target));
    err.attr("flush")();
    sys.attr("exit")(1);
    return;
  }
  py::set skip;
  for (py::handle n : m.attr("DEFAULT_SKIP_DIRS")) skip.add(n);
  for (py::handle n : args.attr("skip")) skip.add(n);
  CallCompaction transforms{args.attr("t").cast<bool>(), args.attr("prune_caller").cast<bool>()};
  const bool pretty = args.attr("pretty").cast<bool>();
  // The previous run's document goes now, off this thread.
  if (kept_document()) cli_reclaimer().discard(std::move(kept_document()));
  const bool host_document = m.attr("analyze_directory").ptr() != bound_driver;
  kept_document() = cli_document(m, target, skip, transforms);
  write_cli_output(*kept_document(), pretty, args.attr("out"), host_document);
}

}  // namespace

namespace {

auto py_scope_tables_for_file(py::handle r, py::handle real_ids, py::handle owner_by_name) {
  const PyOwnerLookup owners(real_ids, owner_by_name);
  return scope_fragments(r, owners);
}

auto py_other_files_list(py::handle names) {
  std::vector<std::string> list;
  for (py::handle n : names) list.push_back(name_arg(n, "a path"));
  py::list out;
  for (const auto& s : other_files_list(std::move(list))) out.append(str_of(s));
  return out;
}

auto py_find_skipped_dirs(py::handle target, py::handle skip) {
  const std::string t = core::py::fs_path_arg(target, "target", true);
  const std::vector<std::string> names = fs_names(skip, "a skip name");
  std::vector<std::string> found;
  {
    py::gil_scoped_release nogil;
    found = find_skipped_dirs(t, names);
  }
  py::list out;
  for (const auto& p : found) out.append(fs_str(p));
  return out;
}

auto py_dedupe_calls_by_edge(py::handle calls) { return compact(calls, true); }

auto py_dedupe_consecutive_calls_by_caller(py::handle calls) { return compact(calls, false); }

}  // namespace

static void def_assemble(py::module_& m) {
  m.def("_scope_owner_tables", &owner_tables_py, py::arg("results"),
        "(real_ids, owner_by_name): every structure item's id, and bare name -> ids of the non-callable items.");
  m.def(
      "_scope_tables_for_file",
      &py_scope_tables_for_file,
      py::arg("r"), py::arg("real_ids"), py::arg("owner_by_name"),
      "(defs fragment, flow fragment) of one record, keyed by scope id; removes its scope scaffolding.");
  m.def("build_scope_tables", &build_scope_tables_py, py::arg("results"),
        "(defs, flow): the map's scope tables; removes every record's scope scaffolding.");

  m.def(
      "other_files_list",
      &py_other_files_list,
      py::arg("names"),
      "The distinct names sorted; past OTHER_FILES_MAX, the first ones and \"... (+N more)\".");

  m.def(
      "find_skipped_dirs",
      &py_find_skipped_dirs,
      py::arg("target"), py::arg("skip"),
      "The outermost skipped directories below target, sorted, at most SKIPPED_DIRS_MAX.");

  m.def("dedupe_calls_by_edge", &py_dedupe_calls_by_edge, py::arg("calls"),
        "The calls with only the first of each (caller, callee) pair, in order.");
  m.def("dedupe_consecutive_calls_by_caller", &py_dedupe_consecutive_calls_by_caller,
        py::arg("calls"), "The calls with only the first of each run of consecutive same-caller calls, in order.");

  py::class_<CallCompaction>(m, "_Transforms",
                             "The command line's pre-edge transform `_transforms` over its -t and "
                             "--prune-caller switches: called with the records, rewrites their calls in place.")
      .def(py::init([](bool t, bool prune_caller) { return CallCompaction{t, prune_caller}; }), py::arg("t") = false,
           py::arg("prune_caller") = false)
      .def("__call__", [](const CallCompaction& c, py::handle results) { compaction_py(c, results); },
           py::arg("results"))
      .def_readonly("t", &CallCompaction::by_edge)
      .def_readonly("prune_caller", &CallCompaction::prune_caller);

  m.def("build_external_calls", &build_external_calls_py, py::arg("results"),
        "(table, {}): scope id -> the entries of its calls that did not become edges; removes every "
        "record's calls.");
  m.def("build_third_party", &build_third_party_py, py::arg("results"), py::arg("external_calls"),
        "The external library surface: unresolved imports, most-called library roots, local imports not found.");

  py::cpp_function driver(&analyze_directory_py, py::name("analyze_directory"), py::scope(m), py::arg("target"),
                          py::arg("skip_dirs") = py::none(), py::arg("on_progress") = py::none(),
                          py::arg("pre_edge_transform") = py::none(),
                          "The map document (schema 3) of a directory or a single file.");
  py::object wrapped = m.attr("on_deep_call")(driver);
  m.attr("analyze_directory") = wrapped;
  bound_driver = wrapped.ptr();
  Py_INCREF(bound_driver);  // held for the process, like the module itself

  m.def("main", [m]() { core::py::run_command_line([&] { run_main(m); }); }, "The analyzer's command line.");
}

// ----
// Binding of the per-file coupling meta.
//
// Only the keys the meta reads are converted from the caller's record; the
// record itself is never written.


namespace {

constexpr std::initializer_list<const char*> kMetaKeys = {
    "path", "language", "structure", "calls", "mentions", "imports", "_scope_defs", "_static_fns", "_impl_types"};

// A dict record keeps only kMetaKeys; anything else is converted whole so the
// reader rejects it with the usual type error.
Json record_in(py::handle record) {
  if (!PyDict_Check(record.ptr())) return core::py::from_python(record);
  Json out = Json::object();
  for (const char* k : kMetaKeys) {
    PyObject* v = PyDict_GetItemString(record.ptr(), k);
    if (v) out[k] = core::py::from_python(v);
  }
  return out;
}

py::set str_set(const OrderedSet<std::string>& items) {
  py::set out;
  for (const std::string& s : items) out.add(core::py::str_of(s));  // paths may hold lone surrogates
  return out;
}

}  // namespace

py::dict coupling_meta_to_python(const CouplingMeta& meta) {
  py::dict out;
  out["def_names"] = str_set(meta.def_names);
  out["member_names"] = str_set(meta.member_names);
  out["referenced"] = str_set(meta.referenced);
  out["language"] = py::str(meta.language);
  return out;
}

namespace {

auto py_file_coupling_meta(py::handle record) {
  const Json rec = record_in(record);
  CouplingMeta meta;
  {
    py::gil_scoped_release nogil;
    meta = file_coupling_meta(rec);
  }
  return coupling_meta_to_python(meta);
}

}  // namespace

static void def_coupling(py::module_& m) {
  m.def(
      "_file_coupling_meta",
      &py_file_coupling_meta,
      py::arg("record"),
      "One file's coupling meta {def_names, member_names, referenced, language} from its pristine record.");
}

void bind_assemble(py::module_& m) {
  def_assemble(m);
  def_coupling(m);
}

}  // namespace terrain2::bind
