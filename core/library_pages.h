// The resident pages of this library's read-only data handed back to the
// system. Most of that data is the grammars' tables, read by parses alone:
// once a run's parses are done they still count in the process's resident
// size until the system reclaims them. They are the library file's own
// pages, never written, so a later read takes them from the file again.
#pragma once
#include <cstddef>

namespace core {

// Drops the pages of the read-only, non-executable segments of the shared
// object that holds this code from the process's resident set; returns the
// bytes advised. Pages a writable or relocated part shares are left, and so
// is an object whose read-only segments were written (text relocations).
// Other threads may read the data meanwhile: a page read after it is read
// from the file again.
std::size_t release_read_only_pages() noexcept;

}  // namespace core
