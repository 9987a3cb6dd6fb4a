/*
 * Turns Json values into a compact tape of tagged bytes, kept inside a Json binary, and turns them
 * back. Packer writes the tape and replaces a repeated short text by the index of its first copy;
 * Unpacker rebuilds the Json, and TapeWriter writes the JSON text without building it. A second
 * form, rows, holds one tape for each item of an array or object, followed by a table of offsets,
 * so that one item can be read alone: pack_rows_run makes pieces, join_rows puts them together and
 * RowsView finds a row. Text indexes depend on the order of the tape, so a reader must walk even
 * the values it does not want.
 */
#include "core/packed.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/depth.h"
#include "core/errors.h"

namespace core {

namespace {

using Bytes = std::vector<std::uint8_t>;


// Texts longer than this are written in full every time: long texts rarely
// repeat, and hashing them would cost more than it saves.
constexpr std::size_t kShareUpTo = 96;

// The texts met so far in one value, by content: an open-addressing table
// of their indexes, emptied between values by a new generation rather than
// by clearing it.
class TextIndex {
 public:
  // Must run before the first find_or_add: a new slot is stamped 0, and so is generation_ until
  // this makes it 1, so unused slots would pass for taken ones.
  void reset() {
    views_.clear();
    if (++generation_ == 0) {  // wrapped: stale stamps could match again
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
  }

  // The index of a text equal to `s` met before, or -1 after remembering
  // `s` as the text of index `next`.
  std::int64_t find_or_add(std::string_view s, std::uint64_t next) {
    // Keeps the table at most half full, so a probe ends at a free slot. It also makes the first
    // table, since 0 >= 0 holds when there are no slots; later, 64 slots grow to 128 once 32 texts
    // are held.
    if (views_.size() * 2 >= slots_.size()) grow();
    // The mask stands in for a modulo because sizes are powers of two: 64, then doubled.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(s) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      // A slot stamped by an earlier value counts as free, which is how reset empties the table
      // without touching it.
      if (slot.generation != generation_) {
        slot = {generation_, static_cast<std::uint32_t>(views_.size())};
        views_.push_back({s, next});
        return -1;
      }
      // Different texts can share a slot's probe path, so the text itself is compared and the
      // probe goes on when it differs.
      if (views_[slot.at].first == s) return static_cast<std::int64_t>(views_[slot.at].second);
    }
  }

 private:
  struct Slot {
    std::uint32_t generation = 0, at = 0;  // at: the text's place in views_
  };

  // Places the texts again from views_ alone, so slots of older generations are left behind. The
  // texts are known to be distinct, so only a free slot is sought and no text is compared.
  void grow() {
    std::vector<Slot> bigger(std::max<std::size_t>(64, slots_.size() * 2));
    const std::size_t mask = bigger.size() - 1;
    for (std::uint32_t at = 0; at < views_.size(); ++at) {
      std::size_t i = std::hash<std::string_view>{}(views_[at].first) & mask;
      while (bigger[i].generation == generation_) i = (i + 1) & mask;
      bigger[i] = {generation_, at};
    }
    slots_ = std::move(bigger);
  }

  std::vector<Slot> slots_;
  std::vector<std::pair<std::string_view, std::uint64_t>> views_;  // (text, its index in the tape)
  std::uint32_t generation_ = 0;
};

// A thread's packing buffer is kept between values up to this size.
constexpr std::size_t kKeepBuffer = std::size_t{1} << 20;

// Writes a value depth first. One Packer can serve many values in turn, because run and append
// each start the text numbering again from 0, which lets each tape be read by itself.
class Packer : TapeTags {
 public:
  Bytes run(const Json& v) {
    out_.clear();
    seen_.reset();
    texts_ = 0;
    value(v);
    Bytes tape(out_.begin(), out_.end());  // sized to fit: the tape is kept
    // Swapping with an empty vector gives the memory back, which clear() would not do; one huge
    // value then does not pin its buffer for the life of the thread.
    if (out_.capacity() > kKeepBuffer) Bytes().swap(out_);
    return tape;
  }

