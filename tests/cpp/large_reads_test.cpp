// Large buffers: a whole file read straight into room its reader makes, and
// the mapped buffer that grows into huge pages at their boundary.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/mapped.h"
#include "core/tempdir.h"

namespace {

std::string pattern(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_through(core::WholeFileRead& file) {
  std::string out(file.size(), '\0');
  out.resize(file.read_into(out.data(), out.size()));
  return out + file.rest();
}

TEST(WholeFileRead, ReadsTheFileIntoRoomOfItsSize) {
  const core::TempDir dir("whole-read");
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{3} << 20}) {
    const std::string path = dir.path() + "/f" + std::to_string(n);
    const std::string bytes = pattern(n, static_cast<unsigned>(n));
    put(path, bytes);
    core::WholeFileRead file(path);
    EXPECT_EQ(file.size(), n);
    std::string room(n, '\0');
    EXPECT_EQ(file.read_into(room.data(), n), n);
    EXPECT_EQ(room, bytes);
    EXPECT_EQ(file.rest(), "");
  }
}

// The size is the one the file had when it was opened: what it gained or lost
// since is read as it is now.
TEST(WholeFileRead, ReadsAFileThatChangedSinceItWasOpenedAsItIsNow) {
  const core::TempDir dir("whole-read");
  const std::string path = dir.path() + "/f";
  put(path, pattern(100000, 1));
  core::WholeFileRead grown(path);
  const std::string more = pattern(150000, 2);
  put(path, more);
  EXPECT_EQ(grown.size(), 100000u);
  EXPECT_EQ(read_through(grown), more);

  core::WholeFileRead shrunk(path);
  const std::string less = pattern(10, 3);
  put(path, less);
  std::string room(shrunk.size(), '\0');
  EXPECT_EQ(shrunk.read_into(room.data(), room.size()), less.size());
  EXPECT_EQ(room.substr(0, less.size()), less);
}

TEST(WholeFileRead, RaisesOSErrorWithThePath) {
  const core::TempDir dir("whole-read");
  const auto error_of = [](const std::string& path) {
    try {
      core::WholeFileRead file(path);
    } catch (const core::OSError& e) {
      EXPECT_EQ(e.filename, path);
      return e.err;
    }
    return 0;
  };
  EXPECT_EQ(error_of(dir.path() + "/missing"), ENOENT);
  EXPECT_EQ(error_of(dir.path()), EISDIR);
}

// Appends across the sizes where the buffer moves into huge pages keep every
// byte, and from 1 MiB on the bytes start at a huge page's boundary.
TEST(MappedBuffer, KeepsEveryByteAsItGrowsIntoHugePages) {
  const std::string bytes = pattern(std::size_t{9} << 20, 7);
  for (const std::size_t piece : {std::size_t{4093}, std::size_t{65536}, std::size_t{700001}}) {
    core::MappedBuffer buf;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      buf.append(std::string_view(bytes).substr(at, piece));
      if (buf.size() >= (std::size_t{1} << 20)) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buf.data()) % (std::uintptr_t{2} << 20), 0u) << buf.size();
      }
    }
    ASSERT_EQ(buf.size(), bytes.size());
    EXPECT_TRUE(buf.view() == bytes) << piece;
  }
  core::MappedBuffer whole(std::size_t{5} << 20);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(whole.data()) % (std::uintptr_t{2} << 20), 0u);
  std::memcpy(whole.data(), bytes.data(), whole.size());
  whole.resize(std::size_t{1} << 10);  // shrinking keeps the first bytes where they are
  EXPECT_TRUE(whole.view() == std::string_view(bytes).substr(0, 1024));
}

}  // namespace
