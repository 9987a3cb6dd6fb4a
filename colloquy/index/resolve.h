// Name resolution: the text the model holds for a symbol to the node ids it
// names, and the single-symbol resolver every query starts from.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colloquy/index/code_index.h"

namespace colloquy::index {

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
