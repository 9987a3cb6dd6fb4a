// Interjections: the one user message that the queued mid-turn texts become.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace colloquy::session {

inline constexpr std::string_view INTERJECTION_HEADER =
    "The user sent you the following while you were working -- reply with in_flight_message, then continue your "
    "current work OR change course as their message warrants:";

// One drained interjection: its stripped text and the names it refers to on
// the map (none for an empty selection).
struct DrainedInterjection {
  std::string text;
  std::vector<std::string> names;
};

// - "TEXT" and, with names, two spaces and [referencing on the map: A, B].
std::string interjection_line(const DrainedInterjection& item);

// The header, a line feed, then one line per item, no line feed at the end.
std::string interjection_message(const std::vector<DrainedInterjection>& items);

}  // namespace colloquy::session
