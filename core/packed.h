// A compact byte form of a JSON value, for parts of a record that are held a
// long time before anything reads them.
//
// The tape is one pass over the value: a type byte per value, integers as
// (zigzag) varints, doubles as their 8 bytes, containers with their counts,
// object keys in their order. A text (key or value) appears once in full;
// a later equal text is the index of its first appearance. unpack(pack(v))
// is v exactly: the same types (signed, unsigned and float numbers kept
// apart), the same key order, binary values with their subtypes.
//
// A packed value lives in the record in place of the original, as a binary
// value with kPackedSubtype under the same key, so the record keeps its key
// order; `unpacked` gives a reader the plain value either way, and
// core::dumps writes a packed value as the value it holds.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace core {

// The binary subtype that marks a packed value.
inline constexpr std::uint64_t kPackedSubtype = 0x7061636b;  // "pack"

// The packed form of `v`: a binary value holding its tape.
Json pack(const Json& v);
// The value a packed form holds. Anything but a packed value raises
// TypeError; a damaged tape raises ValueError.
Json unpack(const Json& packed);
// The keys of the object a packed value holds, in order, each under null:
// what a reader of the names alone needs, without building the values. A
// packed value of anything but an object raises TypeError, as does a plain
// value; a damaged tape raises ValueError.
Json unpack_keys(const Json& packed);
// True for a packed value and for packed rows.
bool is_packed(const Json& v);
// True for a packed value that holds an object whose every value is a list
// (no tuple, set or other tagged value): what a reader that appends each
// key's items may take whole. A damaged tape raises ValueError.
bool is_packed_lists_by_key(const Json& v);
// dump_append(out, unpack(packed), opt, level), written straight from the
// tape (sort_keys aside): the plain value is never built.
void dump_packed(std::string& out, const Json& packed, const DumpOptions& opt, int level = 0);

// The type bytes of a tape.
struct TapeTags {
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
};

// Reads a tape in order, for readers that make something of it other than
// the plain value (its text, host objects). Every text met in full is
// remembered, so a later reference finds it. A damaged tape raises
// ValueError.
class TapeReader : public TapeTags {
 public:
  TapeReader(const std::uint8_t* begin, const std::uint8_t* end) : at_(begin), end_(end) {}

  [[noreturn]] static void damaged();

  bool at_end() const { return at_ == end_; }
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
  // A container's count, or a text's length.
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
  // The text after a kText or kTextRef tag.
  std::string_view text(std::uint8_t tag) { return tag == kText ? fresh(count()) : met(varint()); }
  // An object's next key.
  std::string_view key() {
    const std::uint64_t k = varint();
    return k & 1 ? met(k >> 1) : fresh(static_cast<std::size_t>(k >> 1));
  }
  std::int64_t zigzag() {
    const std::uint64_t z = varint();
    return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
  }
  double float_bytes();

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::vector<std::string_view> texts_;  // views into the tape
};

// Reads past one value of a tape; its texts are remembered as they are met.
void skip_value(TapeReader& r);

// Packed rows: a large array or object whose items (an object's keys with
// them) are packed into one buffer, so that the section costs a few large
// blocks, not one per item, and is freed whole. unpack gives the section
// back; a reader that takes one item at a time reads it through RowsView.
inline constexpr std::uint64_t kRowsSubtype = 0x726f7773;  // "rows"

// The rows of `section` (an array or object; items already packed are
// taken as they are). `section` is consumed: it is null afterwards.
Json pack_rows(Json& section);

// The rows of items [begin, end) of `section`, each item made null once
// its row is written, so that callers can pack the runs of one section on
// several threads; join_rows gathers runs, in order, into the rows.
struct RowsRun {
  std::vector<std::uint8_t> data;
  std::vector<std::uint64_t> offsets;  // where each row starts in data
};
RowsRun pack_rows_run(Json& section, std::size_t begin, std::size_t end);
// `object`: whether the runs are an object's. The runs are emptied.
Json join_rows(std::vector<RowsRun>& runs, bool object);
bool is_rows(const Json& v);

// The rows of a packed-rows value, which must outlive the view.
class RowsView {
 public:
  struct Row {
    std::string_view key;  // an object's rows; empty for an array's
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
  };
  // Anything but packed rows raises TypeError; a damaged buffer ValueError.
  explicit RowsView(const Json& rows);
  std::size_t size() const { return count_; }
  bool object() const { return object_; }
  Row row(std::size_t i) const;

 private:
  const std::uint8_t* data_ = nullptr;
  const std::uint8_t* offsets_ = nullptr;
  std::size_t count_ = 0, end_ = 0;
  bool object_ = false;
};

// A row's value.
Json unpack_row(const RowsView::Row& row);
// dump_append(out, unpack_row(row), opt, level), written from the tape.
void dump_row(std::string& out, const RowsView::Row& row, const DumpOptions& opt, int level = 0);
// The whole section.
Json unpack_rows(const Json& rows);

// `v` made plain in place: a packed value becomes the value it holds, any
// other value is left as it is. Returns `v`.
Json& unpacked(Json& v);

}  // namespace core
