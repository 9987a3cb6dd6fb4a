// Shims of the per-write syntax check.
#include "core/py/args.h"
#include "editor/bind/bindings.h"
#include "editor/language.h"

namespace editor::bind {

py::object native_language(const py::object& ext) {
  const std::optional<std::string> lang = editor::native_language(core::py::str_arg(ext, "ext"));
  if (!lang) return py::none();
  return py::str(*lang);
}

}  // namespace editor::bind
