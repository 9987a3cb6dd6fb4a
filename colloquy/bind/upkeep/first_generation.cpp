// The first-generation reindex's map: the analyzer's seven passes through
// the core's rebuild over the walk's records converted once.
#include <string>
#include <vector>

#include "colloquy/bind/upkeep/upkeep.h"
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

}  // namespace

// The map core of the walk's records; the records stay the cache's own (the
// passes change a copy).
py::object ModuleHost::rebuild(const py::object& records, const std::string& resolved) {
  core::Json files;
  {
    const cp::GcPause pause;
    files = cp::from_python(records, true);
  }
  HostPasses host(m_.attr("terrain2"));
  ta::MapCore map_core = cp::nogil([&] { return up::rebuild_map_core(std::move(files), resolved, host); });
  HostMapWriter writer(host);
  const cp::GcPause pause;
  const cp::SharedKeys keys;
  ta::write_map_core(writer, std::move(map_core));
  return writer.doc();
}

}  // namespace colloquy::bind::upkeep
