#include "colloquy/dispatch/results.h"

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"

namespace colloquy::dispatch {

namespace {

namespace text = core::text;

constexpr std::string_view kSourceCutNote =
    "\n...[source truncated at 400000 chars -- read a line range with start_line/end_line.]";

std::string result_cut_note() {
  return "\n...[result truncated at " + std::to_string(TOOL_RESULT_MAX_CHARS) +
         " chars -- too large for context. Narrow the query: on a big repo prefer search_symbols or "
         "get_definition on a specific area over broad listings.]";
}

// The first n code points of s, then the note; s itself when it has at most n.
void cut_to(std::string& s, std::size_t n, std::string_view note) {
  const std::size_t end = text::cp_offset(s, n);
  if (end >= s.size()) return;
  s.resize(end);
  s += note;
}

std::int64_t checked_sum(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) throw core::OverflowError("line shift out of range");
  return out;
}

std::int64_t checked_diff(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) throw core::OverflowError("line shift out of range");
  return out;
}

// The host's "{:+d}" of n.
std::string signed_text(std::int64_t n) {
  std::string out = n >= 0 ? "+" : "";
  out += std::to_string(n);
  return out;
}

}  // namespace

bool toon_excluded(std::string_view name) {
  return std::find(std::begin(TOON_EXCLUDED_TOOLS), std::end(TOON_EXCLUDED_TOOLS), name) !=
         std::end(TOON_EXCLUDED_TOOLS);
}

std::string source_layout(std::string_view header_json, std::string_view key, std::string_view body) {
  std::string out;
  out.reserve(header_json.size() + key.size() + body.size() + 10);
  out.append(header_json);
  out += "\n--- ";
  out.append(key);
  out += " ---\n";
  out.append(body);
  return out;
}

std::size_t result_cap(std::string_view name) {
  return name == "read_source" ? SOURCE_RESULT_MAX_CHARS : TOOL_RESULT_MAX_CHARS;
}

std::string cap_result(std::string s, std::string_view name) {
  cut_to(s, result_cap(name), name == "read_source" ? std::string(kSourceCutNote) : result_cut_note());
  return s;
}

std::string shift_text(std::int64_t delta, std::int64_t below) {
  if (delta == 0) return "0 (nothing moved)";
  if (below > 0) return signed_text(delta) + " (every line below " + std::to_string(below) + ")";
  return signed_text(delta) + " (every line)";
}

std::pair<std::string, std::string> line_shifts(std::int64_t at, std::int64_t removed, std::int64_t added,
                                                std::string_view mode) {
  if (added == INT64_MIN) throw core::OverflowError("line shift out of range");
  if (mode == "insert_before")
    return {shift_text(added, checked_diff(at, 1)), shift_text(-added, checked_diff(checked_sum(at, added), 1))};
  if (mode == "insert_after") return {shift_text(added, at), shift_text(-added, checked_sum(at, added))};
  return {shift_text(checked_diff(added, removed), checked_diff(checked_sum(at, removed), 1)),
          shift_text(checked_diff(removed, added), checked_diff(checked_sum(at, added), 1))};
}

std::optional<std::string> clip_card_text(std::string_view card_json, std::int64_t limit, std::string_view note) {
  const std::size_t length = text::cp_len(card_json);
  if (limit >= 0 && static_cast<std::uint64_t>(limit) >= length) return std::nullopt;
  std::size_t keep = 0;
  if (limit >= 0) keep = static_cast<std::size_t>(limit);
  else if (static_cast<std::uint64_t>(-(limit + 1)) + 1 < length) keep = length - (static_cast<std::uint64_t>(-(limit + 1)) + 1);
  std::string out(card_json.substr(0, text::cp_offset(card_json, keep)));
  out += note;
  return out;
}

}  // namespace colloquy::dispatch
