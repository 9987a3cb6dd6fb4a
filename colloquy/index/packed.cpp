/*
 * Packs a JSON value into a run of bytes and reads it back in place. Writing recurses through put,
 * which appends a tag byte and its payload to a buffer that Packed then copies into a block of
 * exact size. Reading moves a pointer along: each read function starts just past the tag or the
 * previous item and leaves the pointer after what it took. Writer and reader share the tags, the
 * key list and the varint form, so a change to one side needs the other. A view must start on a
 * tag byte of a live block.
 */
#include "colloquy/index/packed.h"

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/depth.h"

namespace colloquy::index {

namespace {

// kHeld: a text that begins the block owner's held text, as the address of
// its bytes and its length.
enum Tag : unsigned char { kNull, kFalse, kTrue, kInt, kUnsigned, kFloat, kText, kList, kObject, kHeld };

using Bytes = std::vector<unsigned char>;

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
// Values below 128 take one byte.
void put_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<unsigned char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<unsigned char>(v));
}

// Leaves `at` just past the varint, which lets callers read consecutive fields with one pointer.
std::uint64_t get_varint(const unsigned char*& at) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *at++;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

void put_text(Bytes& out, std::string_view s) {
  put_varint(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// The member keys of the map's records, each packed as its place here: a
// key's varint is twice its length for a key spelled inline, twice its
// place plus one for one of these. Places are fixed: a block read back
// names the same keys.
constexpr std::string_view kKeys[] = {
    "id",        "label",      "path",     "start_line", "end_line",   "symbolKind", "UI_category",
    "graph_role", "group",     "parameters", "param_defaults", "signature", "returns", "decorators",
    "extends",   "fields",     "docstring", "observed",  "reason",     "indent",     "line",
    "kind",      "rhs",        "scope",    "supposed",   "name",       "args",       "caller",
    "callee",    "sites",      "col",      "end",        "start",      "text",       "type",
};
// Place 63 would give 2 * 63 + 1 = 127, the largest value a one-byte varint holds.
static_assert(std::size(kKeys) < 64, "a key's place fits in the varint's first byte");

// The low bit tells the two forms apart. "label", at place 1, is written as 3 alone; a six-byte
// key outside the list is written as 12 and then its bytes.
void put_key(Bytes& out, std::string_view key) {
  for (std::size_t i = 0; i < std::size(kKeys); ++i)
    if (kKeys[i].size() == key.size() && kKeys[i] == key) return put_varint(out, 2 * i + 1);
  put_varint(out, 2 * key.size());
  out.insert(out.end(), key.begin(), key.end());
}

// A text no shorter than this that begins the held text is packed as a view
// of it (a tag, an address, a length), which is then the shorter form.
constexpr std::size_t kHeldAtLeast = 12;

// What put() writes into: the bytes, and the text a packed text may view.
struct Out {
  Bytes bytes;
  std::string_view held;
};

void put(Out& out, const Json& v);

// A container's count, then its body's length ahead of the body.
template <class Items>
void put_container(Bytes& out, Tag tag, std::size_t count, Items&& items) {
  // Lives until items() has returned, so nested containers hold one guard for each level.
  const core::DepthGuard level;
  out.push_back(tag);
  put_varint(out, count);
  // The body's length is known only once the body is written, and its varint varies in size, so it
  // is inserted here afterwards. A list of true and null becomes kList, 2 (count), 2 (length),
  // kTrue, kNull. An index is kept because an iterator would not survive the buffer's growth.
  const std::size_t start = out.size();
  items();
  Bytes length;
  put_varint(length, out.size() - start);
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), length.begin(), length.end());
}

void put_string(Out& o, std::string_view s) {
  Bytes& out = o.bytes;
  // Only a text at the very start of `held` qualifies, so held's address with the shorter length
  // describes it. The address of `s` would not do, since `s` belongs to the value being packed.
  if (s.size() >= kHeldAtLeast && o.held.starts_with(s)) {
    const char* at = o.held.data();
    unsigned char raw[sizeof at];
    // Copied bytewise because the buffer gives no alignment; read_held does the same.
    std::memcpy(raw, &at, sizeof at);
    out.push_back(kHeld);
    out.insert(out.end(), raw, raw + sizeof at);
    put_varint(out, s.size());
    return;
  }
  out.push_back(kText);
  put_text(out, s);
}

void put(Out& o, const Json& v) {
  Bytes& out = o.bytes;
  switch (v.type()) {
    case Json::value_t::null: out.push_back(kNull); return;
    case Json::value_t::boolean: out.push_back(v.get<bool>() ? kTrue : kFalse); return;
    case Json::value_t::number_integer: {
      const auto n = v.get<std::int64_t>();
      out.push_back(kInt);
      // Zigzag form keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3.
      put_varint(out, (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63));
      return;
    }
    case Json::value_t::number_unsigned:
      // Signed and unsigned integers have separate tags, so a value read back keeps its JSON
      // number type.
      out.push_back(kUnsigned);
      put_varint(out, v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      unsigned char raw[sizeof d];
      // The raw bytes are kept, so the double comes back bit for bit.
      std::memcpy(raw, &d, sizeof d);
      out.push_back(kFloat);
      out.insert(out.end(), raw, raw + sizeof d);
      return;
    }
    case Json::value_t::string: return put_string(o, v.get_ref<const std::string&>());
    case Json::value_t::array:
      put_container(out, kList, v.size(), [&] {
        for (const Json& item : v) put(o, item);
      });
      return;
    case Json::value_t::object:
      put_container(out, kObject, v.size(), [&] {
        for (auto it = v.begin(); it != v.end(); ++it) {
          put_key(out, it.key());
          put(o, *it);
        }
      });
      return;
    // Reached by binary and discarded values, which have no tag.
    default: throw std::invalid_argument("a packed row holds JSON values only");
  }
}

}  // namespace