  // The tape of `v` appended to `dest`.
  void append(const Json& v, Bytes& dest) {
    // With the buffers swapped, the writing methods add straight after the bytes dest already
    // holds, and no second copy is made.
    out_.swap(dest);
    seen_.reset();
    texts_ = 0;
    try {
      value(v);
    } catch (...) {
      // Gives dest its own bytes back before the error leaves, followed by whatever part of the
      // tape was already written.
      out_.swap(dest);
      throw;
    }
    out_.swap(dest);
  }

 private:
  void byte(std::uint8_t b) { out_.push_back(b); }
  // Seven bits a byte, lowest first, with the high bit set on all but the last byte: 300 becomes
  // 0xAC 0x02.
  void varint(std::uint64_t n) {
    while (n >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(n | 0x80));
      n >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(n));
  }
  void raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }

  // The index of a text met before, or -1 (and the text is remembered).
  std::int64_t shared(std::string_view s) {
    // Each text written in full takes an index, even one too long to be looked up, so positions
    // stay in step with the tape. For "a", a 200-byte text, "b" and "a" again, the indexes are 0,
    // 1 and 2, and the last "a" refers to 0.
    const std::uint64_t index = texts_++;
    if (s.size() > kShareUpTo) return -1;
    const std::int64_t at = seen_.find_or_add(s, index);
    if (at >= 0) --texts_;  // a reference adds no entry
    return at;
  }

  // Values and keys share one numbering, so in {"id": "id"} the value is written as a reference to
  // its own key.
  void text(const std::string& s) {
    if (const std::int64_t at = shared(s); at >= 0) {
      byte(kTextRef);
      varint(static_cast<std::uint64_t>(at));
      return;
    }
    byte(kText);
    varint(s.size());
    raw(s.data(), s.size());
  }

  // A key has no tag byte; the low bit of its first varint tells the two forms apart. A new key
  // "name" starts with 4 << 1 = 8 and its bytes follow, while a reference to text 3 is the single
  // number 3 << 1 | 1 = 7.
  void key(const std::string& s) {
    if (const std::int64_t at = shared(s); at >= 0) {
      varint(static_cast<std::uint64_t>(at) << 1 | 1);
      return;
    }
    varint(static_cast<std::uint64_t>(s.size()) << 1);
    raw(s.data(), s.size());
  }

  void value(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        return byte(kNull);
      case Json::value_t::boolean:
        return byte(v.get<bool>() ? kTrue : kFalse);
      case Json::value_t::number_integer: {
        const auto n = v.get<std::int64_t>();
        byte(kInt);
        // Zigzag puts the sign in the low bit so that small negative numbers stay short: 0, -1, 1,
        // -2 become 0, 1, 2, 3. The shift by 63 gives all ones for a negative n and zero
        // otherwise.
        return varint((static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63));
      }
      case Json::value_t::number_unsigned:
        // Unsigned numbers have their own tag, so they come back with the same Json type and keep
        // the full 64-bit range.
        byte(kUnsigned);
        return varint(v.get<std::uint64_t>());
      case Json::value_t::number_float: {
        const double d = v.get<double>();
        byte(kFloat);
        // The double's bytes go in as they lie in memory, so it comes back bit for bit, in the
        // byte order of the machine that packed it.
        return raw(&d, sizeof d);
      }
      case Json::value_t::string:
        return text(v.get_ref<const std::string&>());
      case Json::value_t::array: {
        const DepthGuard guard;
        byte(kArray);
        varint(v.size());
        for (const Json& item : v) value(item);
        return;
      }
      case Json::value_t::object: {
        const DepthGuard guard;
        byte(kObject);
        varint(v.size());
        for (const auto& [k, item] : v.items()) {
          key(k);
          value(item);
        }
        return;
      }
      case Json::value_t::binary: {
        const Json::binary_t& b = v.get_binary();
        byte(kBinary);
        // The flag keeps a binary without a subtype distinct from one whose subtype is 0; the
        // subtype itself follows only when the flag is 1.
        byte(b.has_subtype() ? 1 : 0);
        if (b.has_subtype()) varint(b.subtype());
        varint(b.size());
        return raw(b.data(), b.size());
      }
      case Json::value_t::discarded:
        return byte(kDiscarded);
    }
  }

  Bytes out_;
  TextIndex seen_;  // views into the value being packed
  std::uint64_t texts_ = 0;
};

