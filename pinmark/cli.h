// The anchor index's command line below its argument parsing: build the
// document for a directory or one file and write it as JSON.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/json.h"

namespace pinmark::cli {

// The document for `path`: a directory run without a cache when it names a
// directory (a link to one counts), else the single-file document, routed by
// the file's suffix alone. The keys of links left out go to `outside`.
core::Json build_document(const std::string& path, std::vector<std::string>* outside = nullptr);

// The document's JSON text: one line with ", " and ": ", or indented by 2;
// non-ASCII characters kept, no final line break.
std::string document_text(const core::Json& doc, bool pretty);

struct Counts {
  std::size_t files, anchors;
  std::vector<std::string> outside;  // keys of the links left out
};

// Builds the document for `path` and writes it to `out`, whole or not at all.
Counts run(const std::string& path, const std::string& out, bool pretty);

}  // namespace pinmark::cli