Packed::Packed(const Json& value) : Packed(value, std::string_view()) {}

Packed::Packed(const Json& value, std::string_view held) {
  Out out{Bytes(), held};
  put(out, value);
  // The block does not record its own size; the tags and lengths inside it are enough to find
  // where each value ends.
  data_ = std::make_unique_for_overwrite<unsigned char[]>(out.bytes.size());
  std::memcpy(data_.get(), out.bytes.data(), out.bytes.size());
}

Json::value_t PackedView::type() const {
  switch (*at_) {
    case kNull: return Json::value_t::null;
    case kFalse:
    case kTrue: return Json::value_t::boolean;
    case kInt: return Json::value_t::number_integer;
    case kUnsigned: return Json::value_t::number_unsigned;
    case kFloat: return Json::value_t::number_float;
    case kText:
    case kHeld: return Json::value_t::string;
    case kList: return Json::value_t::array;
    default: return Json::value_t::object;
  }
}

// For containers only. Skips the tag, count and length, leaving the cursor on the first item or
// key; a count of 0 means there is nothing there to read.
PackedView::Cursor PackedView::body() const {
  const unsigned char* at = at_ + 1;
  const std::size_t count = get_varint(at);
  get_varint(at);  // the body's length
  return Cursor{count, at};
}

std::size_t PackedView::size() const {
  if (is_object() || is_array()) return body().count;
  return *at_ == kNull ? 0 : 1;
}

std::string_view PackedView::read_text(const unsigned char*& at) {
  const std::size_t n = get_varint(at);
  const auto* start = reinterpret_cast<const char*>(at);
  at += n;
  return {start, n};
}

// Undoes put_key: 3 is odd and names kKeys[1], while 12 is even and means six bytes follow. A
// listed key views static text, an inline one views the block.
std::string_view PackedView::read_key(const unsigned char*& at) {
  const std::uint64_t v = get_varint(at);
  if ((v & 1) != 0) return kKeys[v >> 1];
  const auto* start = reinterpret_cast<const char*>(at);
  at += v >> 1;
  return {start, static_cast<std::size_t>(v >> 1)};
}

// The view returned points into the owner's held text, not into the block, so it is good only
// while that owner lives.
std::string_view PackedView::read_held(const unsigned char*& at) {
  const char* start = nullptr;
  std::memcpy(&start, at, sizeof start);
  at += sizeof start;
  return {start, static_cast<std::size_t>(get_varint(at))};
}

std::string_view PackedView::text() const {
  const unsigned char* at = at_ + 1;
  if (*at_ == kText) return read_text(at);
  if (*at_ == kHeld) return read_held(at);
  return {};
}

// The address just past this value, where the next item or key begins.
const unsigned char* PackedView::end() const {
  const unsigned char* at = at_ + 1;
  switch (*at_) {
    case kNull:
    case kFalse:
    case kTrue: return at;
    case kInt:
    case kUnsigned: get_varint(at); return at;
    case kFloat: return at + sizeof(double);
    case kText: read_text(at); return at;
    case kHeld: read_held(at); return at;
    default: {
      // Passes the count; the length after it then skips the whole body without visiting its
      // items.
      get_varint(at);
      const std::size_t length = get_varint(at);
      return at + length;
    }
  }
}

// A linear scan that stops at the first match; a value that is not an object has no members.
std::optional<PackedView> PackedView::member(std::string_view key) const {
  std::optional<PackedView> found;
  if (!is_object()) return found;
  Cursor c = body();
  for (std::size_t i = 0; i < c.count && !found; ++i) {
    // Reading the key also moves the cursor onto its value, so this must come before the view is
    // made.
    const bool match = read_key(c.at) == key;
    const PackedView value(c.at);
    // Needed on a mismatch as well, since the next key starts where this value ends.
    c.at = value.end();
    if (match) found = value;
  }
  return found;
}

// Copies every text, held ones too, so the result depends on neither the block nor the owner of
// the held text.
Json PackedView::json() const {
  const unsigned char* at = at_ + 1;
  switch (*at_) {
    case kNull: return Json();
    case kFalse: return Json(false);
    case kTrue: return Json(true);
    case kInt: {
      const std::uint64_t z = get_varint(at);
      // Undoes the zigzag: for z = 3, z >> 1 is 1 and the odd bit gives a mask of all ones, so the
      // result is -2.
      return Json(static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)));
    }
    case kUnsigned: return Json(get_varint(at));
    case kFloat: {
      double d = 0;
      std::memcpy(&d, at, sizeof d);
      return Json(d);
    }
    case kText: return Json(std::string(read_text(at)));
    case kHeld: return Json(std::string(read_held(at)));
    case kList: {
      const core::DepthGuard level;
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(size());
      each_item([&](PackedView item) { out.push_back(item.json()); });
      return out;
    }
    default: {
      const core::DepthGuard level;
      Json out = Json::object();
      static_cast<core::JsonPairs&>(out.get_ref<Json::object_t&>()).reserve(size());
      each_member([&](std::string_view key, PackedView value) {
        core::append_key(out, std::string(key), value.json());
      });
      return out;
    }
  }
}

}  // namespace colloquy::index
