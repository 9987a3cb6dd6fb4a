// Whole-file reads and atomic writes.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace core {

// The file's bytes; failures raise OSError with the path.
std::string read_bytes(const std::string& path);
// One whole read of a file into room its reader makes: open it, learn the
// size it has now, then read into a buffer of that size (a host bytes object
// made meanwhile, say) with no copy between. Failures raise OSError with the
// path; the file is closed with the reader.
class WholeFileRead {
 public:
  explicit WholeFileRead(const std::string& path);
  WholeFileRead(WholeFileRead&& other) noexcept;
  WholeFileRead(const WholeFileRead&) = delete;
  WholeFileRead& operator=(const WholeFileRead&) = delete;
  WholeFileRead& operator=(WholeFileRead&&) = delete;
  ~WholeFileRead();

  // The file's size when it was opened (0 where the file system gives none).
  std::size_t size() const { return size_; }
  // Reads into `at` until n bytes are in or the file ends: the count read.
  std::size_t read_into(char* at, std::size_t n);
  // Whatever the file holds beyond what was read (a file that grew, or the
  // whole file where nothing was read); the file is closed.
  std::string rest();

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  std::size_t read_ = 0;  // by read_into
  std::string path_;
};
// The bytes of a regular file. It is opened without waiting, so a FIFO, a
// socket or a device raises OSError (EINVAL; EISDIR for a directory) rather
// than blocking the reader. With follow_links false a link as the last
// component is refused too (ELOOP).
std::string read_regular_file(const std::string& path, bool follow_links = true);
// The file as text: UTF-8 with U+FFFD for bad sequences, CR LF and lone CR as LF.
std::string read_text(const std::string& path);
// The file as strict text: UTF-8 (anything else raises UnicodeDecodeError),
// CR LF and lone CR as LF.
std::string read_text_strict(const std::string& path);
// Run after the temporary file is complete and before it is renamed into
// place, with the temporary file's path; what it throws fails the write.
using BeforeRename = std::function<void(const std::string& tmp)>;

// Replaces the whole content of `path` the way a plain write would, but
// complete and on disk before it takes the old content's place: a temporary
// file in the target's folder (nameless until just before the rename where
// the file system allows it), synced, renamed over the target, then the
// folder synced. A link as the last component is followed (the link stays a
// link); an existing file keeps its permission bits, owner and group and must
// be writable (else PermissionError); a new file is created with `mode` less
// the umask (0666 as a plain creation; 0600 for owner-only data). A failure
// leaves `path` as it was, removes the temporary file and raises OSError
// naming `path`. A file with several hard links, in a folder this user cannot
// write, or whose owner a replacement could not keep, is written in place
// instead (not atomic; a failed write puts the old content back). The first
// write of a process into a folder removes the temporary files that killed
// writers left there.
void atomic_write(const std::string& path, std::string_view data, unsigned mode = 0666,
                  const BeforeRename& before_rename = {});

// Puts a folder's entry list on disk (after a rename or a new entry). Some
// file systems refuse a folder's sync; that is not reported.
void fsync_dir(const std::string& dir);

// Takes the bytes of a streamed write, in order; a failed write raises
// OSError naming the target.
using WriteSink = std::function<void(std::string_view)>;
// atomic_write of the bytes `produce` hands its sink, written as they come
// rather than gathered first; the same guarantees, and what `produce` throws
// fails the write the same way.
void atomic_write_stream(const std::string& path, const std::function<void(const WriteSink&)>& produce,
                         unsigned mode = 0666, const BeforeRename& before_rename = {});

}  // namespace core
