#include "core/json_tape.h"

#include <bit>
#include <cassert>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace core {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at q, or -1.
long hex4(const char* q) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(q[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// The bytes of the word w that are a quote, a backslash, a control
// character or non-ASCII, each as its high bit; bytes above the lowest one
// so marked may be marked wrongly, the lowest one never is.
std::uint64_t special_bytes(std::uint64_t w) {
  constexpr std::uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return (v - k01) & ~v; };
  return (has_zero(w ^ (k01 * '"')) | has_zero(w ^ (k01 * '\\')) | ((w - k01 * 0x20) & ~w) | w) & k80;
}

std::uint64_t load8(const char* q) {
  std::uint64_t w;
  std::memcpy(&w, q, 8);
  return w;
}

// The hash of a string's spelling: its whole words, then the rest of it
// zero-padded, then its length.
constexpr std::uint64_t kHashSeed = 0x243F6A8885A308D3ull;
std::uint64_t hash_word(std::uint64_t h, std::uint64_t w) { return ((h << 5 | h >> 59) ^ w) * 0x517CC1B727220A95ull; }
std::uint64_t hash_end(std::uint64_t h, std::size_t n) {
  h = hash_word(h, n);
  return h ^ h >> 29;
}

void put_utf8(char*& o, char32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | cp >> 6);
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | cp >> 12);
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | cp >> 18);
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Events between two publications: the consumer sees work in batches, and
// the shared counter is written rarely.
constexpr std::size_t kBatch = 2048;

}  // namespace

const char* lex_number(const char* p, const char* end, bool& is_float) {
  const char* q = p;
  is_float = false;
  if (*q == '-' && ++q == end) return nullptr;
  if (*q >= '1' && *q <= '9') {
    while (++q < end && is_digit(*q)) {
    }
  } else if (*q == '0') {
    ++q;
  } else {
    return nullptr;
  }
  if (end - q > 1 && *q == '.' && is_digit(q[1])) {
    is_float = true;
    q += 2;
    while (q < end && is_digit(*q)) ++q;
  }
  if (end - q > 1 && (*q == 'e' || *q == 'E')) {
    const char* e = q++;
    if (end - q > 1 && (*q == '-' || *q == '+')) ++q;
    while (q < end && is_digit(*q)) ++q;
    if (is_digit(q[-1])) is_float = true;
    else q = e;
  }
  return q;
}

// One pass over the text with an explicit stack of the open containers, so
// any nesting reads without native recursion. Each distinct spelling of a
// string gets one id, found again through a hash table over its bytes.
class JsonTape::Reader {
 public:
  explicit Reader(JsonTape& t)
      : t_(t), p_(t.text_.data()), end_(t.text_.data() + t.text_.size()), slots_(std::size_t{1} << 12) {}

  void run() {
    bool read = false;
    try {
      read = document();
    } catch (const std::bad_alloc&) {
      // Out of memory for the reader's own tables: the text is refused
      // where it stopped, and the caller's reader reports it.
    } catch (const Abandoned&) {
    }
    // The last event goes in without the batch's checks, which may throw:
    // its room was waited for with its batch's (or the consumer is gone).
    t_.events_[n_++ & t_.mask_] = read ? kEnd : kError;
    t_.ready_.store(n_, std::memory_order_release);
  }

