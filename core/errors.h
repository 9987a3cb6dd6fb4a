// Typed errors of the C++ core. The Python bridge maps each onto the host
// exception of the same name; C++ callers can catch them as std::exception.
#pragma once
#include <stdexcept>
#include <string>

#include "core/api.h"

namespace core {

struct CORE_API Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct CORE_API ValueError : Error { using Error::Error; };
struct CORE_API TypeError : Error { using Error::Error; };
struct CORE_API KeyError : Error { using Error::Error; };
struct CORE_API IndexError : Error { using Error::Error; };
struct CORE_API RecursionError : Error { using Error::Error; };
struct CORE_API AssertionError : Error { using Error::Error; };
struct CORE_API RuntimeError : Error { using Error::Error; };
// A parse cancelled for running past its operation budget (core/tree.h).
struct CORE_API ParseBudgetError : RuntimeError { using RuntimeError::RuntimeError; };
struct CORE_API OverflowError : Error { using Error::Error; };
struct CORE_API NotImplementedError : Error { using Error::Error; };
// Bytes that are not valid UTF-8 where a strict read needs text. The bridge
// decodes `object` again to raise the host's own UnicodeDecodeError.
struct CORE_API UnicodeDecodeError : ValueError {
  std::string object;
  explicit UnicodeDecodeError(std::string object);
};

// An operating-system error: errno, its text and the file concerned.
struct CORE_API OSError : Error {
  int err;
  std::string filename;
  OSError(int err, const std::string& filename);
  OSError(int err, const std::string& message, const std::string& filename);
};

}  // namespace core