class Unpacker : TapeReader {
 public:
  Unpacker(const std::uint8_t* begin, const std::uint8_t* end) : TapeReader(begin, end) {}

  Json run() {
    Json v = value();
    // A tape holds exactly one value, so bytes left after it mean damage.
    if (!at_end()) damaged();
    return v;
  }

 private:
  Json value() {
    switch (byte()) {
      case kNull:
        return nullptr;
      case kFalse:
        return false;
      case kTrue:
        return true;
      case kInt:
        return zigzag();
      case kUnsigned:
        return varint();
      case kFloat:
        return float_bytes();
      case kText:
        return std::string(fresh(count()));
      case kTextRef:
        return std::string(met(varint()));
      case kArray: {
        const DepthGuard guard;
        const std::size_t n = count();
        Json v = Json::array();
        auto& items = v.get_ref<Json::array_t&>();
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i) items.push_back(value());
        return v;
      }
      case kObject: {
        const DepthGuard guard;
        const std::size_t n = count();
        Json v = Json::object();
        // The keys were distinct when packed: the entries go straight in,
        // without the object's linear search for each key.
        auto& pairs = static_cast<std::vector<Json::object_t::value_type>&>(v.get_ref<Json::object_t&>());
        pairs.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          // The key is read in a statement of its own because it comes first on the tape, and C++
          // does not fix the order in which the arguments of one call are evaluated.
          std::string k(key());
          pairs.emplace_back(std::move(k), value());
        }
        return v;
      }
      case kBinary: {
        const std::uint8_t flag = byte();
        if (flag > 1) damaged();
        const std::uint64_t subtype = flag ? varint() : 0;
        const std::size_t n = count();
        const std::uint8_t* p = take(n);
        Bytes data(p, p + n);
        // A packed value nested here comes back as the binary it was, still packed.
        return flag ? Json::binary(std::move(data), subtype) : Json::binary(std::move(data));
      }
      case kDiscarded:
        return Json(Json::value_t::discarded);
      default:
        damaged();
    }
  }
};

// The text core::dumps writes for the value a tape holds, read straight off
// the tape. Tuples, sets and big ints are one-key objects whose key is their
// tag, as in the plain value.
class TapeWriter : TapeReader {
 public:
  // Keeps references to out and o, so both must outlive the writer.
  TapeWriter(const std::uint8_t* begin, const std::uint8_t* end, std::string& out, const DumpOptions& o)
      : TapeReader(begin, end), out_(out), o_(o) {}

  // `level` is the nesting depth at which the value stands in the surrounding text; it affects
  // only the indentation.
  void run(int level) {
    value(level);
    if (!at_end()) damaged();
  }

 private:
  static constexpr char kTupleTag = '\xFF', kSetTag = '\xFE', kBigIntTag = '\xFD';

  void newline(int level) {
    // A negative indent keeps everything on one line, while 0 still breaks lines. With indent 2,
    // level 3 gives a newline and six spaces.
    if (o_.indent < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(o_.indent) * static_cast<std::size_t>(level), ' ');
  }

  // Numbers go through dump_append, so they are formatted as they would be for a plain value.
  void scalar(const Json& v, int level) { dump_append(out_, v, o_, level); }

  void text(std::string_view s) { write_json_string(out_, s, o_.ensure_ascii); }

  // The items of an array, its count read.
  void items(std::size_t n, int level) {
    // Returns early so that an empty array stays [] with no line break inside, even when
    // indenting.
    if (n == 0) {
      out_.append("[]", 2);
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out_ += o_.item_sep;
      newline(level + 1);
      value(level + 1);
    }
    newline(level);
    out_ += ']';
  }

  void member(std::string_view k, bool first, int level) {
    if (!first) out_ += o_.item_sep;
    newline(level + 1);
    text(k);
    out_ += o_.key_sep;
    value(level + 1);
  }