 private:
  // A distinct spelling in the large table: its hash, where it is in the
  // text and how long, all in the slot, so a look-up reads the text once.
  static constexpr unsigned kSizeBits = 24;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << kSizeBits) - 1;
  struct Slot {
    std::uint32_t hash = 0;   // the low half of the hash: also where the slot is
    std::uint32_t id = 0;     // 1 + the string's id; 0 when free
    std::uint64_t place = 0;  // offset << kSizeBits | size
  };
  // A spelling met lately: a short one with its bytes, a longer one where
  // it was met last (text read lately, in the cache yet).
  struct Recent {
    static constexpr std::size_t kBytes = 24, kLongest = 256;
    std::uint64_t hash = 0;
    std::uint32_t id = 0, size = UINT32_MAX;
    const char* last = nullptr;
    std::uint64_t words[kBytes / 8] = {};  // a short spelling, zero-padded
    // Whether the `size` bytes at p are the spelling; a short one a word at
    // a time where the text goes on far enough.
    bool holds(const char* p, std::size_t size, const char* end) const {
      if (size > kBytes) return std::memcmp(last, p, size) == 0;
      if (end - p < static_cast<std::ptrdiff_t>(kBytes)) return std::memcmp(words, p, size) == 0;
      for (std::size_t i = 0; i * 8 < size; ++i) {
        const std::size_t left = size - i * 8;
        const std::uint64_t mask = left >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * left)) - 1;
        if ((load8(p + i * 8) & mask) != words[i]) return false;
      }
      return true;
    }
  };
  static constexpr std::size_t kRecent = 4096;
  struct Abandoned {};

  void emit(Kind kind, std::uint64_t operand) {
    t_.events_[n_++ & t_.mask_] = operand << kKindBits | kind;
    if (n_ % kBatch != 0) return;
    t_.ready_.store(n_, std::memory_order_release);
    if (t_.abandoned_.load(std::memory_order_relaxed)) throw Abandoned{};
    if (t_.mask_ != SIZE_MAX) wait_for_room();
  }

  // With a window: waits until the next batch finds its room read. The
  // consumer keeps up mostly; when it does not, a short spin, then naps.
  void wait_for_room() {
    const std::size_t window = t_.mask_ + 1;
    for (unsigned polls = 0; n_ + kBatch - t_.consumed_.load(std::memory_order_acquire) > window; ++polls) {
      if (t_.abandoned_.load(std::memory_order_relaxed)) throw Abandoned{};
      if (polls >= 64) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  bool document() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) return false;
    std::vector<char> open;  // '[' or '{' for each open container
    skip_ws();
    for (;;) {
      // A value at p_ (white space skipped).
      if (p_ == end_) return false;
      bool closed = true;  // a scalar or an empty container
      switch (*p_) {
        case '"':
          if (!string()) return false;
          break;
        case '[':
          emit(kArray, 0);
          ++p_;
          skip_ws();
          if (p_ < end_ && *p_ == ']') {
            ++p_;
            emit(kArrayEnd, 0);
          } else {
            open.push_back('[');
            closed = false;
          }
          break;
        case '{':
          emit(kObject, 0);
          ++p_;
          skip_ws();
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            emit(kObjectEnd, 0);
          } else {
            open.push_back('{');
            if (!key()) return false;
            closed = false;
          }
          break;
        default:
          if (!scalar()) return false;
      }
      if (!closed) continue;
      // After a value: close what ends here, then find where the next goes.
      for (;;) {
        skip_ws();
        if (open.empty()) return p_ == end_;
        if (p_ == end_) return false;
        const char close = open.back() == '[' ? ']' : '}';
        if (*p_ == close) {
          ++p_;
          open.pop_back();
          emit(close == ']' ? kArrayEnd : kObjectEnd, 0);
          continue;
        }
        if (*p_ != ',') return false;
        ++p_;
        skip_ws();
        if (open.back() == '{' && !key()) return false;
        break;
      }
    }
  }

  // A key, its colon and the white space before its value.
  bool key() {
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    skip_ws();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_ws();
    return true;
  }

  bool scalar() {
    switch (*p_) {
      case 'n':
        if (literal("null")) return emit(kNull, 0), true;
        return false;
      case 't':
        if (literal("true")) return emit(kTrue, 0), true;
        return false;
      case 'f':
        if (literal("false")) return emit(kFalse, 0), true;
        return false;
      case 'N':
        if (literal("NaN")) return emit(kNaN, 0), true;
        return false;
      case 'I':
        if (literal("Infinity")) return emit(kInfinity, 0), true;
        return false;
      case '-':
        if (literal("-Infinity")) return emit(kNegInfinity, 0), true;
        break;
      default: break;
    }
    return number();
  }

  bool number() {
    const char* start = p_;
    bool is_float;
    const char* q = lex_number(p_, end_, is_float);
    if (!q) return false;
    p_ = q;
    const auto offset = static_cast<std::uint64_t>(start - t_.text_.data());
    if (is_float || q - start > 18) return emit(kNumber, offset), true;
    std::int64_t v = 0;
    for (const char* d = *start == '-' ? start + 1 : start; d < q; ++d) v = v * 10 + (*d - '0');
    if (v >= kIntLimit) return emit(kNumber, offset), true;
    emit(kInt, static_cast<std::uint64_t>(*start == '-' ? -v : v));
    return true;
  }

  static std::uint64_t hash(const char* p, std::size_t n) {
    std::uint64_t h = kHashSeed;
    const std::size_t whole = n & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) h = hash_word(h, load8(p + i));
    if (n > whole) {
      std::uint64_t w = 0;
      std::memcpy(&w, p + whole, n - whole);
      h = hash_word(h, w);
    }
    return hash_end(h, n);
  }

  // Past the string whose text starts at q (after its opening quote): its
  // closing quote, or end_; `plain` turns false at an escape, a control
  // character or non-ASCII text.
  const char* string_end(const char* q, bool& plain) const {
    for (; q < end_; ++q) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c == '\\') {
        plain = false;
        if (end_ - q > 1) ++q;
      } else if (c < 0x20 || c >= 0x80) {
        plain = false;
      }
    }
    return q;
  }

  // The string at p_ (its opening quote).
  bool string() {
    const char* start = p_ + 1;
    const char* q = start;
    bool plain = true;
    std::uint64_t h = kHashSeed;
    // Plain text is scanned and hashed a word at a time in one pass; a word
    // that holds the closing quote also holds the last bytes, and one that
    // holds anything else special sends the string the long way.
    bool hashed = false;
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - q >= 8) {
        const std::uint64_t w = load8(q);
        const std::uint64_t special = special_bytes(w);
        if (!special) {
          h = hash_word(h, w);
          q += 8;
          continue;
        }
        const unsigned at = static_cast<unsigned>(std::countr_zero(special)) >> 3;
        if (q[at] != '"') break;
        if (at) h = hash_word(h, w & ((std::uint64_t{1} << (8 * at)) - 1));
        q += at;
        hashed = true;
        break;
      }
    }
    if (!hashed) {
      q = string_end(q, plain);
      if (q == end_) return false;
      h = hash(start, static_cast<std::size_t>(q - start));
    } else {
      h = hash_end(h, static_cast<std::size_t>(q - start));
    }
    const auto size = static_cast<std::size_t>(q - start);
    p_ = q + 1;
    // Keys and the common short texts are found in the small table, which
    // stays in the cache; the large one is a cache miss or two a look-up.
    Recent* recent = nullptr;
    if (size <= Recent::kLongest) {
      recent = &recent_[h & (kRecent - 1)];
      if (recent->hash == h && recent->size == size && recent->holds(start, size, end_)) {
        recent->last = start;
        emit(kString, recent->id);
        return true;
      }
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(start - t_.text_.data());
    // Past what a slot holds (no cache comes near it): every spelling such a
    // string has is new.
    const bool kept = size < (std::uint64_t{1} << kSizeBits) && offset < (std::uint64_t{1} << (64 - kSizeBits));
    std::size_t i = h & (slots_.size() - 1);
    if (kept) {
      for (; slots_[i].id; i = (i + 1) & (slots_.size() - 1)) {
        const Slot& sl = slots_[i];
        if (sl.hash == static_cast<std::uint32_t>(h) && (sl.place & kSizeMask) == size &&
            std::memcmp(t_.text_.data() + (sl.place >> kSizeBits), start, size) == 0) {
          remember(recent, h, sl.id - 1, start, size);
          emit(kString, sl.id - 1);
          return true;
        }
      }
    }
    Str s{offset, static_cast<std::uint32_t>(size), true};
    if (size > UINT32_MAX) return false;  // past what a Str holds; no cache comes near it
    if (!plain && !decode(start, q, s)) return false;
    const auto id = static_cast<std::uint32_t>(ids_++);
    t_.strs_[id] = s;
    if (kept) {
      slots_[i] = {static_cast<std::uint32_t>(h), id + 1, offset << kSizeBits | size};
      if (4 * ++used_ > 3 * slots_.size()) grow();
    }
    remember(recent, h, id, start, size);
    emit(kString, id);
    return true;
  }

  void remember(Recent* recent, std::uint64_t h, std::uint32_t id, const char* start, std::size_t size) {
    if (!recent) return;
    recent->hash = h;
    recent->id = id;
    recent->size = static_cast<std::uint32_t>(size);
    recent->last = start;
    if (size > Recent::kBytes) return;
    std::memset(recent->words, 0, sizeof recent->words);
    std::memcpy(recent->words, start, size);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (!s.id) continue;
      std::size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].id) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  // The UTF-8 of [q, end) with its escapes read (a high surrogate escape
  // followed by a low one is one character; any other surrogate stays as it
  // is), at the end of decoded(); false on a control character or a bad
  // escape. Decoded text is never longer than its spelling.
  bool decode(const char* q, const char* end, Str& s) {
    char* const first = t_.decoded_.data() + decoded_used_;
    char* o = first;
    while (q < end) {
      const char c = *q;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *o++ = c;
        ++q;
        continue;
      }
      const char e = q[1];  // a backslash is never the string's last byte
      if (e == 'u') {
        if (end - q < 6) return false;
        const long v = hex4(q + 2);
        if (v < 0) return false;
        q += 6;
        auto cp = static_cast<char32_t>(v);
        if (cp >= 0xD800 && cp <= 0xDBFF && end - q >= 6 && q[0] == '\\' && q[1] == 'u') {
          const long low = hex4(q + 2);
          if (low < 0) return false;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
            q += 6;
          }
        }
        put_utf8(o, cp);
        continue;
      }
      switch (e) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '/': *o++ = '/'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        default: return false;
      }
      q += 2;
    }
    s = {decoded_used_, static_cast<std::uint32_t>(o - first), false};
    decoded_used_ += static_cast<std::uint64_t>(o - first);
    return true;
  }

  JsonTape& t_;
  const char* p_;
  const char* end_;
  std::size_t n_ = 0;
  std::vector<Slot> slots_;
  std::size_t used_ = 0, ids_ = 0;
  std::vector<Recent> recent_ = std::vector<Recent>(kRecent);
  std::uint64_t decoded_used_ = 0;
};

