// Name resolution: the text the model holds for a symbol to the node ids it
// names, and the single-symbol resolver every query starts from.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

// What resolution scans, made once per index (CodeIndex::resolve_tables),
// all in table order.
struct ResolveTables {
  // Each node whose label is a text: the label lower-cased, all of them end
  // to end in `labels` (the k-th ends at label_ends[k]), and the node's
  // position.
  std::string labels;
  std::vector<std::size_t> label_ends;
  std::vector<std::size_t> label_nodes;
  // Each id's normal form (backslashes made "/", lower-cased), then that of
  // the id without its unique-id tags when stripping changes it: the i-th
  // id's forms end at form_ends[2i + 1] and form_ends[2i + 2].
  std::string forms;
  std::vector<std::size_t> form_ends;
  std::vector<bool> tagged;  // per id: whether stripping changed it
  // Per id: where the qualified part (after the first "::") of its
  // tag-free form starts in that form, 0 without a "::".
  std::vector<std::size_t> qualified_at;
  // Per id: the last bytes of its two forms ('\0' for an empty one), read
  // before the forms themselves, as a match ends with the needle.
  std::vector<char> last_bytes;

  std::string_view full(std::size_t i) const { return span(form_ends[i * 2], form_ends[i * 2 + 1]); }
  std::string_view stripped(std::size_t i) const {
    return tagged[i] ? span(form_ends[i * 2 + 1], form_ends[i * 2 + 2]) : full(i);
  }
  std::string_view qualified(std::size_t i) const { return stripped(i).substr(qualified_at[i]); }
  char full_last(std::size_t i) const { return last_bytes[i * 2]; }
  char stripped_last(std::size_t i) const { return last_bytes[i * 2 + 1]; }

 private:
  std::string_view span(std::size_t from, std::size_t to) const {
    return std::string_view(forms).substr(from, to - from);
  }
};

// The node ids the text names, in resolution order; empty when none. The
// first of these steps that finds anything wins: exact id, short id (with
// "::"), exact label, dotted name and dotted module path (with "."), label
// substring, file path, line locator.
std::vector<std::string> resolve(const CodeIndex& index, const std::string& name_or_id);

// null when nothing matches, the BriefRow of a single match, otherwise
// {"ambiguous": the BriefRows of the first 20 matches}.
Json resolve_one(const CodeIndex& index, const std::string& name_or_id);

// The innermost symbol at a "path:line" locator, the file's module id when
// no symbol holds the line, or nothing when the text is no locator of a
// known file.
std::optional<std::string> resolve_line_locator(const CodeIndex& index, const std::string& text);

// {"error": "no symbol matching " + the quoted name}.
Json no_symbol_matching(const std::string& name);

// A name that is an absolute path inside `root` (a ":line" locator suffix
// allowed) as the root-relative path the index keys files by ("" for the
// root itself); any other name as it is.
std::string root_relative_name(const std::string& name, const std::optional<std::string>& root);

// True when a resolve_one result is one BriefRow (not null, not ambiguous).
bool is_single(const Json& resolved);

// The node ids whose label, lower-cased, equals q (exact) or else holds it
// (partial), in table order; q is lower-cased already.
void label_hits(const CodeIndex& index, const std::string& q, std::vector<const std::string*>& exact,
                std::vector<const std::string*>& partial);

// The text with every unique-id tag removed (terrain2's strip_uid_tags),
// also for a text holding lone surrogates.
std::string strip_tags(std::string_view s);

// The host's str.lower() of a text, with a short way for ASCII.
std::string lower_text(std::string_view s);
// Into a reused buffer (the scans lower one label per node).
void lower_into(std::string& out, std::string_view s);

}  // namespace colloquy::index
