// The reindex entry's switches and diagnostic lines, and the second
// generation's walk: the first generation's walk with each code file's stat
// pair checked against the state's own table (`sig2`).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "colloquy/upkeep/reindex.h"

namespace colloquy::upkeep {

// ORVANE_INCREMENTAL_TABLES, read now: anything but exactly "0" (unset
// included) serves the second generation.
bool second_generation_on();
// ORVANE_INCREMENTAL_VERIFY, read now: exactly "1" turns verify mode on.
bool verify_on();

// "[orvane-incremental] v2 failed (Type: message) -- falling back to v1, wiping v2 state\n"
std::string failure_line(std::string_view type_name, std::string_view message);
// "[orvane-incremental] VERIFY DIVERGENCE (n2 vs n1 chars) -- serving v1, wiping v2 state\n"
std::string divergence_line(std::size_t second_chars, std::size_t first_chars);

// Verify mode's check of the second generation's map text against the
// first's: nothing when they are equal, else the divergence line (each
// text's length in characters).
std::optional<std::string> divergence(std::string_view second_text, std::string_view first_text);

// A pass over the parse cache and the second generation's own table.
class SecondPassTables : public PassTables {
 public:
  // The state table's stat pair for the current file, when it holds one.
  virtual std::optional<StatPair> recorded_for_state() const = 0;
  // Marks the current code file changed and records its stat pair there.
  virtual void mark_changed(StatPair pair) = 0;
  void listed_code(StatPair pair) override {
    if (recorded_for_state() != pair) mark_changed(pair);
  }
};

}  // namespace colloquy::upkeep
