// The payload's zlib stream (level 6), made in independent chunks on several
// threads and joined into one stream that any zlib reader takes whole.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/mapped.h"

namespace cipher {

inline constexpr int kCompressLevel = 6;
// Text per chunk: large enough that starting each with an empty window costs
// next to nothing in size, small enough to spread a cache over the threads.
inline constexpr std::size_t kDeflateChunk = std::size_t{2} << 20;

// A zlib stream held in parts (in the buffers of the threads that made
// them); concatenated, the parts are the stream.
class ZlibStream {
 public:
  std::size_t size() const;
  std::vector<std::string_view> parts() const;
  // The stream in one piece, `size()` bytes at `out`.
  void copy_to(char* out) const;

 private:
  friend ZlibStream deflate_zlib(const std::vector<std::string_view>&, unsigned, std::size_t);
  struct Part {
    std::size_t buffer, offset, size;
  };
  std::string head_, tail_;  // the zlib header and the Adler-32, when chunked
  std::vector<core::MappedBuffer> buffers_;
  std::vector<Part> parts_;
};

// The zlib stream (2-byte header, deflate data, Adler-32) of the pieces'
// concatenation at level 6. Text of more than one chunk is cut every `chunk`
// bytes, each chunk compressed on its own on up to `threads` threads; every
// chunk but the last has its final-block bit cleared and an empty stored
// block appended, which ends it on a byte boundary for the next one.
ZlibStream deflate_zlib(const std::vector<std::string_view>& text, unsigned threads,
                        std::size_t chunk = kDeflateChunk);

// The text of a whole zlib stream into `out`; false when the stream is
// damaged, cut short or followed by more bytes. A stream that deflate_zlib
// wrote with this `chunk` is inflated chunk by chunk on up to `threads`
// threads (each chunk starts with an empty window and ends with an empty
// stored block); any other stream, one thread's whole. `ascii`, when given,
// says whether every byte of the text is below 0x80.
bool inflate_zlib(std::string_view stream, core::MappedBuffer& out, unsigned threads,
                  std::size_t chunk = kDeflateChunk, bool* ascii = nullptr);

}  // namespace cipher
