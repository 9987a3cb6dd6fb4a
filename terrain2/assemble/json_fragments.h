// The map's merge over fragments held as C++ values: a state kept in C++
// (rather than in a host's form) reads each file's shape from its fragment
// and post record here, and makes the map's sections from the merged
// places.
#pragma once
#include <vector>

#include "core/json.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/incremental.h"
#include "terrain2/assemble/kept_map.h"
#include "terrain2/assemble/merge.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

// The shape of a fragment and its file's post record.
FragmentShape fragment_shape(const FileFragment& fragment, const core::Json& post);

// The sections files, edges, references, external_calls, defs, flow and
// third_party of the merged places into `out`; fragments[i] and posts[i]
// are walk file i's.
void json_sections(const KeptMap& merged, const std::vector<const FileFragment*>& fragments,
                   const std::vector<const core::Json*>& posts, MapCore& out);

}  // namespace terrain2::assemble::incremental
