// Where the blocks of a raw deflate stream lie, read from their headers and
// Huffman codes alone: the symbols are decoded for their lengths only, no
// text is made.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace cipher {

// The final block of a stream: the bit where its 3-bit header starts, and
// the bits of the stream's last byte left after its end.
struct FinalBlock {
  std::size_t header_byte = 0;
  int header_bit = 0;
  int unused_bits = 0;
};

// The final block of a whole raw deflate stream; nothing when a block is
// malformed, the stream ends inside one, or bytes follow the final one.
std::optional<FinalBlock> find_final_block(std::string_view deflated);

}  // namespace cipher
