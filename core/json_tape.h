// JSON text read into a flat tape of events, with no host value in between:
// the half of a host reader that needs no interpreter, so it runs on a
// worker while the host's objects are made from what it has read so far.
//
// The tape accepts exactly the texts the host's json.loads accepts (NaN,
// Infinity and -Infinity included, control characters refused inside
// strings); a text it refuses ends in a kError event, and the caller asks a
// reader that words the host's message. Nesting is not limited here: the
// consumer's walk guards its own depth.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/mapped.h"

namespace core {

class JsonTape {
 public:
  // An event is one 64-bit word: the kind in the low 4 bits, its operand above.
  enum Kind : std::uint8_t {
    kNull,
    kTrue,
    kFalse,
    kInt,     // a small int: the operand, signed (|v| < 2^59)
    kNumber,  // any other number: the operand is its offset in the text
    kNaN,
    kInfinity,
    kNegInfinity,
    kString,  // the operand is the string's id (ids count up from 0 as strings first appear)
    kArray,
    kArrayEnd,
    kObject,  // then key, value, key, value ... (keys are kString events)
    kObjectEnd,
    kEnd,  // the document is complete
    kError,
  };
  static constexpr int kKindBits = 4;
  static constexpr std::int64_t kIntLimit = std::int64_t{1} << 59;

  // A distinct spelling of a string. Plain text (printable ASCII, no escape)
  // is its own value, at `offset` in the text; any other is decoded into
  // UTF-8 (lone surrogates as three-byte sequences) at `offset` in decoded().
  struct Str {
    std::uint64_t offset;
    std::uint32_t size;
    bool plain;
  };

  // `window` 0: the tape keeps every event. Otherwise (a power of two) it
  // keeps the last `window` events only, for one consumer on another thread
  // that says how far it has read (consumed()); the read waits for room.
  explicit JsonTape(std::string_view text, std::size_t window = 0);
  JsonTape(const JsonTape&) = delete;
  JsonTape& operator=(const JsonTape&) = delete;

  // Reads the whole text; each event and the strings it names are published
  // (ready()) in batches, the last one with kEnd or kError. Call once.
  void read() noexcept;

  static Kind kind(std::uint64_t event) { return static_cast<Kind>(event & 0xf); }
  static std::uint64_t operand(std::uint64_t event) { return event >> kKindBits; }
  static std::int64_t int_value(std::uint64_t event) { return static_cast<std::int64_t>(event) >> kKindBits; }

  // Asks a read under way on another thread to stop soon (its tape then
  // ends in kError): the consumer gave up.
  void abandon() { abandoned_.store(true, std::memory_order_relaxed); }

  // Events published so far (acquire: their strings are readable too).
  std::size_t ready() const { return ready_.load(std::memory_order_acquire); }
  // Waits (spinning, then yielding) until event i is published.
  void wait_for(std::size_t i) const;
  // Event i, published and (with a window) not yet consumed.
  std::uint64_t event(std::size_t i) const { return events_[i & mask_]; }
  // The room of the events: event i is at events()[i & event_mask()].
  const std::uint64_t* events() const { return events_; }
  std::size_t event_mask() const { return mask_; }
  // With a window: every event before i has been read and its room may be
  // reused (release).
  void consumed(std::size_t i) { consumed_.store(i, std::memory_order_release); }
  const Str& str(std::uint64_t id) const { return strs_[id]; }
  std::string_view str_bytes(const Str& s) const;
  std::string_view text() const { return text_; }
  // The number at `offset` in the text, and whether it is written as a float.
  static std::string_view number_at(std::string_view text, std::size_t offset, bool& is_float);

 private:
  class Reader;
  std::string_view text_;
  MappedBuffer event_room_, str_room_, decoded_;
  std::uint64_t* events_;
  std::size_t mask_;  // window - 1, or every bit
  Str* strs_;
  std::atomic<std::size_t> ready_{0}, consumed_{0};
  std::atomic<bool> abandoned_{false};
};

// The end of the number at p (json.loads's grammar: no leading zeros, a
// fraction needs a digit, an exponent without digits is not part of it), or
// null when none starts there; is_float says whether it has either part.
const char* lex_number(const char* p, const char* end, bool& is_float);

}  // namespace core
