#include "core/py/json_loads.h"

#include <cassert>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"
#include "core/json_tape.h"
#include "core/py/arenas.h"
#include "core/py/gc.h"
#include "core/py/layout.h"
#include "core/reclaim.h"
#include "core/text.h"

namespace core::py {

namespace {

namespace pyb = pybind11;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The str of each string's bytes as written, made once: a large document
// repeats its keys and most of its short texts many times over. Open
// addressing over a power-of-two table of small slots (the table is fresh
// memory too); the bytes stay in the text, named by offset and length.
class TextMemo {
 public:
  explicit TextMemo(const char* base) : base_(base), slots_(1024) {}
  ~TextMemo() {
    for (const Slot& s : slots_)
      if (s.obj) Py_DECREF(s.obj);
  }
  TextMemo(const TextMemo&) = delete;
  TextMemo& operator=(const TextMemo&) = delete;

  static std::uint64_t hash(std::string_view raw) {
    std::uint64_t h = raw.size();
    const char* p = raw.data();
    std::size_t n = raw.size();
    for (; n >= 8; p += 8, n -= 8) h = mix(h, load(p, 8));
    if (n) h = mix(h, load(p, n));
    return h * 0x9E3779B97F4A7C15ull;
  }

  // Whether the slots can name these bytes of the text.
  bool holds(std::string_view raw) const {
    return raw.size() < (1u << 24) && static_cast<std::size_t>(raw.data() - base_) <= UINT32_MAX;
  }

  // A borrowed str, or null.
  PyObject* find(std::string_view raw, std::uint64_t h) const {
    const std::uint32_t tag = tag_of(raw.size(), h);
    for (std::size_t i = index(h);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (!s.obj) return nullptr;
      if (s.tag == tag && std::memcmp(base_ + s.offset, raw.data(), raw.size()) == 0) return s.obj;
    }
  }

  // Takes a reference to obj; `raw` must be held.
  void add(std::string_view raw, std::uint64_t h, PyObject* obj) {
    if (4 * (used_ + 1) > 3 * slots_.size()) grow();
    place({static_cast<std::uint32_t>(raw.data() - base_), tag_of(raw.size(), h), obj}, h);
    ++used_;
  }

 private:
  struct Slot {
    std::uint32_t offset = 0;
    std::uint32_t tag = 0;  // the length, and 8 bits of the hash
    PyObject* obj = nullptr;
  };

  static std::uint32_t tag_of(std::size_t size, std::uint64_t h) {
    return static_cast<std::uint32_t>(size << 8 | ((h >> 24) & 0xff));
  }
  static std::uint64_t load(const char* p, std::size_t n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  }
  static std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
    return ((h << 5 | h >> 59) ^ w) * 0x517CC1B727220A95ull;
  }
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t index(std::uint64_t h) const { return static_cast<std::size_t>(h >> 32) & mask(); }

  void place(const Slot& s, std::uint64_t h) {
    std::size_t i = index(h);
    while (slots_[i].obj) i = (i + 1) & mask();
    slots_[i] = s;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.obj) place(s, hash(std::string_view(base_ + s.offset, s.tag >> 8)));
  }

  const char* base_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// One pass over the text, building each value as it closes. The items of the
// open containers wait on one stack (an object's as key, value, key ...), so
// a list is made at its final size and nothing is appended twice.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), memo_(text.data()) {}

  ~Reader() {
    for (PyObject* o : stack_) Py_DECREF(o);
    for (PyObject* o : ints_) Py_XDECREF(o);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  PyObject* document() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", p_);
    skip_ws();
    PyObject* v = value();
    skip_ws();
    if (p_ != end_) {
      Py_DECREF(v);
      fail("Extra data", p_);
    }
    return v;
  }

