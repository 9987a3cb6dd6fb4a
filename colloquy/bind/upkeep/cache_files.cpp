// The map upkeep's two cache files in the project's state directory: the
// incremental cache (the packed parse cache) with its checkpoint, and the
// orientation cache. Each is sealed by `cipher`, looked up on the module at
// each use and run in C++ while it is cipher's own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cipher/cipher.h"
#include "colloquy/bind/upkeep/upkeep.h"
#include "colloquy/upkeep/cache_files.h"
#include "colloquy/upkeep/later_write.h"
#include "core/files.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/host_tree.h"
#include "core/py/own.h"

namespace colloquy::bind::upkeep {

namespace cp = core::py;

py::object ModuleHost::state_file(py::handle root, std::string_view name) {
  py::object dir = m_.attr("memory").attr("project_dir")(root);
  PyObject* path = PyNumber_TrueDivide(dir.ptr(), cp::str_of(name).ptr());
  if (!path) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(path);
}

namespace {

// cipher's first half of `encrypt` while the function found is its own.
cipher::EncryptTextEntry own_text_entry(const py::object& encrypt) {
  if (!cp::is_own_function(encrypt, "cipher", "encrypt")) return nullptr;
  return reinterpret_cast<cipher::EncryptTextEntry>(core::own::entry("cipher", cipher::kEncryptTextEntry));
}

}  // namespace

namespace {

// The file's bytes read straight into the bytes object the decrypt is given,
// once any write still under way is done.
py::bytes read_file_bytes(const std::string& path) {
  core::WholeFileRead file = cp::nogil([&] {
    up::wait_for_later_write();
    return core::WholeFileRead(path);
  });
  const std::size_t room = file.size();
  auto data = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room)));
  if (!data) throw py::error_already_set();
  // No other thread sees the object yet.
  char* at = PyBytes_AS_STRING(data.ptr());
  const std::size_t got = cp::nogil([&] { return file.read_into(at, room); });
  if (got < room) {
    PyObject* cut = data.release().ptr();
    if (_PyBytes_Resize(&cut, static_cast<Py_ssize_t>(got)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(cut);
  }
  const std::string more = cp::nogil([&] { return file.rest(); });
  if (more.empty()) return data;
  std::string whole(at, room);
  whole += more;
  return py::bytes(whole);
}

}  // namespace

py::object ModuleHost::read_sealed(const std::function<py::object()>& path_of) {
  py::object decoded;
  cp::unless_os_error(
      [&] {
        const std::string path = cp::fs_path_arg(path_of(), "a cache path");
        py::bytes data = read_file_bytes(path);
        // A cache file decodes into a great many objects none of which is garbage.
        py::object decrypt = m_.attr("cipher").attr("decrypt");
        decoded = made_aged([&] { return cp::call_own(decrypt, "cipher", "decrypt", data); });
      },
      PyExc_ValueError);
  return decoded;
}

void ModuleHost::write_sealed(py::handle path_obj, py::handle value, bool moved) {
  const std::string path = cp::fs_path_arg(path_obj, "a cache path");
  py::object encrypt = m_.attr("cipher").attr("encrypt");
  cp::nogil(up::wait_for_later_write);
  if (moved && up::writes_may_finish_later()) {
    if (const cipher::EncryptTextEntry text_entry = own_text_entry(encrypt)) {
      std::optional<cipher::PendingSeal> pending;
      if (!text_entry(value.ptr(), &pending)) throw py::error_already_set();
      auto seal = std::make_shared<const cipher::PendingSeal>(std::move(*pending));
      up::write_later([path, seal] { up::write_then_move(path, seal->sealed()); });
      return;
    }
  }
  py::object data = cp::call_own(encrypt, "cipher", "encrypt", value);
  const std::string bytes = cp::bytes_arg(data, "the encrypted cache");
  cp::nogil([&] { moved ? up::write_then_move(path, bytes) : up::write_whole(path, bytes); });
}

namespace {

using Tree = cp::HostTree;

py::object incremental_cache_path(py::handle root) { return ModuleHost().state_file(root, up::INCREMENTAL_CACHE_NAME); }
py::object orientation_cache_path(py::handle root) { return ModuleHost().state_file(root, up::ORIENTATION_CACHE_NAME); }

}  // namespace

void define_cache_files(py::module_& m) {
  // A checkpoint still being written is finished before the process ends.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { cp::nogil(up::wait_for_later_write); }));
  using V = py::object;
  m.attr("INCREMENTAL_CACHE_NAME") = cp::str_of(up::INCREMENTAL_CACHE_NAME);
  m.attr("INCREMENTAL_CACHE_SAVE_INTERVAL_S") = up::INCREMENTAL_CACHE_SAVE_INTERVAL_S;
  m.def("_incremental_cache_path", &incremental_cache_path, py::arg("root"),
        "The incremental cache file in the project's state directory.");
  m.def("save_incremental_cache", &hosted<up::save_incremental_cache<Tree, ModuleHost>, V>, py::arg("session"),
        "Writes the session's parse cache, encrypted, over the project's cache file; a file-system error is quiet.");
  m.def("load_incremental_cache", &hosted<up::load_incremental_cache<Tree, ModuleHost>, V>, py::arg("root"),
        "The parse cache stored for root, or None when the file is absent, foreign, damaged or outdated.");
  m.def("_maybe_save_incremental_cache", &hosted<up::maybe_save_incremental_cache<Tree, ModuleHost>, V>,
        py::arg("session"),
        "Saves an edit session's parse cache at most once per INCREMENTAL_CACHE_SAVE_INTERVAL_S seconds.");
  // The chat turn tells these from a host's replacements; each is kept for
  // the life of the process, so no other object takes its address.
  for (const char* name : {"save_incremental_cache", "_maybe_save_incremental_cache"})
    core::own::note("colloquy", name, py::object(m.attr(name)).release().ptr());

  m.attr("ORIENTATION_CACHE_NAME") = cp::str_of(up::ORIENTATION_CACHE_NAME);
  m.def("_orientation_cache_path", &orientation_cache_path, py::arg("root"),
        "The orientation cache file in the project's state directory.");
  m.def("_load_orientation_cache", &hosted<up::load_orientation_cache<Tree, ModuleHost>, V, V, V>, py::arg("root"),
        py::arg("model"), py::arg("sig"),
        "The cached orientation answer when signature, model and kickoff text all match, else None.");
  m.def("_save_orientation_cache", &hosted<up::save_orientation_cache<Tree, ModuleHost>, V, V, V, V, V>,
        py::arg("root"), py::arg("model"), py::arg("sig"), py::arg("answer"), py::arg("selection"),
        "Stores the orientation answer for root, encrypted; a file-system error is quiet.");
}

}  // namespace colloquy::bind::upkeep
