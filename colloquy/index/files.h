// The per-file tables and the unresolved-call rows of the index.
#pragma once
#include "colloquy/index/code_index.h"

namespace colloquy::index {

// `unlisted_calls` from the refined map's external calls.
void build_unlisted_calls(CodeIndex& index);
// The row of an unresolved call: {"supposed", "in", "line", "reason"} and
// its "candidates" when it has them.
Json unlisted_row(const UnlistedCall& call);
// `file_lines`, `file_language`, `files_meta`, in order; the file records'
// symbol rows read the children table.
void build_file_tables(CodeIndex& index);
// `files_meta` as one list of its records.
Json files_meta_value(const CodeIndex& index);
// `module_id_by_path`, from the node table alone.
void build_module_ids(CodeIndex& index);

}  // namespace colloquy::index