 private:
  // json.loads's message and position: line, column and character index.
  [[noreturn]] void fail(const char* what, const char* at) const {
    std::size_t chars = 0, line = 1, col = 1;
    for (const char* q = begin_; q < at; ++q) {
      if ((static_cast<unsigned char>(*q) & 0xC0) == 0x80) continue;
      ++chars;
      if (*q == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw ValueError(std::string(what) + ": line " + std::to_string(line) + " column " + std::to_string(col) +
                     " (char " + std::to_string(chars) + ")");
  }

  static PyObject* checked(PyObject* o) {
    if (!o) throw pyb::error_already_set();
    return o;
  }

  void push(PyObject* o) {
    try {
      stack_.push_back(o);
    } catch (...) {
      Py_DECREF(o);
      throw;
    }
  }

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  bool at(char c) const { return p_ < end_ && *p_ == c; }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // A new reference to an object held elsewhere.
  static PyObject* share(PyObject* o) {
    Py_INCREF(o);
    return o;
  }

  // A new reference to the value at p_ (white space already skipped).
  PyObject* value() {
    if (p_ == end_) fail("Expecting value", p_);
    switch (*p_) {
      case '"': return string();
      case '{': return object();
      case '[': return array();
      case 'n':
        if (literal("null")) return share(Py_None);
        break;
      case 't':
        if (literal("true")) return share(Py_True);
        break;
      case 'f':
        if (literal("false")) return share(Py_False);
        break;
      case 'N':
        if (literal("NaN")) return checked(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
        break;
      case 'I':
        if (literal("Infinity")) return checked(PyFloat_FromDouble(HUGE_VAL));
        break;
      case '-':
        if (literal("-Infinity")) return checked(PyFloat_FromDouble(-HUGE_VAL));
        break;
      default: break;
    }
    return number();
  }

  PyObject* array() {
    DepthGuard guard;
    ++p_;
    skip_ws();
    const std::size_t base = stack_.size();
    if (at(']')) {
      ++p_;
      return checked(PyList_New(0));
    }
    for (;;) {
      push(value());
      skip_ws();
      if (at(']')) break;
      if (!at(',')) fail("Expecting ',' delimiter", p_);
      ++p_;
      skip_ws();
    }
    ++p_;
    const std::size_t n = stack_.size() - base;
    PyObject* list = checked(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), stack_[base + i]);
    stack_.resize(base);
    return list;
  }

  PyObject* object() {
    DepthGuard guard;
    ++p_;
    skip_ws();
    const std::size_t base = stack_.size();
    if (at('}')) {
      ++p_;
      return checked(PyDict_New());
    }
    for (;;) {
      if (!at('"')) fail("Expecting property name enclosed in double quotes", p_);
      push(key());
      skip_ws();
      if (!at(':')) fail("Expecting ':' delimiter", p_);
      ++p_;
      skip_ws();
      push(value());
      skip_ws();
      if (at('}')) break;
      if (!at(',')) fail("Expecting ',' delimiter", p_);
      ++p_;
      skip_ws();
    }
    ++p_;
    PyObject* dict = checked(PyDict_New());
    for (std::size_t i = base; i < stack_.size(); i += 2) {
      if (PyDict_SetItem(dict, stack_[i], stack_[i + 1]) < 0) {
        Py_DECREF(dict);
        throw pyb::error_already_set();
      }
    }
    for (std::size_t i = base; i < stack_.size(); ++i) Py_DECREF(stack_[i]);
    stack_.resize(base);
    return dict;
  }

  // Whether the eight bytes at q hold a quote, a backslash, a control
  // character or a byte of non-ASCII text (a true answer may be wrong).
  static bool has_special(const char* q) {
    constexpr std::uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    const auto has_zero = [](std::uint64_t v) { return (v - k01) & ~v; };
    return ((has_zero(w ^ (k01 * '"')) | has_zero(w ^ (k01 * '\\')) | ((w - k01 * 0x20) & ~w) | w) & k80) != 0;
  }

  // The str at p_ (its opening quote): one str per distinct spelling.
  PyObject* string() {
    const char* quote = p_;
    const char* start = p_ + 1;
    const char* q = start;
    while (end_ - q >= 8 && !has_special(q)) q += 8;
    bool plain = true;  // printable ASCII only, no escape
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
    if (q == end_) return escaped_string(quote, start);  // unterminated: fails there
    const std::string_view raw(start, static_cast<std::size_t>(q - start));
    const bool memo = memo_.holds(raw);
    const std::uint64_t h = memo ? TextMemo::hash(raw) : 0;
    if (PyObject* known = memo ? memo_.find(raw, h) : nullptr) {
      p_ = q + 1;
      return share(known);
    }
    PyObject* s;
    if (plain) {
      s = checked(PyUnicode_New(static_cast<Py_ssize_t>(raw.size()), 127));
      std::memcpy(PyUnicode_1BYTE_DATA(s), raw.data(), raw.size());
      p_ = q + 1;
    } else {
      s = escaped_string(quote, start);
    }
    if (!memo) return s;
    try {
      memo_.add(raw, h, s);
    } catch (...) {
      Py_DECREF(s);
      throw;
    }
    return share(s);
  }

  // Keys are strings like any other.
  PyObject* key() { return string(); }

  // From `q` on the string holds escapes, control characters or non-ASCII
  // text: its UTF-8 gathers in a buffer, lone surrogates written as such.
  PyObject* escaped_string(const char* quote, const char* q) {
    buf_.assign(quote + 1, q);
    for (;;) {
      const char* run = q;
      while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
      buf_.append(run, q);
      if (q == end_) fail("Unterminated string starting at", quote);
      if (*q == '"') break;
      if (*q != '\\') fail("Invalid control character at", q);
      if (q + 1 == end_) fail("Unterminated string starting at", quote);
      const char e = q[1];
      if (e == 'u') {
        q = unicode_escape(q);
        continue;
      }
      char c;
      switch (e) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case '/': c = '/'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: fail("Invalid \\escape", q);
      }
      buf_ += c;
      q += 2;
    }
    p_ = q + 1;
    return checked(PyUnicode_DecodeUTF8(buf_.data(), static_cast<Py_ssize_t>(buf_.size()), "surrogatepass"));
  }

  // The four hex digits after "\u" at q, or -1.
  long hex4(const char* q) const {
    if (end_ - q < 6) return -1;
    long v = 0;
    for (int i = 2; i < 6; ++i) {
      const int d = hex_digit(q[i]);
      if (d < 0) return -1;
      v = v << 4 | d;
    }
    return v;
  }

  // "\uXXXX" at q (a high surrogate joined with a low one that follows as
  // "\uXXXX"); returns where the string goes on.
  const char* unicode_escape(const char* q) {
    // The host wants a character after the digits; the closing quote at least.
    if (end_ - q <= 6) fail("Invalid \\uXXXX escape", q + 1);
    const long c = hex4(q);
    if (c < 0) fail("Invalid \\uXXXX escape", q + 1);
    q += 6;
    char32_t cp = static_cast<char32_t>(c);
    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - q > 6 && q[0] == '\\' && q[1] == 'u') {
      const long low = hex4(q);
      if (low < 0) fail("Invalid \\uXXXX escape", q + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        q += 6;
      }
    }
    text::append_cp(buf_, cp);
    return q;
  }

