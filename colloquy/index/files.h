// The per-file tables and the unresolved-call rows of the index.
#pragma once
#include <functional>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// `unlisted_calls` from the refined map's external calls.
void build_unlisted_calls(CodeIndex& index);
// The row of an unresolved call: {"supposed", "in", "line", "reason"} and
// its "candidates" when it has them.
Json unlisted_row(const UnlistedCall& call);
// `file_lines`, `file_language`, `files_meta`, `module_id_by_path`, in order.
// children_made, when given, returns once the children table is made: the
// file records' symbol rows read it.
void build_file_tables(CodeIndex& index, const std::function<void()>& children_made = {});

}  // namespace colloquy::index