JsonTape::JsonTape(std::string_view text, std::size_t window)
    // Every event but the last takes a byte of text at least, and every new
    // string two; the rooms are reserved, and only what is written is touched.
    : text_(text),
      event_room_((window ? window : text.size() + 2) * sizeof(std::uint64_t)),
      str_room_((text.size() / 2 + 1) * sizeof(Str)),
      decoded_(text.size() + 1),
      events_(reinterpret_cast<std::uint64_t*>(event_room_.data())),
      mask_(window ? window - 1 : SIZE_MAX),
      strs_(reinterpret_cast<Str*>(str_room_.data())) {
  assert(window == 0 || ((window & (window - 1)) == 0 && window >= 2 * kBatch));
}

void JsonTape::read() noexcept {
  try {
    Reader(*this).run();
  } catch (const std::bad_alloc&) {
    // Not even the reader's first table: refused before any event.
    events_[0] = kError;
    ready_.store(1, std::memory_order_release);
  }
}

void JsonTape::wait_for(std::size_t i) const {
  for (unsigned spins = 0; ready() <= i; ++spins)
    if (spins > 64) std::this_thread::yield();
}

std::string_view JsonTape::str_bytes(const Str& s) const {
  return {(s.plain ? text_.data() : decoded_.view().data()) + s.offset, s.size};
}

std::string_view JsonTape::number_at(std::string_view text, std::size_t offset, bool& is_float) {
  const char* p = text.data() + offset;
  const char* q = lex_number(p, text.data() + text.size(), is_float);
  return {p, static_cast<std::size_t>(q - p)};
}

}  // namespace core
