/*
 * Picks the follow-up message, if there is one, for a turn that made edits. Errors lead to a
 * fix-forward message, while a clean check marks the turn committed and asks for a completeness
 * check only when there are scope cards. The hosts hold all state, so the functions here keep
 * nothing between calls.
 */
#include "colloquy/session/recheck.h"

#include "colloquy/settings/env.h"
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

std::optional<std::string> commit_time_recheck(RecheckHost& host) {
  if (!host.has_edits()) return std::nullopt;
  const std::int64_t done = host.rechecks_done();
  if (done >= host.recheck_cap()) return std::nullopt;
  const std::vector<std::string> errors = host.commit_errors();
  if (errors.empty()) {
    host.mark_committed();
    const std::optional<std::string> cards = host.scope_cards();
    if (!cards) return std::nullopt;
    return clean_check_message(host.aliased(CLEAN_CHECK_HEAD), *cards);
  }
  // Only a failing check uses up an attempt. With a cap of 3, totals 0, 1 and 2 still run the
  // check, and at 3 the function returns before asking for errors.
  host.count_recheck(done + 1);
  const std::optional<std::string> cards = host.scope_cards();
  return fix_forward_message(errors, cards ? std::optional<std::string_view>(*cards) : std::nullopt);
}

std::optional<std::string> commit_scope_cards(ScopeCardHost& host) {
  if (host.cards_shown() || !settings::scope_cards()) return std::nullopt;
  const std::size_t n = host.take_scopes(SCOPE_CARDS_MAX);
  if (n == 0) return std::nullopt;
  // Marked before any card is built, so a turn whose cards all fail is not tried again, while one
  // with no scopes stays unmarked.
  host.mark_cards_shown();
  std::string lines;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::string> json = host.card_json(i);
    if (!json) continue;
    if (any) lines += '\n';
    lines += cut_card_line(*json);
    any = true;
  }
  if (!any) return std::nullopt;
  return lines;
}

}  // namespace colloquy::session
