// The map upkeep's two cache files in the project's state directory: the
// incremental cache (the packed parse cache) with its checkpoint, and the
// orientation cache. Each is sealed by `cipher`, looked up on the module at
// each use and run in C++ while it is cipher's own.
#include <string>
#include <string_view>

#include "colloquy/bind/upkeep/upkeep.h"
#include "colloquy/upkeep/cache_files.h"
#include "core/files.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/gc.h"
#include "core/py/host_tree.h"
#include "core/py/os_quiet.h"
#include "core/py/own.h"

namespace colloquy::bind::upkeep {

namespace {

namespace cp = core::py;

// memory.project_dir(root) / name: where a cache file of the project lies.
py::object state_file(py::handle root, std::string_view name) {
  py::object dir = agent_module().attr("memory").attr("project_dir")(root);
  PyObject* path = PyNumber_TrueDivide(dir.ptr(), cp::str_of(name).ptr());
  if (!path) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(path);
}

// The decrypted content of the cache file named by path_of(); a null handle
// when the file is absent, unreadable, foreign or damaged.
template <class P>
py::object read_cache_file(P&& path_of) {
  py::object decoded;
  cp::unless_os_error(
      [&] {
        const std::string path = cp::fs_path_arg(path_of(), "a cache path");
        const std::string data = cp::nogil([&] { return core::read_bytes(path); });
        // A cache file decodes into a great many objects none of which is garbage.
        cp::GcPause pause;
        py::object decrypt = agent_module().attr("cipher").attr("decrypt");
        decoded = cp::call_own(decrypt, "cipher", "decrypt", py::bytes(data));
      },
      PyExc_ValueError);
  return decoded;
}

// Encrypts a value for a cache file, then writes it through `write`.
template <class W>
void write_cache_file(py::handle path_obj, py::handle value, W&& write) {
  const std::string path = cp::fs_path_arg(path_obj, "a cache path");
  py::object encrypt = agent_module().attr("cipher").attr("encrypt");
  py::object data = cp::call_own(encrypt, "cipher", "encrypt", value);
  const std::string bytes = cp::bytes_arg(data, "the encrypted cache");
  cp::nogil([&] { write(path, bytes); });
}

// --- [incremental cache file and checkpoint] --------------------------------

py::object incremental_cache_path(py::handle root) { return state_file(root, up::INCREMENTAL_CACHE_NAME); }

void save_incremental_cache(py::handle session) {
  py::object cache = py::getattr(session, "_parse_cache", py::none());
  py::object index = py::getattr(session, "index", py::none());
  py::object root = index.is_none() ? py::none() : py::getattr(index, "source_root", py::none());
  if (cache.is_none() || root.is_none()) return;
  py::module_ m = agent_module();
  cp::unless_os_error([&] {
    py::object packed = m.attr("_pack_incremental_cache")(cache);
    py::str root_text(root);
    m.attr("memory").attr("ensure_orvane_dir")(root_text);
    py::object path = m.attr("_incremental_cache_path")(root_text);
    write_cache_file(path, packed,
                     [](const std::string& p, const std::string& bytes) { up::write_then_move(p, bytes); });
  });
}

py::object load_incremental_cache(py::handle root) {
  py::module_ m = agent_module();
  py::object decoded = read_cache_file([&] { return m.attr("_incremental_cache_path")(root); });
  if (!decoded) return py::none();
  cp::GcPause pause;
  return m.attr("_unpack_incremental_cache")(decoded);
}

void maybe_save_incremental_cache(py::handle session) {
  if (!cp::truthy(py::getattr(session, "edit_config", py::none()))) return;
  py::object now = py::module_::import("time").attr("time")();
  py::object last = py::getattr(session, "_last_cache_save", py::int_(0));
  if (!up::checkpoint_due(py::float_(now).cast<double>(), py::float_(last).cast<double>())) return;
  py::setattr(session, "_last_cache_save", now);
  agent_module().attr("save_incremental_cache")(session);
}

// --- [orientation cache] -----------------------------------------------------

py::object orientation_cache_path(py::handle root) { return state_file(root, up::ORIENTATION_CACHE_NAME); }

py::object load_orientation_cache(py::handle root, py::handle model, py::handle sig) {
  py::module_ m = agent_module();
  py::object record = read_cache_file([&] { return m.attr("_orientation_cache_path")(root); });
  if (!record) return py::none();
  py::object answer = up::orientation_answer<cp::HostTree>(record, py::reinterpret_borrow<py::object>(sig),
                                                           py::reinterpret_borrow<py::object>(model),
                                                           [&]() -> py::object { return m.attr("CHAT_KICKOFF"); });
  return answer ? answer : py::none();
}

void save_orientation_cache(py::object root, py::object model, py::object sig, py::object answer,
                            py::object selection) {
  py::module_ m = agent_module();
  cp::unless_os_error([&] {
    py::object path = m.attr("_orientation_cache_path")(root);
    m.attr("memory").attr("ensure_orvane_dir")(root);
    py::object record = up::orientation_record<cp::HostTree>(sig, model, answer, selection, m.attr("CHAT_KICKOFF"));
    write_cache_file(path, record, [](const std::string& p, const std::string& bytes) { up::write_whole(p, bytes); });
  });
}
}  // namespace

void define_cache_files(py::module_& m) {
  m.attr("INCREMENTAL_CACHE_NAME") = cp::str_of(up::INCREMENTAL_CACHE_NAME);
  m.attr("INCREMENTAL_CACHE_SAVE_INTERVAL_S") = up::INCREMENTAL_CACHE_SAVE_INTERVAL_S;
  m.def("_incremental_cache_path", &incremental_cache_path, py::arg("root"),
        "The incremental cache file in the project's state directory.");
  m.def("save_incremental_cache", &save_incremental_cache, py::arg("session"),
        "Writes the session's parse cache, encrypted, over the project's cache file; a file-system error is quiet.");
  m.def("load_incremental_cache", &load_incremental_cache, py::arg("root"),
        "The parse cache stored for root, or None when the file is absent, foreign, damaged or outdated.");
  m.def("_maybe_save_incremental_cache", &maybe_save_incremental_cache, py::arg("session"),
        "Saves an edit session's parse cache at most once per INCREMENTAL_CACHE_SAVE_INTERVAL_S seconds.");

  m.attr("ORIENTATION_CACHE_NAME") = cp::str_of(up::ORIENTATION_CACHE_NAME);
  m.def("_orientation_cache_path", &orientation_cache_path, py::arg("root"),
        "The orientation cache file in the project's state directory.");
  m.def("_load_orientation_cache", &load_orientation_cache, py::arg("root"), py::arg("model"), py::arg("sig"),
        "The cached orientation answer when signature, model and kickoff text all match, else None.");
  m.def("_save_orientation_cache", &save_orientation_cache, py::arg("root"), py::arg("model"), py::arg("sig"),
        py::arg("answer"), py::arg("selection"),
        "Stores the orientation answer for root, encrypted; a file-system error is quiet.");
}

}  // namespace colloquy::bind::upkeep