  void object(std::size_t n, int level) {
    if (n == 0) {
      out_.append("{}", 2);
      return;
    }
    // The first key has to be read before it is known whether this is a real object or a tagged
    // value, so it is handed on to member below instead of being read there.
    const std::string_view first = key();
    // The bytes 0xFD to 0xFF do not occur in valid UTF-8, so such a key cannot be an ordinary one.
    // The cast matters where char is signed, since '\xFF' would then compare as -1.
    if (n == 1 && first.size() == 1 && static_cast<unsigned char>(first[0]) >= 0xFD) {
      if (first[0] == kSetTag) throw TypeError("Object of type set is not JSON serializable");
      if (first[0] == kTupleTag) {
        // The array's tag is consumed here because items expects to start right after the count.
        // The tuple is written at the object's own level, as a plain array.
        if (byte() != kArray) damaged();
        return items(count(), level);
      }
      if (first[0] == kBigIntTag) {
        // The digits are held as a text, possibly a reference to an earlier one, and go out
        // without quotes so that they read as a number.
        const std::uint8_t tag = byte();
        if (tag == kText) {
          out_ += fresh(count());
        } else if (tag == kTextRef) {
          out_ += met(varint());
        } else {
          damaged();
        }
        return;
      }
    }
    out_ += '{';
    member(first, true, level);
    for (std::size_t i = 1; i < n; ++i) member(key(), false, level);
    newline(level);
    out_ += '}';
  }

  void value(int level) {
    switch (byte()) {
      case kNull:
        out_.append("null", 4);
        return;
      case kFalse:
        out_.append("false", 5);
        return;
      case kTrue:
        out_.append("true", 4);
        return;
      case kInt:
        return scalar(Json(zigzag()), level);
      case kUnsigned:
        return scalar(Json(varint()), level);
      case kFloat:
        return scalar(Json(float_bytes()), level);
      case kText:
        return text(fresh(count()));
      case kTextRef:
        return text(met(varint()));
      case kArray: {
        const DepthGuard guard;
        return items(count(), level);
      }
      case kObject: {
        const DepthGuard guard;
        return object(count(), level);
      }
      case kBinary: {
        const std::uint8_t flag = byte();
        if (flag > 1) damaged();
        const std::uint64_t subtype = flag ? varint() : 0;
        const std::size_t n = count();
        const std::uint8_t* p = take(n);
        if (!flag || subtype != kPackedSubtype) throw TypeError("Object of this type is not JSON serializable");
        // A packed value inside this one has its own text numbering, so a separate writer reads
        // its bytes; it continues at the same level. Other binaries have no JSON form and are
        // refused above.
        return TapeWriter(p, p + n, out_, o_).run(level);
      }
      case kDiscarded:
        throw TypeError("Object of this type is not JSON serializable");
      default:
        damaged();
    }
  }

  std::string& out_;
  const DumpOptions& o_;
};

}  // namespace

void TapeReader::damaged() { throw ValueError("damaged packed value"); }

double TapeReader::float_bytes() {
  double d;
  // Copied rather than read through a pointer, because a float can start at any byte of the tape
  // and need not be aligned.
  std::memcpy(&d, take(sizeof d), sizeof d);
  return d;
}

// A value that is already packed is not recognised here: it becomes a binary inside a new tape,
// and one unpack gives the packed value back.
Json pack(const Json& v) {
  thread_local Packer packer;  // its buffer and text table are reused
  return Json::binary(packer.run(v), kPackedSubtype);
}

namespace {
bool has_subtype(const Json& v, std::uint64_t subtype) {
  // Tested first because get_binary throws for a Json of another type.
  if (!v.is_binary()) return false;
  const Json::binary_t& b = v.get_binary();
  return b.has_subtype() && b.subtype() == subtype;
}

// The rows' buffer: each row (an object's row: varint key length, the key,
// then the tape; an array's: the tape), then the rows' offsets and the end
// of the last row (8 bytes each), the row count (8 bytes) and the kind (1
// byte: 0 array, 1 object).
constexpr std::size_t kWord = 8;

// Writes the low byte first whatever the machine's own order, so 258 becomes 2, 1 and six zeros.
// The fixed width lets RowsView reach an offset by multiplication.
void put_word(Bytes& out, std::uint64_t n) {
  for (std::size_t i = 0; i < kWord; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
std::uint64_t get_word(const std::uint8_t* p) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < kWord; ++i) n |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return n;
}
[[noreturn]] void damaged_rows() { throw ValueError("damaged packed rows"); }

// The same encoding as Packer's varint, for a row's key length, which lies outside the tape;
// RowsView::row decodes it.
void put_varint(Bytes& out, std::uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(n));
}
}  // namespace

