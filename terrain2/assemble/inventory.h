// The map's inventories of what it does not analyze: the sorted, capped
// list of unanalyzed files and the report of skipped directories.
#pragma once
#include <string>
#include <vector>
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

// Distinct names in code-point order (UTF-8 byte order); more than
// OTHER_FILES_MAX give the first OTHER_FILES_MAX and "... (+N more)".
std::vector<std::string> other_files_list(std::vector<std::string> names);

// The directories strictly below `target` that a walk leaves out (names of
// `skip` and of the target's ignore file, compared lower-cased), outermost
// only, as "/"-separated paths below the target, sorted; the walk is
// top-down in listing order, never enters a skipped directory or a link, and
// stops at SKIPPED_DIRS_MAX entries. A file or unlistable target gives [].
// Paths and names are file-system bytes.
std::vector<std::string> find_skipped_dirs(const std::string& target, const std::vector<std::string>& skip);

}  // namespace terrain2::assemble
