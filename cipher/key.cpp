/*
 * Finds the key in the environment setting or, when that is not set, in the key file, which
 * load_key can create and then read back. Both sources go through parse_hex_key, so they accept
 * the same format. Raw bytes and hex text held in local strings are wiped once used, and a Key
 * wipes its own bytes when destroyed.
 */
#include "cipher/key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/hash.h"
#include "core/text.h"

namespace cipher {

Key::~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hex digits (surrounding white space ignored) -> 32 bytes; nullopt otherwise.
std::optional<Key> parse_hex_key(std::string_view text) {
  text = core::text::strip(text);
  // The exact length keeps the indexes below in range: the last pair is text[62] and text[63].
  if (text.size() != 2 * kKeyBytes) return std::nullopt;
  std::string raw(kKeyBytes, '\0');
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(raw.data(), raw.size());
      return std::nullopt;
    }
    // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
    raw[i] = static_cast<char>(hi << 4 | lo);
  }
  return Key(std::move(raw));
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw core::OSError(ENOENT, "no home directory for the cache key file", "");
}

// Creates every missing directory of `dir`, owner-only.
void make_dirs(const std::string& dir) {
  // Starting at 1 skips the empty name before a leading slash: "/a/b" makes "/a", then "/a/b".
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw core::OSError(errno, part);
  }
}

Key read_key_file(const std::string& path) {
  std::string text = core::read_bytes(path);
  std::optional<Key> key = parse_hex_key(text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!key) throw core::ValueError("cache key file " + path + " does not hold 64 hex digits");
  return std::move(*key);
}

// Writes a new random key beside `path` and links it into place, so a reader
// never sees a half-written file; when another process got there first its
// key wins and is used.
void create_key_file(const std::string& path) {
  make_dirs(path.substr(0, path.rfind('/')));
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) throw core::OSError(errno, path);
  std::string raw = core::random_bytes(kKeyBytes);
  std::string text = core::to_hex(raw) + "\n";
  OPENSSL_cleanse(raw.data(), raw.size());
  int err = 0;
  std::size_t done = 0;
  // A write may take only part of the text, so the loop resumes at done; an interrupted one leaves
  // done as it was and is tried again.
  while (!err && done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno != EINTR) err = errno;
    if (w > 0) done += static_cast<std::size_t>(w);
  }
  OPENSSL_cleanse(text.data(), text.size());
  // Flushed before the link, so the final name is not given to a key that failed to reach the
  // disk.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  // Unlike a rename, link fails with EEXIST instead of replacing the file, so a key already in use
  // survives.
  if (!err && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = errno;
  ::unlink(tmp.c_str());
  if (err) throw core::OSError(err, path);
}

}  // namespace

std::string key_file_path() {
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : home_dir() + "/.config";
  return base + "/orvane/cache.key";
}

std::optional<Key> load_key(bool create) {
  // A variable that is set but empty or malformed raises; it does not fall back to the file.
  if (const char* env = std::getenv(kKeyEnv)) {
    std::optional<Key> key = parse_hex_key(env);
    if (!key) throw core::ValueError(std::string(kKeyEnv) + " must hold 64 hex digits");
    return key;
  }
  const std::string path = key_file_path();
  try {
    return read_key_file(path);
  } catch (const core::OSError& e) {
    // Only a missing file leads to creation; a permission error, say, goes to the caller.
    if (e.err != ENOENT) throw;
  }
  if (!create) return std::nullopt;
  create_key_file(path);
  // Read back because the file may hold another process's key, not the one just generated.
  return read_key_file(path);
}

}  // namespace cipher
