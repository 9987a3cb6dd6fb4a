#include "colloquy/session/recheck.h"

#include "core/text.h"

namespace colloquy::session {

std::string fix_forward_message(const std::vector<std::string>& errors, std::optional<std::string_view> cards) {
  std::string out(FIX_FORWARD_HEAD);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += '\n';
    out += ERROR_LINE_PREFIX;
    out += errors[i];
  }
  out += FIX_FORWARD_TAIL;
  if (cards) {
    out += BLAST_RADIUS_HEAD;
    out += *cards;
  }
  return out;
}

std::string clean_check_message(std::string_view head, std::string_view cards) {
  std::string out(head);
  out += cards;
  out += CLEAN_CHECK_TAIL;
  return out;
}

std::string cut_card_line(std::string_view json) { return std::string(core::text::cp_slice(json, 0, CARD_LINE_MAX)); }

}  // namespace colloquy::session
