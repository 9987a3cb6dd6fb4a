// The payload's zlib stream (level 6), made in independent chunks on several
// threads and joined into one stream that any zlib reader takes whole.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/mapped.h"

struct libdeflate_decompressor;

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

// The text of a stream in deflate_zlib's chunked form, inflated chunk by
// chunk on threads of its own while the caller reads it as it comes: the
// chunks finish in any order, and the text is told as far as the chunks
// before it are all done. The stream must outlive it.
class InflatingText {
 public:
  enum class Arrived { kPart, kWhole, kFailed };
  // The first `size` bytes of the text are written (kPart), and they are all
  // of it (kWhole); or a chunk failed and no more will come (kFailed). Called
  // from the inflating threads, one call at a time, sizes in order.
  using Arrival = std::function<void(std::size_t size, Arrived)>;

  // Null unless the stream holds more than one chunk of that form.
  static std::unique_ptr<InflatingText> of(std::string_view stream, std::size_t chunk = kDeflateChunk);
  InflatingText(std::string_view deflated, std::vector<std::size_t> starts, std::uint32_t adler, std::size_t chunk);
  ~InflatingText();  // waits for the inflating threads
  InflatingText(const InflatingText&) = delete;
  InflatingText& operator=(const InflatingText&) = delete;

  // Where the text is written: room for every chunk.
  const char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  // Inflates on `threads` threads started for it, the caller not among
  // them (where none can be started, on the caller's, before it returns).
  void start(unsigned threads, Arrival arrived);
  // The same on the calling thread and up to threads - 1 more, returning
  // when the text is done.
  void run(unsigned threads, const Arrival& arrived);
  // Waits for the threads started.
  void wait() noexcept {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the threads; then whether every chunk inflated alone, read
  // exactly its bytes and filled its room (the last: at most its room) and
  // the text's Adler-32 is the stream's, as in inflate_zlib, with `ascii`
  // as there. A worker's exception is rethrown here.
  bool finish(bool* ascii = nullptr);
  // The text, once finish() said it is good.
  core::MappedBuffer take_text() { return std::move(out_); }

 private:
  struct Result {
    bool ok = false, ascii = false;
    std::size_t size = 0;
    std::uint32_t adler = 1;
  };
  void inflate_chunk(libdeflate_decompressor* inflater, std::string& piece, std::size_t i, const Arrival& arrived);

  std::string_view deflated_;
  std::vector<std::size_t> starts_;
  std::uint32_t adler_;
  std::size_t chunk_;
  core::MappedBuffer out_;
  char* data_;
  std::size_t capacity_;
  std::vector<Result> results_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex front_lock_;
  std::vector<bool> done_;
  std::size_t front_ = 0;  // chunks done before the first one not done
  std::thread thread_;
  std::exception_ptr error_;
};

}  // namespace cipher