// True for both forms, so code that goes on to read a single tape has to rule out is_rows first,
// as unpack does.
bool is_packed(const Json& v) { return has_subtype(v, kPackedSubtype) || has_subtype(v, kRowsSubtype); }

bool is_rows(const Json& v) { return has_subtype(v, kRowsSubtype); }

// Moves r past one whole value. Arrays and objects store a count of items but no length in bytes,
// so the only way to their end is through each item.
void skip_value(TapeReader& r) {
  const std::uint8_t tag = r.byte();
  switch (tag) {
    case TapeTags::kNull:
    case TapeTags::kFalse:
    case TapeTags::kTrue:
    case TapeTags::kDiscarded:
      return;
    case TapeTags::kInt:
    case TapeTags::kUnsigned:
      r.varint();
      return;
    case TapeTags::kFloat:
      r.float_bytes();
      return;
    case TapeTags::kText:
    case TapeTags::kTextRef:
      // Goes through the reader's text handling, since a later reference may point at a text met
      // inside the skipped value.
      r.text(tag);
      return;
    case TapeTags::kArray: {
      const DepthGuard guard;
      for (std::size_t n = r.count(); n > 0; --n) skip_value(r);
      return;
    }
    case TapeTags::kObject: {
      const DepthGuard guard;
      for (std::size_t n = r.count(); n > 0; --n) {
        r.key();
        skip_value(r);
      }
      return;
    }
    case TapeTags::kBinary: {
      const std::uint8_t flag = r.byte();
      if (flag > 1) TapeReader::damaged();
      if (flag) r.varint();
      r.take(r.count());
      return;
    }
    default:
      TapeReader::damaged();
  }
}

// Tells, without building the value, whether it is an object whose members are all arrays. {"a":
// [1], "b": []} passes, as does an empty object; {"a": 1} fails, and so does a tuple as a member,
// because it is packed as an object. Packed rows give false.
bool is_packed_lists_by_key(const Json& v) {
  if (!has_subtype(v, kPackedSubtype)) return false;
  const Json::binary_t& tape = v.get_binary();
  TapeReader r(tape.data(), tape.data() + tape.size());
  if (r.byte() != TapeTags::kObject) return false;
  const std::size_t n = r.count();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view k = r.key();
    // A one-key object under a tag is a tuple, set or big int, not a dict.
    if (n == 1 && k.size() == 1 && static_cast<unsigned char>(k[0]) >= 0xFD) return false;
    // Reading the tag leaves r at the item count, so the items are skipped one by one here rather
    // than by skip_value on the array.
    if (r.byte() != TapeTags::kArray) return false;
    for (std::size_t items = r.count(); items > 0; --items) skip_value(r);
  }
  if (!r.at_end()) TapeReader::damaged();
  return true;
}

// Gives an object with the same keys in the same order, each holding null: {"a": [1, 2], "b": 5}
// becomes {"a": null, "b": null}. Packed rows are refused.
Json unpack_keys(const Json& packed) {
  if (!has_subtype(packed, kPackedSubtype)) throw TypeError("not a packed value");
  const Json::binary_t& tape = packed.get_binary();
  TapeReader r(tape.data(), tape.data() + tape.size());
  if (r.byte() != TapeTags::kObject) throw TypeError("not a packed object");
  const std::size_t n = r.count();
  Json out = Json::object();
  // The keys were distinct when packed: no search for each.
  auto& pairs = static_cast<JsonPairs&>(out.get_ref<Json::object_t&>());
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    pairs.emplace_back(std::string(r.key()), nullptr);
    // The next key begins where this value ends, and it may refer to a text inside it.
    skip_value(r);
  }
  if (!r.at_end()) TapeReader::damaged();
  return out;
}

