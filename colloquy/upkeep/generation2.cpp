/*
 * Reads the switches from the environment at each call and builds the newline-ended diagnostic
 * lines from one shared prefix. Verify mode's two texts are compared byte for byte, and their
 * characters are counted only when they differ.
 */
#include "colloquy/upkeep/generation2.h"

#include <cstdlib>

namespace colloquy::upkeep {

namespace {

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == value;
}

constexpr std::string_view kPrefix = "[orvane-incremental] ";

// Characters of UTF-8 text: the bytes that begin one.
std::size_t char_count(std::string_view text) {
  // Continuation bytes look like 10xxxxxx and are skipped, so an é stored as C3 A9 counts once.
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

bool second_generation_on() { return !env_is("ORVANE_INCREMENTAL_TABLES", "0"); }

bool verify_on() { return env_is("ORVANE_INCREMENTAL_VERIFY", "1"); }

std::string failure_line(std::string_view type_name, std::string_view message) {
  std::string line(kPrefix);
  line += "v2 failed (";
  line += type_name;
  line += ": ";
  line += message;
  line += ") -- falling back to v1, wiping v2 state\n";
  return line;
}

std::string divergence_line(std::size_t second_chars, std::size_t first_chars) {
  return std::string(kPrefix) + "VERIFY DIVERGENCE (" + std::to_string(second_chars) + " vs " +
         std::to_string(first_chars) + " chars) -- serving v1, wiping v2 state\n";
}

std::optional<std::string> divergence(std::string_view second_text, std::string_view first_text) {
  if (second_text == first_text) return std::nullopt;
  // The two counts can be equal: "abc" against "abd" reports 3 vs 3 chars.
  return divergence_line(char_count(second_text), char_count(first_text));
}

}  // namespace colloquy::upkeep
