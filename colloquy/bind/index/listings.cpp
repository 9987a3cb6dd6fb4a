// The code index's listings (external and unresolved calls, dependencies,
// unlisted files) and source reads.
#include "colloquy/bind/index/code_index.h"

#include <optional>
#include <string>

#include "colloquy/index/dependencies.h"
#include "colloquy/index/listings.h"
#include "colloquy/index/scopes.h"
#include "colloquy/index/source.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::index {

namespace {

// A listing of a name, or of the whole repository without one.
template <ix::ValueQuery Q, class Listing>
auto listing(Listing list) {
  return [list](PyCodeIndex& self, const std::optional<std::string>& name) -> py::object {
    if (name)
      if (auto refused = value_refusal(self, *name, Q)) return *refused;
    return cp::to_python(released(list)(self, name, aliasing_on()));
  };
}

py::object list_dependencies(PyCodeIndex& self, const std::optional<std::string>& name) {
  const bool on = aliasing_on();
  if (!name || name->empty()) {
    const bool other_files = cp::truthy(member(self, "other_files"));
    return ix::whole_dependencies<cp::HostTree>(member(self, "third_party"), other_files, on);
  }
  if (auto refused = value_refusal(self, *name, ix::ValueQuery::dependencies)) return *refused;
  ix::DependencyTarget t = cp::nogil([&] { return ix::dependency_target(*self.core, *name); });
  if (!t.answer.is_null()) return cp::to_python(t.answer);
  const auto surface_of = [](const py::object& records, const py::object& calls) {
    return py::module_::import("colloquy").attr("terrain2").attr("build_third_party")(records, calls);
  };
  py::object files = cp::lookup(member(self, "raw"), py::str("files"));
  return ix::target_dependencies<cp::HostTree>(t, files, member(self, "external_calls"), on, surface_of);
}

// The layer's answer with the index's own lists in their places.
py::object list_unlisted_files(PyCodeIndex& self) {
  py::object other = member(self, "other_files"), skipped = member(self, "skipped_dirs");
  const bool unlisted = cp::truthy(other), excluded = cp::truthy(skipped);
  const core::Json unindexed = unlisted ? cp::from_python(member(self, "unindexed")) : core::Json();
  py::object out = cp::to_python(ix::unlisted_answer(unlisted, excluded, unindexed, aliasing_on()));
  if (unlisted) out["unlisted_files"] = other;
  if (excluded) out["excluded_dirs"] = skipped;
  return out;
}

}  // namespace

void define_listings(CodeIndexClass& cls) {
  using ix::Line;
  def_typed<cp::name_arg>(cls, "_scope_ids_for", released(ix::scope_ids_for),
                          "The scope ids a file or symbol query covers.", py::arg("sid"));
  def_typed<opt_index_name>(cls, "list_external_calls",
                            listing<ix::ValueQuery::external_calls>(ix::list_external_calls),
                            "The call sites of a scope, file or the whole repository that are not call edges.",
                            py::arg("name_or_id") = py::none());
  def_typed<opt_index_name>(cls, "list_dependencies", list_dependencies,
                            "The external library surface of the project or of one target.",
                            py::arg("name_or_id") = py::none());
  def_typed<>(cls, "list_unlisted_files", list_unlisted_files, "What is in the project but not in the code map.");
  def_typed<opt_index_name>(cls, "list_unresolved_calls",
                            listing<ix::ValueQuery::unresolved_calls>(ix::list_unresolved_calls),
                            "The calls the analyzer could not settle, per file or for one file or scope.",
                            py::arg("name_or_id") = py::none());
  def_typed<index_name, cp::opt_int_arg, cp::opt_int_arg, cp::opt_int_arg>(
      cls, "read_source",
      [](PyCodeIndex& s, const std::string& name, Line start, Line end, Line cap) {
        const std::optional<std::string> root = root_text(s);
        return cp::nogil([&] { return ix::read_source(*s.core, root, name, start, end, cap); });
      },
      "The source text of a symbol or file, sliced from the file on disk.", py::arg("name_or_id"),
      py::arg("start_line") = py::none(), py::arg("end_line") = py::none(), py::kw_only(),
      py::arg("max_chars") = py::none());
  def_typed<opt_index_name, cp::opt_int_arg, cp::opt_int_arg>(
      cls, "_read_raw_file",
      [](PyCodeIndex& s, const std::optional<std::string>& name, Line start, Line end) {
        const std::optional<std::string> root = root_text(s);
        if (!name) return core::Json();
        return cp::nogil([&] { return ix::read_raw_file(root, *name, start, end); });
      },
      "A file the map does not cover, read directly inside the project tree; None when it cannot be.",
      py::arg("name_or_path"), py::arg("start_line"), py::arg("end_line"));
}

}  // namespace colloquy::bind::index
