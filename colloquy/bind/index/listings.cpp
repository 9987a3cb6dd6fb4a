// The code index's listings (external and unresolved calls, dependencies,
// unlisted files) and source reads.
#include "colloquy/bind/index/code_index.h"

#include <optional>
#include <string>

#include "colloquy/index/listings.h"
#include "colloquy/index/scopes.h"

namespace colloquy::bind::index {

// Binds the listing and source-read methods. The converters in def_typed's template list stand in
// the order of the Python arguments, so a new argument needs its converter at the same position.
void define_listings(CodeIndexClass& cls) {
  def_typed<cp::name_arg>(cls, "_scope_ids_for", released(ix::scope_ids_for),
                          "The scope ids a file or symbol query covers.", py::arg("sid"));
  // None passes through opt_index_name as nullopt, which is how the whole repository is asked for.
  def_typed<opt_index_name>(cls, "list_external_calls",
                            listing<ix::ValueQuery::external_calls, ix::list_external_calls>(),
                            "The call sites of a scope, file or the whole repository that are not call edges.",
                            py::arg("name_or_id") = py::none());
  def_typed<opt_index_name>(cls, "list_dependencies", on_host(ix::list_dependencies<Tree, IndexCalls>),
                            "The external library surface of the project or of one target.",
                            py::arg("name_or_id") = py::none());
  def_typed<>(cls, "list_unlisted_files", on_host(ix::list_unlisted_files<Tree, IndexCalls>),
              "What is in the project but not in the code map.");
  def_typed<opt_index_name>(cls, "list_unresolved_calls",
                            listing<ix::ValueQuery::unresolved_calls, ix::list_unresolved_calls>(),
                            "The calls the analyzer could not settle, per file or for one file or scope.",
                            py::arg("name_or_id") = py::none());
  // Four converters serve name_or_id, start_line, end_line and max_chars; py::kw_only() takes
  // none, being a separator. It makes max_chars keyword-only, while the two line bounds may still
  // be given by position.
  def_typed<index_name, cp::opt_int_arg, cp::opt_int_arg, cp::opt_int_arg>(
      cls, "read_source", on_host(ix::source_text<Tree, IndexCalls>),
      "The source text of a symbol or file, sliced from the file on disk.", py::arg("name_or_id"),
      py::arg("start_line") = py::none(), py::arg("end_line") = py::none(), py::kw_only(),
      py::arg("max_chars") = py::none());
  // Unlike read_source, the line bounds have no defaults here: a caller has to pass both, and may
  // pass None for either.
  def_typed<opt_index_name, cp::opt_int_arg, cp::opt_int_arg>(
      cls, "_read_raw_file", on_host(ix::raw_file_text<Tree, IndexCalls>),
      "A file the map does not cover, read directly inside the project tree; None when it cannot be.",
      py::arg("name_or_path"), py::arg("start_line"), py::arg("end_line"));
}

}  // namespace colloquy::bind::index
