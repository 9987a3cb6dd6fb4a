#include "core/json_tape.h"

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

// Whether the eight bytes at q hold a quote, a backslash, a control
// character or a byte of non-ASCII text (a true answer may be wrong).
bool has_special(const char* q) {
  constexpr std::uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, q, 8);
  const auto has_zero = [](std::uint64_t v) { return (v - k01) & ~v; };
  return ((has_zero(w ^ (k01 * '"')) | has_zero(w ^ (k01 * '\\')) | ((w - k01 * 0x20) & ~w) | w) & k80) != 0;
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
    emit(read ? kEnd : kError, 0);
    t_.ready_.store(n_, std::memory_order_release);
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id = 0;
    bool used = false;
  };
  struct Abandoned {};
  struct Raw {
    std::uint64_t offset;
    std::uint32_t size;
  };

  void emit(Kind kind, std::uint64_t operand) {
    t_.events_[n_++] = operand << kKindBits | kind;
    if (n_ % kBatch != 0) return;
    t_.ready_.store(n_, std::memory_order_release);
    if (t_.abandoned_.load(std::memory_order_relaxed)) throw Abandoned{};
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
    std::uint64_t h = n;
    std::uint64_t w;
    for (; n >= 8; p += 8, n -= 8) {
      std::memcpy(&w, p, 8);
      h = ((h << 5 | h >> 59) ^ w) * 0x517CC1B727220A95ull;
    }
    if (n) {
      w = 0;
      std::memcpy(&w, p, n);
      h = ((h << 5 | h >> 59) ^ w) * 0x517CC1B727220A95ull;
    }
    return h ^ h >> 29;
  }

  // The string at p_ (its opening quote).
  bool string() {
    const char* start = p_ + 1;
    const char* q = start;
    while (end_ - q >= 8 && !has_special(q)) q += 8;
    bool plain = true;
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
    if (q == end_) return false;
    const auto size = static_cast<std::size_t>(q - start);
    const std::uint64_t h = hash(start, size);
    std::size_t i = h & (slots_.size() - 1);
    for (; slots_[i].used; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.hash == h && raws_[s.id].size == size &&
          std::memcmp(t_.text_.data() + raws_[s.id].offset, start, size) == 0) {
        p_ = q + 1;
        emit(kString, s.id);
        return true;
      }
    }
    Str s{static_cast<std::uint64_t>(start - t_.text_.data()), static_cast<std::uint32_t>(size), true};
    if (size > UINT32_MAX) return false;  // past what a Str holds; no cache comes near it
    if (!plain && !decode(start, q, s)) return false;
    const auto id = static_cast<std::uint32_t>(raws_.size());
    raws_.push_back({static_cast<std::uint64_t>(start - t_.text_.data()), static_cast<std::uint32_t>(size)});
    t_.strs_[id] = s;
    slots_[i] = {h, id, true};
    if (4 * raws_.size() > 3 * slots_.size()) grow();
    p_ = q + 1;
    emit(kString, id);
    return true;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (!s.used) continue;
      std::size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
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
  std::vector<Raw> raws_;
  std::uint64_t decoded_used_ = 0;
};

JsonTape::JsonTape(std::string_view text)
    // Every event but the last takes a byte of text at least, and every new
    // string two; the rooms are reserved, and only what is written is touched.
    : text_(text),
      event_room_((text.size() + 2) * sizeof(std::uint64_t)),
      str_room_((text.size() / 2 + 1) * sizeof(Str)),
      decoded_(text.size() + 1),
      events_(reinterpret_cast<std::uint64_t*>(event_room_.data())),
      strs_(reinterpret_cast<Str*>(str_room_.data())) {}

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
