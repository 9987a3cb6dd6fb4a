// Tool results as the text the model reads: the source layout of the two
// source tools, the length cap, and the receipts' line shifts and card clip.
// The walk over host values (TOON, JSON) is the binding's; this is the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace colloquy::dispatch {

// Cap of one serialized result, in code points.
inline constexpr std::size_t TOOL_RESULT_MAX_CHARS = 48000;
// read_source is exempt from that cap up to this size (a whole project file is
// still one read), and cut past it, so one huge file cannot wreck the history.
inline constexpr std::size_t SOURCE_RESULT_MAX_CHARS = 400000;
// Tools whose results take the source layout instead of TOON.
inline constexpr std::string_view TOON_EXCLUDED_TOOLS[] = {"read_source", "skim_source"};
// Keys that may hold the raw text of a source result, in the order they are tried.
inline constexpr std::string_view SOURCE_TEXT_KEYS[] = {"source", "skim"};
// Both as the host sees them: a set of names and a tuple of keys.
core::Json toon_excluded_set();
core::Json source_text_key_tuple();

inline constexpr std::string_view NOT_A_DICT = "not a dict";
inline constexpr std::string_view NO_SOURCE_TEXT = "no source/skim text to protect -- let json.dumps handle it";
inline constexpr std::string_view CLIP_NOTE = " ...[clipped -- call profile/get_definition yourself for the rest]";
inline constexpr std::size_t CARD_CLIP_LIMIT = 2400;

// The header's JSON line, the separator line naming the key, then the text verbatim.
std::string source_layout(std::string_view header_json, std::string_view key, std::string_view text);

// Whether a final text of `length` code points is cut: past `max_chars` (the
// module's cap, a negative one counting from the end as a slice does) for
// every tool but read_source, past SOURCE_RESULT_MAX_CHARS for read_source.
bool over_cap(std::size_t length, std::string_view name, std::int64_t max_chars = TOOL_RESULT_MAX_CHARS);

// The final text of a tool's result: when over the cap, its first code points
// up to the cap and then the note that names the cap.
std::string cap_result(std::string text, std::string_view name, std::int64_t max_chars = TOOL_RESULT_MAX_CHARS);

// One shift as receipt text: "+10 (every line below 284)", "-3 (every line)",
// "0 (nothing moved)". Throws OverflowError for a delta or line past 64 bits.
std::string shift_text(std::int64_t delta, std::int64_t below);

// The largest k of 0..n for which fits(k) holds, fits being true for every
// k below one that fits (fewer items, a shorter text); nullopt when not
// even zero items fit.
std::optional<std::size_t> most_that_fit(std::size_t n, const std::function<bool(std::size_t)>& fits);

// The line after a result whose longest list `key` was cut to its first
// `shown` of `total` items so that the whole text stays within `max_chars`.
std::string list_cut_note(std::string_view key, std::size_t shown, std::size_t total, std::int64_t max_chars);

// (shift text, undo-shift text) of a block write at `at` that removed and
// added lines; a mode other than "insert_before" and "insert_after" replaces.
std::pair<std::string, std::string> line_shifts(std::int64_t at, std::int64_t removed, std::int64_t added,
                                                std::string_view mode);

// A card's JSON text clipped to `limit` code points (a negative limit counts
// from the end, as a slice does) and followed by `note`; nullopt when the text
// has at most `limit` code points, so the card goes out as it is.
std::optional<std::string> clip_card_text(std::string_view card_json, std::int64_t limit, std::string_view note);

}  // namespace colloquy::dispatch
