// A project's per-file records held compact between the scan and the
// document: the cascade's and the join's view over one owned block of text
// per file, and the rest of each record already written in the document's
// layout. A directory run of the command line keeps only this, not the
// records, and writes the document as a stream.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "pinmark/anchors.h"
#include "pinmark/emit.h"
#include "pinmark/view.h"

namespace pinmark {

struct PackedFile {
  std::unique_ptr<char[]> text;  // what `view` and the views below point into
  FileView view;                 // the join's reading of the record
  std::vector<std::string_view> rule_context;  // per rule: its at_context when it is a str
  std::vector<std::string_view> ref_api;       // per lookup: its api when it is a str
  std::string source;
  // The rest of the record written alone, deflated until the document is
  // written (the text is several times the size of the source): the
  // elements, each without its closing brace, back to back, then the rules
  // list and the lookups list.
  std::string written;
  std::uint32_t written_size = 0;
  std::vector<std::uint32_t> element_ends;
  std::uint32_t rules_end = 0;
};

// Packs a record that analyze_file made for `key` (which becomes its path).
PackedFile pack_record(std::string_view key, const core::Json& record, bool pretty);

// The packed files in the document's order, viewed as one project.
struct PackedProject {
  ProjectView view;
  std::vector<PackedFile> files;  // their views moved into `view`
};
void add_file(PackedProject& project, PackedFile file);

// Writes {schema, root, files, anchors} for the project: the cascade's
// winners go into the elements and the cards are built from the plan.
void write_document(JsonOut& out, std::string_view root, const PackedProject& project, const IndexPlan& plan);

// A record held for the host until the binding reads it into host objects:
// its values in one compact tape, a few bytes per value. Each value starts
// with its tag; numbers and lengths follow as varints (ints zigzagged), text
// inline, a float as its 8 bytes; a key of TAPE_KEYS is its tag and its
// index, any other key a Str.
enum class TapeTag : unsigned char { Null, True, False, Int, Uint, Float, Str, Key, List, Dict, Tuple };

// The keys of the records and of the effective winners, named by one byte.
inline constexpr std::array<std::string_view, 31> TAPE_KEYS = {
    "path",     "source",       "elements",  "rules",       "js_refs",    "n",      "tag",   "id",
    "classes",  "attrs",        "inline_style", "parent",   "start_line", "end_line", "effective", "selector",
    "targets",  "kind",         "name",      "combinator",  "declarations", "specificity", "at_context", "api",
    "op",       "line",         "class",     "uid",         "value",      "style",  "type"};

// The tape of a JSON value (null, bool, number, str, list, dict, tuple); a
// set or a big int raises TypeError.
std::string host_tape(const core::Json& value);

}  // namespace pinmark