  // Counts and line numbers repeat: the ints below kIntCache are made once.
  static constexpr long long kIntCache = 1 << 16;
  PyObject* integer(long long v) {
    if (v < 0 || v >= kIntCache) return checked(PyLong_FromLongLong(v));
    if (ints_.empty()) ints_.resize(kIntCache);
    PyObject*& slot = ints_[static_cast<std::size_t>(v)];
    if (!slot) slot = checked(PyLong_FromLongLong(v));
    return share(slot);
  }

  // An int when the text has neither fraction nor exponent, else a float.
  PyObject* number() {
    const char* start = p_;
    bool is_float = false;
    const char* q = core::lex_number(p_, end_, is_float);
    if (q == nullptr) fail("Expecting value", start);
    p_ = q;
    const std::size_t n = static_cast<std::size_t>(q - start);
    if (!is_float && n <= 18) {
      long long v = 0;
      for (const char* d = *start == '-' ? start + 1 : start; d < q; ++d) v = v * 10 + (*d - '0');
      return integer(*start == '-' ? -v : v);
    }
    num_.assign(start, n);
    if (!is_float) return checked(PyLong_FromString(num_.c_str(), nullptr, 10));
    const double d = PyOS_string_to_double(num_.c_str(), nullptr, nullptr);
    if (d == -1.0 && PyErr_Occurred()) throw pyb::error_already_set();
    return checked(PyFloat_FromDouble(d));
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<PyObject*> stack_;
  TextMemo memo_;
  std::vector<PyObject*> ints_;
  std::string buf_, num_;
};

// The host values of a tape, made as its events arrive: each container when
// it closes, at its final size, from the items waiting on one stack. Each
// string id becomes one str the first time it appears. An event out of
// place (a refused text) throws Refused, and the caller asks Reader for the
// host's message.
class TapeBuilder {
 public:
  struct Refused {};