// Packs items begin up to, not including, end as one piece for join_rows. Offsets count from the
// start of this piece's own data, and join_rows shifts them later. The packed items of the section
// become null, but its keys and size stay, so positions mean the same for the next piece.
RowsRun pack_rows_run(Json& section, std::size_t begin, std::size_t end) {
  const bool object = section.is_object();
  if (!object && !section.is_array()) throw TypeError("rows are made of an array or an object");
  end = std::min(end, section.size());
  RowsRun run;
  // An empty range gives an empty run, which adds nothing when joined.
  if (begin >= end) return run;
  run.offsets.reserve(end - begin);
  thread_local Packer packer;
  auto add = [&](const std::string* key, Json& item) {
    run.offsets.push_back(run.data.size());
    if (key) {
      put_varint(run.data, key->size());
      run.data.insert(run.data.end(), key->begin(), key->end());
    }
    // An item packed earlier is already a tape with its own text numbering, so its bytes serve as
    // the row unchanged. Packing it again would wrap it in a binary.
    if (has_subtype(item, kPackedSubtype)) {
      const Json::binary_t& tape = item.get_binary();
      run.data.insert(run.data.end(), tape.begin(), tape.end());
    } else {
      packer.append(item, run.data);
    }
    item = nullptr;  // the plain item goes as soon as its row is written
  };
  if (object) {
    auto& pairs = section.get_ref<Json::object_t&>();
    for (std::size_t i = begin; i < end; ++i) {
      auto& kv = *(pairs.begin() + static_cast<std::ptrdiff_t>(i));
      add(&kv.first, kv.second);
    }
  } else {
    auto& items = section.get_ref<Json::array_t&>();
    for (std::size_t i = begin; i < end; ++i) add(nullptr, items[i]);
  }
  return run;
}

// Joins the runs in the order given, which must be the order of the rows, and empties them on the
// way. `object` must match the section they came from, as it decides whether readers expect a key
// before each tape.
Json join_rows(std::vector<RowsRun>& runs, bool object) {
  std::size_t bytes = 0, count = 0;
  for (const RowsRun& r : runs) {
    bytes += r.data.size();
    count += r.offsets.size();
  }
  Bytes out;
  // The words are one offset per row, the end of the last row and the count, then one byte for the
  // kind. Three rows of 40 bytes in total take 40 + 5 * 8 + 1 = 81.
  out.reserve(bytes + (count + 2) * kWord + 1);
  std::vector<std::uint64_t> bases;  // where each run's rows start
  bases.reserve(runs.size());
  for (RowsRun& r : runs) {
    bases.push_back(out.size());
    out.insert(out.end(), r.data.begin(), r.data.end());
    // Frees each piece once it is copied, so that the pieces and the joined buffer are not all
    // held to the end.
    Bytes().swap(r.data);
  }
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // With runs of 10 and 7 bytes the bases are 0 and 10, so offset 4 in the second run becomes
    // 14.
    for (std::uint64_t o : runs[k].offsets) put_word(out, bases[k] + o);
    std::vector<std::uint64_t>().swap(runs[k].offsets);
  }
  // The end of the last row is also where the offset table starts, which RowsView uses as a check.
  put_word(out, bytes);
  put_word(out, count);
  out.push_back(object ? 1 : 0);
  return Json::binary(std::move(out), kRowsSubtype);
}

Json pack_rows(Json& section) {
  // Read before the section is packed and set to null, when its type would be lost.
  const bool object = section.is_object();
  std::vector<RowsRun> runs;
  runs.push_back(pack_rows_run(section, 0, section.size()));
  section = nullptr;
  return join_rows(runs, object);
}

