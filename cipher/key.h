// The cache key: one 32-byte secret shared by every writer and reader of the
// encrypted caches. It is a setting, never a constant of the library:
// ORVANE_CACHE_KEY (64 hex digits) when set, else the per-user key file,
// created owner-only with a fresh random key on first use. The key is never
// printed, logged or put into an error message.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace cipher {

inline constexpr const char* kKeyEnv = "ORVANE_CACHE_KEY";
inline constexpr std::size_t kKeyBytes = 32;

// Holds the raw key and wipes it when it goes.
class Key {
 public:
  explicit Key(std::string bytes) : bytes_(std::move(bytes)) {}
  Key(Key&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();
  std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// $XDG_CONFIG_HOME/orvane/cache.key, else ~/.config/orvane/cache.key.
std::string key_file_path();

// The configured key. With `create`, a missing key file is created with a new
// random key; without it, no key configured gives nullopt. A malformed setting
// raises ValueError naming where it came from; file errors raise OSError.
std::optional<Key> load_key(bool create);

}  // namespace cipher
