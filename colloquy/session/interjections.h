// Interjections: the one user message that the queued mid-turn texts become.
#pragma once
#include <cstddef>
#include <optional>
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

// The session's queue of interjections; the host keeps what it took.
class InterjectionQueue {
 public:
  virtual ~InterjectionQueue() = default;
  // Under the queue's lock: a queue that holds any is swapped for a new
  // empty one; how many items it held, nullopt when there was none.
  virtual std::optional<std::size_t> take() = 0;
  // Logs item i of the taken queue in the user log; its text and names.
  virtual DrainedInterjection log_item(std::size_t i) = 0;
};

// The queued interjections as the text of one user message, each logged
// once; nullopt when none was queued. Logging and formatting happen after
// the lock is released.
std::optional<std::string> drain_interjections(InterjectionQueue& queue);

}  // namespace colloquy::session
