// The commit-time recheck's texts: the fix-forward message over the errors a
// turn introduced, the clean-check message over the scope cards, and the cut
// of one card line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace colloquy::session {

// The most failing checks per turn.
inline constexpr int COMMIT_RECHECK_CAP = 3;
// The first scopes of a turn that get a card, and the length of a card line.
inline constexpr std::size_t SCOPE_CARDS_MAX = 3;
inline constexpr std::size_t CARD_LINE_MAX = 2600;

inline constexpr std::string_view FIX_FORWARD_HEAD =
    "Hold on -- your edits don't compile yet. The compiler/analyzer flagged these, introduced by your own changes:\n";
inline constexpr std::string_view FIX_FORWARD_TAIL =
    "\n\nCorrect them forward (read_source the region, then edit_lines) and answer once they build. Do not revert "
    "your fix -- fix it.";
inline constexpr std::string_view ERROR_LINE_PREFIX = "  - ";
inline constexpr std::string_view BLAST_RADIUS_HEAD =
    "\n\nWhile you are at it, the blast radius of what you changed -- check the fix's shape against it too:\n";
// Goes through the tool-name aliasing before use.
inline constexpr std::string_view CLEAN_CHECK_HEAD =
    "Your edits compile. Before you answer -- this is your profile tool's output for each scope you changed this "
    "turn (a tool you can call yourself on any symbol, any time):\n";
inline constexpr std::string_view CLEAN_CHECK_TAIL =
    "\n\nVerify the fix is COMPLETE against it: does any caller or holder listed need a companion change? Does a "
    "consumer imply an edge case your change doesn't cover? Fixes that fail here usually fail as one-site edits of "
    "a two-site fix. If something is missing, edit now; if it is complete, give your answer.";

// The head, one prefixed line per error in the order given (none cut), the
// tail; `cards`, when given, follows under the blast-radius head.
std::string fix_forward_message(const std::vector<std::string>& errors,
                                std::optional<std::string_view> cards = std::nullopt);

// The (aliased) clean-check head, the cards, the tail.
std::string clean_check_message(std::string_view head, std::string_view cards);

// A card line's JSON text cut to its first CARD_LINE_MAX code points.
std::string cut_card_line(std::string_view json);

// The session's side of the recheck; the host keeps the turn's originals
// and touched scopes.
class RecheckHost {
 public:
  virtual ~RecheckHost() = default;
  virtual bool has_edits() = 0;  // the turn's originals: set and not empty
  virtual std::int64_t rechecks_done() = 0;
  virtual std::int64_t recheck_cap() = 0;
  // The errors the turn's writes introduced, in the checker's order.
  virtual std::vector<std::string> commit_errors() = 0;
  virtual void mark_committed() = 0;  // the turn wrote code that builds
  virtual void count_recheck(std::int64_t done) = 0;
  virtual std::optional<std::string> scope_cards() = 0;
  virtual std::string aliased(std::string_view text) = 0;  // tool names under their aliases
};

// After a tool-free response: the fix-forward message, the clean-check
// message, or nullopt when the response stands.
std::optional<std::string> commit_time_recheck(RecheckHost& host);

// The scope cards' side: whether they were shown this turn, the first
// touched scopes (the host keeps them) and each one's card as JSON text.
class ScopeCardHost {
 public:
  virtual ~ScopeCardHost() = default;
  virtual bool cards_shown() = 0;
  // Keeps the first `most` touched scopes; how many there are.
  virtual std::size_t take_scopes(std::size_t most) = 0;
  virtual void mark_cards_shown() = 0;
  // Scope i's card entry as JSON text; nullopt when it cannot be made.
  virtual std::optional<std::string> card_json(std::size_t i) = 0;
};

// One card line per kept scope, joined by line breaks, once per turn and
// only when the cards are switched on; nullopt when there is nothing to show.
std::optional<std::string> commit_scope_cards(ScopeCardHost& host);

}  // namespace colloquy::session
