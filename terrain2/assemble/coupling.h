// The coupling meta of one file: the names it contributes to name-keyed
// resolution, the members it declares, the identifier tokens its own
// resolution could consume, and its language. Read from the file's pristine
// record alone, so it can be cached per file between incremental steps.
#pragma once
#include <string>

#include "core/json.h"
#include "terrain2/resolve/ordered.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble {

struct CouplingMeta {
  core::OrderedSet<std::string> def_names;     // "fn:" / "cls:" / "mod:" + bare name
  core::OrderedSet<std::string> member_names;  // parent id + "|" + bare name
  core::OrderedSet<std::string> referenced;    // identifier tokens and constructor type names
  std::string language;
};

// Reads `record` only. A record that is not a file-pass record (no "path";
// structure items without "language" or an item key) raises KeyError.
CouplingMeta file_coupling_meta(const core::Json& record);

}  // namespace terrain2::assemble