  explicit TapeBuilder(JsonTape& tape) : t_(tape), events_(tape.events()), mask_(tape.event_mask()) {
    stack_.reserve(kStackRoom);
    keys_.reserve(kStackRoom);
  }
  ~TapeBuilder() {
    for (PyObject* o : stack_) Py_DECREF(o);
    // The strs lie far apart: each is fetched a few releases ahead.
    for (std::size_t i = 0; i < strs_.size(); ++i) {
      if (i + kAhead < strs_.size()) __builtin_prefetch(strs_[i + kAhead], 1);
      Py_DECREF(strs_[i]);
    }
    for (PyObject* o : ints_) Py_XDECREF(o);
  }
  TapeBuilder(const TapeBuilder&) = delete;
  TapeBuilder& operator=(const TapeBuilder&) = delete;

  PyObject* document() {
    PyObject* v = value(next());
    if (JsonTape::kind(next()) != JsonTape::kEnd) {
      Py_DECREF(v);
      throw Refused{};
    }
    return v;
  }

 private:
  std::uint64_t next() {
    if (i_ == ready_) catch_up();
    if ((i_ & (kConsumedEvery - 1)) == 0) t_.consumed(i_);
    if (i_ + 2 * kAhead < ready_) {
      prefetch_slot(events_[(i_ + 2 * kAhead) & mask_]);
      prefetch(events_[(i_ + kAhead) & mask_]);
    }
    return events_[i_++ & mask_];
  }

  // The str table's slot of a string event further ahead, so that finding
  // its str then is no cache miss either.
  void prefetch_slot(std::uint64_t e) const {
    if (JsonTape::kind(e) != JsonTape::kString) return;
    const std::uint64_t id = JsonTape::operand(e);
    if (id < strs_.size()) __builtin_prefetch(&strs_[id], 0);
  }

  // A str that an event a little ahead shares is fetched into the cache
  // meanwhile: its reference count is written when that event is reached,
  // and the strs of a large document lie far apart.
  static constexpr std::size_t kAhead = 8;
  void prefetch(std::uint64_t e) const {
    if (JsonTape::kind(e) != JsonTape::kString) return;
    const std::uint64_t id = JsonTape::operand(e);
    if (id < strs_.size()) __builtin_prefetch(strs_[id], 1);
  }

  // Waits for event i_ to be published. The builder outruns the reader in
  // places: after a short spin it naps, leaving the processor to the reader
  // rather than asking for it back at once, a batch of events at a time.
  void catch_up() {
    for (unsigned polls = 0; (ready_ = t_.ready()) <= i_; ++polls)
      if (polls >= kSpins) std::this_thread::sleep_for(kNap);
  }
  // How often the builder tells a windowed tape how far it has read.
  static constexpr std::size_t kConsumedEvery = 1024;
  static constexpr unsigned kSpins = 64;
  static constexpr std::chrono::microseconds kNap{20};

  static constexpr std::size_t kStackRoom = 4096;

  static PyObject* checked(PyObject* o) {
    if (!o) throw pyb::error_already_set();
    return o;
  }
  static PyObject* share(PyObject* o) {
    Py_INCREF(o);
    return o;
  }

  // The nesting of the open containers, counted on from the thread's own
  // as DepthGuard counts it, the native stack asked about every few levels
  // only (the frames in between take far less than the reserve).
  class Nesting {
   public:
    explicit Nesting(int& depth) : depth_(depth) {
      constexpr std::size_t kStackReserve = std::size_t{512} << 10;
      if (++depth_ > kMaxWalkDepth || (depth_ % 16 == 0 && stack_remaining() < kStackReserve)) {
        --depth_;
        throw RecursionError("maximum recursion depth exceeded");
      }
    }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    int& depth_;
  };

