// The first-generation reindex: the walk over the parse cache, then the
// analyzer's seven passes through the core's rebuild over the records
// converted once, and the map's inventory keys.
#include <string>
#include <vector>

#include "colloquy/bind/upkeep/cache_pass.h"
#include "colloquy/upkeep/rebuild.h"
#include "core/py/args.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/own.h"

namespace colloquy::bind::upkeep {

namespace {

namespace cp = core::py;
namespace ta = terrain2::assemble;
using up::Pass;
using up::Section;

// The analyzer's passes as the module holds them: each looked up when its
// turn comes. A replaced one is called on host values: the sections it
// reads are converted when the rebuild holds them, and what it makes is
// held here. Called without the GIL; each call takes it.
class HostPasses final : public up::PassHost {
 public:
  explicit HostPasses(py::object analyzer) : analyzer_(std::move(analyzer)) {}

  bool own(Pass pass) override {
    py::gil_scoped_acquire gil;
    const std::string name(up::pass_name(pass));
    found_ = analyzer_.attr(name.c_str());
    return cp::is_own_function(found_, "terrain2", name);
  }

  void hold(Section section, core::Json value) override {
    py::gil_scoped_acquire gil;
    cp::GcPause pause;
    const cp::SharedKeys keys;
    held(section) = cp::to_python(value);
  }

  core::Json release(Section section) override {
    py::gil_scoped_acquire gil;
    py::object value = std::exchange(held(section), py::object());
    return cp::from_python(value, true);
  }

  core::Json copy(Section section) override {
    py::gil_scoped_acquire gil;
    return cp::from_python(held(section), true);
  }

  void run(Pass pass) override {
    py::gil_scoped_acquire gil;
    up::run_replaced<cp::HostTree>(pass, held_, [&](const std::vector<py::object>& args) {
      py::tuple items(args.size());
      for (std::size_t i = 0; i < args.size(); ++i) items[i] = args[i];
      return py::object(found_(*items));
    });
  }

  py::object& held(Section section) { return held_[static_cast<std::size_t>(section)]; }

 private:
  py::object analyzer_, found_;
  up::HeldSections<cp::HostTree> held_;
};

// The document as host values: each section the core made converted once,
// a section the host holds put as it is.
class HostMapWriter final : public ta::MapWriter {
 public:
  explicit HostMapWriter(HostPasses& host) : host_(host) {}
  void put(const char* key, core::Json value) override { doc_[key] = cp::to_python(value); }
  void put_held(const char* key) override {
    if (const auto section = up::section_named(key)) doc_[key] = host_.held(*section);
  }
  py::dict& doc() { return doc_; }

 private:
  HostPasses& host_;
  py::dict doc_;
};

// The map core of the walk's records; the records stay the cache's own (the
// passes change a copy).
py::dict rebuild_map(py::module_& m, const py::list& records, const std::string& root) {
  core::Json files;
  {
    const cp::GcPause pause;
    files = cp::from_python(records, true);
  }
  HostPasses host(m.attr("terrain2"));
  ta::MapCore map_core = cp::nogil([&] { return up::rebuild_map_core(std::move(files), root, host); });
  HostMapWriter writer(host);
  const cp::GcPause pause;
  const cp::SharedKeys keys;
  ta::write_map_core(writer, std::move(map_core));
  return writer.doc();
}

// The map the session's index was built from, or a null handle.
py::object prior_map(py::handle session) {
  py::object index = session.is_none() ? py::none() : py::getattr(session, "index", py::none());
  py::object raw = index.is_none() ? py::none() : py::getattr(index, "raw", py::none());
  return cp::truthy(raw) ? raw : py::object();
}

py::list fs_list(const std::vector<std::string>& names) {
  py::list out;
  for (const std::string& n : names) cp::append(out, cp::fs_str(n));
  return out;
}

py::object incremental_analyze_v1(py::handle session, py::handle root) {
  py::module_ m = agent_module();
  py::object cache = session_cache(session);
  const CacheTables tables = tables_of(cache);
  const std::string resolved = up::resolve_root(cp::fs_path_arg(root, "root"));
  CachePass pass(m, resolved, tables);
  {
    const cp::GcPause pause;
    const cp::SharedKeys keys;
    up::walk_pass(resolved, pass);
  }
  py::dict doc = rebuild_map(m, pass.records(), resolved);
  add_inventory(m, doc, session, resolved, pass.other(), pass.rows());
  return doc;
}

}  // namespace

void add_inventory(py::module_& m, py::dict& doc, py::handle session, const std::string& root,
                   const std::vector<std::string>& other, const py::list& rows) {
  struct Helpers {
    py::module_& m;
    py::object t2;
    const std::string& root;
    py::object other_files_list(const std::vector<std::string>& names) {
      return t2.attr("other_files_list")(fs_list(names));
    }
    std::size_t other_files_max() {
      return static_cast<std::size_t>(cp::int_arg(t2.attr("OTHER_FILES_MAX"), "OTHER_FILES_MAX"));
    }
    py::object skipped_dirs() { return t2.attr("find_skipped_dirs")(cp::fs_str(root), m.attr("_LIVE_SCAN_SKIP_DIRS")); }
  } helpers{m, m.attr("terrain2"), root};
  py::object map = doc;
  up::add_inventory<cp::HostTree>(map, prior_map(session), other, rows, helpers);
}

void define_first_generation(py::module_& m) {
  m.def("_incremental_analyze_v1", &incremental_analyze_v1, py::arg("session"), py::arg("root"),
        "The map of root, analyzing only the files whose stat changed since the session's parse cache.");
}

}  // namespace colloquy::bind::upkeep
