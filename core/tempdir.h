// Private directories in the system temporary directory.
#pragma once
#include <string>
#include <string_view>

namespace core {

// The system temporary directory as the host's tempfile module picks it: the
// first of TMPDIR, TEMP and TMP that names a writable directory, then /tmp,
// /var/tmp and /usr/tmp; the working directory when none is.
std::string temp_root();

// A fresh directory in temp_root(), accessible to the process's user only,
// named `prefix` and random characters. A failure raises OSError.
std::string make_temp_dir(std::string_view prefix);

// A directory removed with everything in it when the scope ends; failures
// are ignored.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix) : path_(make_temp_dir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace core