  void push(PyObject* o) {
    try {
      stack_.push_back(o);
    } catch (...) {
      Py_DECREF(o);
      throw;
    }
  }

  // A new reference to the value that event e starts.
  PyObject* value(std::uint64_t e) {
    switch (JsonTape::kind(e)) {
      case JsonTape::kString: return share(str(JsonTape::operand(e)));
      case JsonTape::kInt: return integer(JsonTape::int_value(e));
      case JsonTape::kObject: return object();
      case JsonTape::kArray: return array();
      case JsonTape::kNull: return share(Py_None);
      case JsonTape::kTrue: return share(Py_True);
      case JsonTape::kFalse: return share(Py_False);
      case JsonTape::kNumber: return number(JsonTape::operand(e));
      case JsonTape::kNaN: return checked(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
      case JsonTape::kInfinity: return checked(PyFloat_FromDouble(HUGE_VAL));
      case JsonTape::kNegInfinity: return checked(PyFloat_FromDouble(-HUGE_VAL));
      default: throw Refused{};
    }
  }

  PyObject* array() {
    const Nesting guard(depth_);
    const std::size_t base = stack_.size();
    for (std::uint64_t e; JsonTape::kind(e = next()) != JsonTape::kArrayEnd;) push(value(e));
    const std::size_t n = stack_.size() - base;
    PyObject* list = checked(PyList_New(static_cast<Py_ssize_t>(n)));
    if (n) std::memcpy(&PyList_GET_ITEM(list, 0), stack_.data() + base, n * sizeof(PyObject*));
    stack_.resize(base);
    return list;
  }

  PyObject* object() {
    const Nesting guard(depth_);
    const std::size_t base = stack_.size(), key_base = keys_.size();
    for (std::uint64_t e; JsonTape::kind(e = next()) != JsonTape::kObjectEnd;) {
      if (JsonTape::kind(e) != JsonTape::kString) throw Refused{};
      keys_.push_back(str(JsonTape::operand(e)));  // borrowed: strs_ holds it
      push(value(next()));
    }
    const std::size_t n = stack_.size() - base;
    // A key order that recurs shares its layout's key table.
    if (n > 0 && n <= KeyOrders::kMaxKeys) {
      if (const DictLayout* layout = orders_.find({keys_.data() + key_base, n})) {
        PyObject* values[KeyOrders::kMaxKeys];
        std::memcpy(values, stack_.data() + base, n * sizeof(PyObject*));
        stack_.resize(base);
        keys_.resize(key_base);
        return layout->take(values);
      }
    }
    // Sized for its items at once: a record of more than five keys is not
    // grown on the way.
    PyObject* dict = checked(_PyDict_NewPresized(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i) {
      if (PyDict_SetItem(dict, keys_[key_base + i], stack_[base + i]) < 0) {
        Py_DECREF(dict);
        throw pyb::error_already_set();
      }
    }
    for (std::size_t i = base; i < stack_.size(); ++i) Py_DECREF(stack_[i]);
    stack_.resize(base);
    keys_.resize(key_base);
    return dict;
  }

  // A borrowed str for the id; ids first appear in order.
  PyObject* str(std::uint64_t id) {
    if (id < strs_.size()) return strs_[id];
    assert(id == strs_.size());
    const JsonTape::Str& s = t_.str(id);
    const std::string_view bytes = t_.str_bytes(s);
    PyObject* o;
    if (s.plain && (o = layout_key(bytes))) {
      // A key the process's layouts hold: the dicts made from them and the
      // rest of the document share the one str.
      Py_INCREF(o);
    } else if (s.plain) {
      o = checked(PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127));
      std::memcpy(PyUnicode_1BYTE_DATA(o), bytes.data(), bytes.size());
    } else {
      o = checked(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass"));
    }
    try {
      strs_.push_back(o);
    } catch (...) {
      Py_DECREF(o);
      throw;
    }
    return o;
  }

  // Counts and line numbers repeat: the ints below kIntCache are made once.
  static constexpr std::int64_t kIntCache = 1 << 16;
  PyObject* integer(std::int64_t v) {
    if (v < 0 || v >= kIntCache) return checked(PyLong_FromLongLong(v));
    if (ints_.empty()) ints_.resize(kIntCache);
    PyObject*& slot = ints_[static_cast<std::size_t>(v)];
    if (!slot) slot = checked(PyLong_FromLongLong(v));
    return share(slot);
  }

  // A number the tape left in the text: a large int or a float.
  PyObject* number(std::uint64_t offset) {
    bool is_float = false;
    num_.assign(JsonTape::number_at(t_.text(), static_cast<std::size_t>(offset), is_float));
    if (!is_float) return checked(PyLong_FromString(num_.c_str(), nullptr, 10));
    const double d = PyOS_string_to_double(num_.c_str(), nullptr, nullptr);
    if (d == -1.0 && PyErr_Occurred()) throw pyb::error_already_set();
    return checked(PyFloat_FromDouble(d));
  }

  JsonTape& t_;
  const std::uint64_t* events_;
  std::size_t mask_;
  int depth_ = DepthGuard::depth();
  std::size_t i_ = 0, ready_ = 0;
  std::vector<PyObject*> stack_, keys_, strs_, ints_;
  std::string num_;
  KeyOrders orders_;  // keys are strs_'s
};

// Reads the text's tape on a thread of its own while the caller builds from
// it, the events passing through a window that stays in the cache; a short
// text is read first, inline and whole, as a thread would cost more than it
// saves. Going, it stops the read and waits for it.
class TapeReading {
 public:
  explicit TapeReading(std::string_view text) {
    if (text.size() >= kThreadedText) {
      tape_ = std::make_unique<JsonTape>(text, kWindow);
      try {
        thread_ = std::thread([t = tape_.get()] { t->read(); });
        return;
      } catch (const std::system_error&) {
      }
    }
    tape_ = std::make_unique<JsonTape>(text);
    tape_->read();
  }
  ~TapeReading() {
    if (!thread_.joinable()) return;
    tape_->abandon();
    thread_.join();
  }
  TapeReading(const TapeReading&) = delete;
  TapeReading& operator=(const TapeReading&) = delete;

  JsonTape& tape() { return *tape_; }
  // The tape, once the read is over (the reading going or gone).
  std::unique_ptr<JsonTape> finished() {
    if (thread_.joinable()) {
      tape_->abandon();
      thread_.join();
    }
    return std::move(tape_);
  }

 private:
  // Text from which the tape is read on a thread beside the building.
  static constexpr std::size_t kThreadedText = std::size_t{64} << 10;
  // Events in the window: 1 MiB.
  static constexpr std::size_t kWindow = std::size_t{1} << 17;

  std::unique_ptr<JsonTape> tape_;
  std::thread thread_;
};

}  // namespace

// Text whose tape is released off the calling thread.
constexpr std::size_t kLargeText = std::size_t{64} << 10;
// Text from which the object arenas are mapped ahead on a thread, and how
// many at most (the reader fills an arena from half a megabyte of text or so).
constexpr std::size_t kArenasAheadText = std::size_t{4} << 20;
constexpr std::size_t kArenasAhead = 6;

pybind11::object loads_host(std::string_view text) {
  // Nothing here runs host code, so a paused collector is not observable;
  // running, it would walk the growing document over and over.
  GcPause pause;
  // A large document's arenas are mapped ahead, off this thread.
  std::optional<PrefaultedArenas> arenas;
  if (text.size() >= kArenasAheadText) arenas.emplace(kArenasAhead);
  else arenas.emplace();
  {
    TapeReading reading(text);
    pyb::object value;
    try {
      TapeBuilder builder(reading.tape());
      value = pyb::reinterpret_steal<pyb::object>(builder.document());
    } catch (const TapeBuilder::Refused&) {
    }
    // A large document's tables are megabytes: unmapped off this thread.
    std::unique_ptr<JsonTape> tape = reading.finished();
    if (text.size() >= kLargeText) core::release_later(std::shared_ptr<const void>(std::move(tape)));
    if (value) return value;
  }
  // A refused text: the one-pass reader finds the same fault and words it
  // as the host does.
  Reader reader(text);
  return pyb::reinterpret_steal<pyb::object>(reader.document());
}

}  // namespace core::py
