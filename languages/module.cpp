// languages: the per-language grammar tables as module constants. Pure data:
// every table is built here once, from the plain values of languages/data.h,
// with the shared rows made one Python object.
#include <pybind11/pybind11.h>

#include "core/py/bridge.h"
#include "core/regex.h"
#include "languages/data.h"

namespace py = pybind11;

namespace {

// The host's flags for core::Regex flags.
int host_flags(py::module_& re, int flags) {
  int out = 0;
  if (flags & core::Regex::IGNORECASE) out |= re.attr("IGNORECASE").cast<int>();
  if (flags & core::Regex::MULTILINE) out |= re.attr("MULTILINE").cast<int>();
  if (flags & core::Regex::DOTALL) out |= re.attr("DOTALL").cast<int>();
  if (flags & core::Regex::VERBOSE) out |= re.attr("VERBOSE").cast<int>();
  return out;
}

py::object at(py::module_& m, const languages::Path& path, std::size_t depth) {
  py::object v = m.attr(path.table.c_str());
  for (std::size_t i = 0; i < depth; ++i) v = v[py::str(path.keys[i])];
  return v;
}

}  // namespace

PYBIND11_MODULE(languages, m) {
  core::py::register_errors();
  m.doc() = "Per-language grammar tables of the analyzer: file suffixes, call, mention, import, "
            "base-clause, assignment, flow, comment and synthesis node vocabularies, and the "
            "default skipped directories. Pure data, built once at import.";

  py::module_ re = py::module_::import("re");
  const languages::Source& src = languages::source();
  for (const auto& t : src.tables) {
    if (t.is_pattern())
      m.attr(t.name.c_str()) =
          core::py::compile_pattern(t.value.get<std::string>(), host_flags(re, t.pattern_flags));
    else
      m.attr(t.name.c_str()) = core::py::to_python(t.value);
  }
  // Each shared row becomes the very object it shares (the plain values hold
  // copies); replacing a dict value keeps its key's place.
  for (const auto& s : src.shared) {
    py::object container = at(m, s.row, s.row.keys.size() - 1);
    container[py::str(s.row.keys.back())] = at(m, s.same_as, s.same_as.keys.size());
  }
}
