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

#include "core/json.h"

namespace core {

// The binary subtype that marks a packed value.
inline constexpr std::uint64_t kPackedSubtype = 0x7061636b;  // "pack"

// The packed form of `v`: a binary value holding its tape.
Json pack(const Json& v);
// The value a packed form holds. Anything but a packed value raises
// TypeError; a damaged tape raises ValueError.
Json unpack(const Json& packed);
bool is_packed(const Json& v);

// `v` made plain in place: a packed value becomes the value it holds, any
// other value is left as it is. Returns `v`.
Json& unpacked(Json& v);

}  // namespace core