// Finds the parts from the end backwards: kind, count, then offsets. It keeps pointers into the
// binary, so `rows` must outlive the view and stay unchanged.
RowsView::RowsView(const Json& rows) {
  if (!is_rows(rows)) throw TypeError("not packed rows");
  const Json::binary_t& b = rows.get_binary();
  data_ = b.data();
  const std::size_t n = b.size();
  // Even with no rows there are the end word, the count word and the kind byte, 17 bytes in all.
  if (n < 2 * kWord + 1) damaged_rows();
  object_ = b[n - 1] != 0;
  count_ = get_word(data_ + n - 1 - kWord);
  const std::size_t table = n - 1 - kWord;
  // The table needs count_ + 1 words. Comparing with a quotient avoids multiplying a damaged, huge
  // count, which could overflow. For the 81-byte example, table is 72 and 3 < 9 holds, which puts
  // offsets_ at 72 - 32 = 40.
  if (count_ >= table / kWord) damaged_rows();
  offsets_ = data_ + table - (count_ + 1) * kWord;
  end_ = static_cast<std::size_t>(offsets_ - data_);
  if (get_word(offsets_ + count_ * kWord) != end_) damaged_rows();
}

RowsView::Row RowsView::row(std::size_t i) const {
  if (i >= count_) throw IndexError("row index out of range");
  // The last row needs no special case, since the word after its offset is the end of all rows.
  const std::uint64_t begin = get_word(offsets_ + i * kWord), end = get_word(offsets_ + (i + 1) * kWord);
  if (begin > end || end > end_) damaged_rows();
  Row r;
  const std::uint8_t* p = data_ + begin;
  const std::uint8_t* stop = data_ + end;
  if (object_) {
    std::uint64_t len = 0;
    int shift = 0;
    for (;; shift += 7) {
      // Stops at the row's end, or after ten bytes, beyond which the shift would exceed 64 bits.
      if (p == stop || shift >= 64) damaged_rows();
      const std::uint8_t b = *p++;
      len |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    // Compares with the bytes left rather than adding len to p, which could run past the buffer.
    if (len > static_cast<std::uint64_t>(stop - p)) damaged_rows();
    // A view into the rows' buffer, not a copy, so it is valid only as long as that buffer.
    r.key = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    p += len;
  }
  r.begin = p;
  r.end = stop;
  return r;
}

// Gives the item only; for an object's row the key stays in row.key.
Json unpack_row(const RowsView::Row& row) { return Unpacker(row.begin, row.end).run(); }

void dump_row(std::string& out, const RowsView::Row& row, const DumpOptions& opt, int level) {
  // The tape yields members in stored order, so sorting needs the whole value built first.
  if (opt.sort_keys) return dump_append(out, unpack_row(row), opt, level);
  TapeWriter(row.begin, row.end, out, opt).run(level);
}

Json unpack_rows(const Json& rows) {
  const RowsView view(rows);
  if (!view.object()) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(view.size());
    for (std::size_t i = 0; i < view.size(); ++i) items.push_back(unpack_row(view.row(i)));
    return out;
  }
  Json out = Json::object();
  // The keys come from one object and are therefore distinct, so they are appended without a
  // search.
  auto& pairs = static_cast<std::vector<Json::object_t::value_type>&>(out.get_ref<Json::object_t&>());
  pairs.reserve(view.size());
  for (std::size_t i = 0; i < view.size(); ++i) {
    const RowsView::Row r = view.row(i);
    pairs.emplace_back(std::string(r.key), unpack_row(r));
  }
  return out;
}

// Undoes one level of packing, choosing the reader by subtype.
Json unpack(const Json& packed) {
  if (!is_packed(packed)) throw TypeError("not a packed value");
  if (is_rows(packed)) return unpack_rows(packed);
  const Json::binary_t& tape = packed.get_binary();
  return Unpacker(tape.data(), tape.data() + tape.size()).run();
}

void dump_packed(std::string& out, const Json& packed, const DumpOptions& opt, int level) {
  if (!is_packed(packed)) throw TypeError("not a packed value");
  // Rows are built as a plain value too, since TapeWriter reads a single tape and knows nothing of
  // the offset table.
  if (opt.sort_keys || is_rows(packed)) return dump_append(out, unpack(packed), opt, level);
  const Json::binary_t& tape = packed.get_binary();
  TapeWriter(tape.data(), tape.data() + tape.size(), out, opt).run(level);
}

// Unpacks v in place and returns it; a value that is not packed is left as it is. The new value is
// complete before it is assigned, so v is unchanged if unpacking throws.
Json& unpacked(Json& v) {
  if (is_packed(v)) v = unpack(v);
  return v;
}

}  // namespace core
