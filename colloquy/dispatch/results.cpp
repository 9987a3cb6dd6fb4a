/*
 * Turns tool results into the final text: lays out source, cuts long text and adds a note, and
 * words the line shifts of a block write. Limits count code points, not bytes: the text is
 * measured first, slice_stop turns a limit that may be negative into a number to keep, and cut
 * maps that to a byte offset before adding the note. The note comes on top of the limit, so a cut
 * text can end up longer than its cap. No state is kept between calls.
 */
#include "colloquy/dispatch/results.h"

#include <algorithm>
#include <cstdint>

#include "colloquy/tools/shell.h"
#include "core/errors.h"
#include "core/text.h"

namespace colloquy::dispatch {

// With the cap at 48000, the shell's own output limit has to stay below 46000 or the build stops
// here.
static_assert(colloquy::tools::SHELL_OUTPUT_MAX_CHARS + 2000 < TOOL_RESULT_MAX_CHARS,
              "a shell result's output leaves room for its keys and note within the result cap");

namespace {

namespace text = core::text;

constexpr std::string_view kSourceCutNote =
    "\n...[source truncated at 400000 chars -- read a line range with start_line/end_line.]";

std::string result_cut_note(std::int64_t max_chars) {
  return "\n...[result truncated at " + std::to_string(max_chars) +
         " chars -- too large for context. Narrow the query: on a big repo prefer search_symbols or "
         "get_definition on a specific area over broad listings.]";
}

// How many code points text[:n] keeps of a text of `length` (n < 0 counts from the end).
std::size_t slice_stop(std::size_t length, std::int64_t n) {
  if (n >= 0) return std::min<std::uint64_t>(static_cast<std::uint64_t>(n), length);
  // INT64_MIN has no positive counterpart, so one is added before negating and given back in
  // unsigned arithmetic, which yields 2^63.
  const std::uint64_t back = static_cast<std::uint64_t>(-(n + 1)) + 1;  // |n| without overflow
  // For 10 code points, n = -3 keeps 7; for 2 code points it keeps 0 instead of wrapping below
  // zero.
  return back < length ? length - static_cast<std::size_t>(back) : 0;
}

// len(s) > n for a length that fits in 63 bits.
bool longer_than(std::size_t length, std::int64_t n) {
  // A negative n makes even an empty text count as too long, so it still goes through cut and
  // receives the note.
  return n < 0 || static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(n);
}

// text[:n] + note, on code points.
std::string cut(std::string_view s, std::size_t length, std::int64_t n, std::string_view note) {
  std::string out(s.substr(0, text::cp_offset(s, slice_stop(length, n))));
  out += note;
  return out;
}

// Signed overflow is undefined in C++, so the builtin detects it and the caller gets an exception,
// not a wrapped line number.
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

std::string source_layout(std::string_view header_json, std::string_view key, std::string_view body) {
  std::string out;
  // The extra 10 is the two fixed separator pieces, five characters each.
  out.reserve(header_json.size() + key.size() + body.size() + 10);
  out.append(header_json);
  out += "\n--- ";
  out.append(key);
  out += " ---\n";
  out.append(body);
  return out;
}

bool over_cap(std::size_t length, std::string_view name, std::int64_t max_chars) {
  // max_chars plays no part for read_source; a text of exactly 400000 code points still passes
  // whole.
  if (name == "read_source") return length > SOURCE_RESULT_MAX_CHARS;
  return longer_than(length, max_chars);
}

std::string cap_result(std::string s, std::string_view name, std::int64_t max_chars) {
  const std::size_t length = text::cp_len(s);
  if (!over_cap(length, name, max_chars)) return s;
  if (name == "read_source") return cut(s, length, static_cast<std::int64_t>(SOURCE_RESULT_MAX_CHARS), kSourceCutNote);
  return cut(s, length, max_chars, result_cut_note(max_chars));
}

// Binary search, so fits runs about log2(n) times, which matters when each probe builds a text. It
// relies on fits never turning true again after a false.
std::optional<std::size_t> most_that_fit(std::size_t n, const std::function<bool(std::size_t)>& fits) {
  if (!fits(0)) return std::nullopt;
  std::size_t lo = 0, hi = n;  // fits(lo) holds; the answer lies in lo..hi
  while (lo < hi) {
    // Rounds up so that the range always shrinks: with lo = 3 and hi = 4, rounding down would
    // probe 3 again and never end. It also keeps mid at 1 or more, so mid - 1 cannot wrap.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

std::string list_cut_note(std::string_view key, std::size_t shown, std::size_t total, std::int64_t max_chars) {
  std::string out = "\n...[result cut to fit ";
  out += std::to_string(max_chars);
  out += " chars: ";
  if (key.empty()) {
    out += "the list";
  } else {
    out += '`';
    out += key;
    out += '`';
  }
  out += " shows its first ";
  out += std::to_string(shown);
  out += " of ";
  out += std::to_string(total);
  out += " items; every other field is whole. Narrow the query: on a big repo prefer search_symbols or "
         "get_definition on a specific area over broad listings.]";
  return out;
}

std::string shift_text(std::int64_t delta, std::int64_t below) {
  if (delta == 0) return "0 (nothing moved)";
  if (below > 0) return signed_text(delta) + " (every line below " + std::to_string(below) + ")";
  return signed_text(delta) + " (every line)";
}

std::pair<std::string, std::string> line_shifts(std::int64_t at, std::int64_t removed, std::int64_t added,
                                                std::string_view mode) {
  // The insert modes negate added, which INT64_MIN does not allow; the check comes before the mode
  // is looked at, so a replace refuses it too.
  if (added == INT64_MIN) throw core::OverflowError("line shift out of range");
  if (mode == "insert_before")
    return {shift_text(added, checked_diff(at, 1)), shift_text(-added, checked_diff(checked_sum(at, added), 1))};
  if (mode == "insert_after") return {shift_text(added, at), shift_text(-added, checked_sum(at, added))};
  return {shift_text(checked_diff(added, removed), checked_diff(checked_sum(at, removed), 1)),
          shift_text(checked_diff(removed, added), checked_diff(checked_sum(at, added), 1))};
}

std::optional<std::string> clip_card_text(std::string_view card_json, std::int64_t limit, std::string_view note) {
  const std::size_t length = text::cp_len(card_json);
  if (!longer_than(length, limit)) return std::nullopt;
  return cut(card_json, length, limit, note);
}

core::Json toon_excluded_set() {
  core::Json names = core::Json::array();
  for (std::string_view name : TOON_EXCLUDED_TOOLS) names.push_back(name);
  return core::make_set(std::move(names));
}

core::Json source_text_key_tuple() {
  core::Json keys = core::Json::array();
  for (std::string_view key : SOURCE_TEXT_KEYS) keys.push_back(key);
  return core::make_tuple(std::move(keys));
}

}  // namespace colloquy::dispatch
