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

enum Tag : std::uint8_t {
  kNull,
  kFalse,
  kTrue,
  kInt,       // zigzag varint
  kUnsigned,  // varint
  kFloat,     // 8 bytes
  kText,      // a text met first: varint length, bytes
  kTextRef,   // a text met before: varint index
  kArray,     // varint count, items
  kObject,    // varint count, (key, value) pairs; a key: varint length << 1
              // and bytes when met first, varint index << 1 | 1 after
  kBinary,    // subtype byte (0: none, 1: varint subtype follows), varint length, bytes
  kDiscarded,
};

// Texts longer than this are written in full every time: long texts rarely
// repeat, and hashing them would cost more than it saves.
constexpr std::size_t kShareUpTo = 96;

// The texts met so far in one value, by content: an open-addressing table
// of their indexes, emptied between values by a new generation rather than
// by clearing it.
class TextIndex {
 public:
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
    if (views_.size() * 2 >= slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(s) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.generation != generation_) {
        slot = {generation_, static_cast<std::uint32_t>(views_.size())};
        views_.push_back({s, next});
        return -1;
      }
      if (views_[slot.at].first == s) return static_cast<std::int64_t>(views_[slot.at].second);
    }
  }

 private:
  struct Slot {
    std::uint32_t generation = 0, at = 0;  // at: the text's place in views_
  };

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

class Packer {
 public:
  Bytes run(const Json& v) {
    out_.clear();
    seen_.reset();
    texts_ = 0;
    value(v);
    Bytes tape(out_.begin(), out_.end());  // sized to fit: the tape is kept
    if (out_.capacity() > kKeepBuffer) Bytes().swap(out_);
    return tape;
  }

 private:
  void byte(std::uint8_t b) { out_.push_back(b); }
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
    const std::uint64_t index = texts_++;
    if (s.size() > kShareUpTo) return -1;
    const std::int64_t at = seen_.find_or_add(s, index);
    if (at >= 0) --texts_;  // a reference adds no entry
    return at;
  }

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
        return varint((static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63));
      }
      case Json::value_t::number_unsigned:
        byte(kUnsigned);
        return varint(v.get<std::uint64_t>());
      case Json::value_t::number_float: {
        const double d = v.get<double>();
        byte(kFloat);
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

class Unpacker {
 public:
  explicit Unpacker(const Bytes& tape) : at_(tape.data()), end_(tape.data() + tape.size()) {}

  Json run() {
    Json v = value();
    if (at_ != end_) damaged();
    return v;
  }

 private:
  [[noreturn]] static void damaged() { throw ValueError("damaged packed value"); }

  std::uint8_t byte() {
    if (at_ == end_) damaged();
    return *at_++;
  }
  std::uint64_t varint() {
    std::uint64_t n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = byte();
      n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return n;
    }
    damaged();
  }
  std::size_t count() {
    const std::uint64_t n = varint();
    // Every item takes a byte at least: a larger count is damage, not a
    // reason to reserve.
    if (n > static_cast<std::uint64_t>(end_ - at_)) damaged();
    return static_cast<std::size_t>(n);
  }
  const std::uint8_t* take(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - at_)) damaged();
    const std::uint8_t* p = at_;
    at_ += n;
    return p;
  }
  std::string_view fresh(std::size_t n) {
    const std::string_view s(reinterpret_cast<const char*>(take(n)), n);
    texts_.push_back(s);
    return s;
  }
  std::string_view met(std::uint64_t index) {
    if (index >= texts_.size()) damaged();
    return texts_[index];
  }
  std::string_view key() {
    const std::uint64_t k = varint();
    return k & 1 ? met(k >> 1) : fresh(static_cast<std::size_t>(k >> 1));
  }

  Json value() {
    switch (byte()) {
      case kNull:
        return nullptr;
      case kFalse:
        return false;
      case kTrue:
        return true;
      case kInt: {
        const std::uint64_t z = varint();
        return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
      }
      case kUnsigned:
        return varint();
      case kFloat: {
        double d;
        std::memcpy(&d, take(sizeof d), sizeof d);
        return d;
      }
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
        return flag ? Json::binary(std::move(data), subtype) : Json::binary(std::move(data));
      }
      case kDiscarded:
        return Json(Json::value_t::discarded);
      default:
        damaged();
    }
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::vector<std::string_view> texts_;  // views into the tape
};

}  // namespace

Json pack(const Json& v) {
  thread_local Packer packer;  // its buffer and text table are reused
  return Json::binary(packer.run(v), kPackedSubtype);
}

bool is_packed(const Json& v) {
  if (!v.is_binary()) return false;
  const Json::binary_t& b = v.get_binary();
  return b.has_subtype() && b.subtype() == kPackedSubtype;
}

Json unpack(const Json& packed) {
  if (!is_packed(packed)) throw TypeError("not a packed value");
  return Unpacker(packed.get_binary()).run();
}

Json& unpacked(Json& v) {
  if (is_packed(v)) v = unpack(v);
  return v;
}

}  // namespace core
