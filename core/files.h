// Whole-file reads and atomic writes.
#pragma once
#include <string>
#include <string_view>

namespace core {

// The file's bytes; failures raise OSError with the path.
std::string read_bytes(const std::string& path);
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
// Writes a temporary file beside `path`, then renames it over `path`; a
// failure leaves `path` as it was and removes the temporary file. The new
// file is created with `mode` (less the umask), 0600 for owner-only data.
void atomic_write(const std::string& path, std::string_view data, unsigned mode = 0644);

}  // namespace core
