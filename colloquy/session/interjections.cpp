/*
 * Turns a session's queued interjections into the text of one user message: the drain takes the
 * whole queue, collects its items and hands them to the formatters.
 */
#include "colloquy/session/interjections.h"

#include "core/text.h"

namespace colloquy::session {

std::string interjection_line(const DrainedInterjection& item) {
  std::string line = "- \"" + item.text + "\"";
  if (!item.names.empty()) line += "  [referencing on the map: " + core::text::join(item.names, ", ") + "]";
  return line;
}

std::string interjection_message(const std::vector<DrainedInterjection>& items) {
  std::string out(INTERJECTION_HEADER);
  out += '\n';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += '\n';
    out += interjection_line(items[i]);
  }
  return out;
}

std::optional<std::string> drain_interjections(InterjectionQueue& queue) {
  const std::optional<std::size_t> taken = queue.take();
  if (!taken) return std::nullopt;
  std::vector<DrainedInterjection> items;
  items.reserve(*taken);
  // log_item also writes the user log, so each index is asked for exactly once and in order.
  for (std::size_t i = 0; i < *taken; ++i) items.push_back(queue.log_item(i));
  return interjection_message(items);
}

}  // namespace colloquy::session
