/*
 * Constructors that keep the errno, file name or raw bytes beside the message.
 */
#include "core/errors.h"

#include <cstring>
#include <utility>

namespace core {

// ENOENT on a.txt reads "No such file or directory: 'a.txt'".
OSError::OSError(int e, const std::string& fname)
    : Error(std::string(std::strerror(e)) + ": '" + fname + "'"), err(e), filename(fname) {}

OSError::OSError(int e, const std::string& message, const std::string& fname)
    : Error(message), err(e), filename(fname) {}

UnicodeDecodeError::UnicodeDecodeError(std::string bytes)
    : ValueError("'utf-8' codec can't decode the text"), object(std::move(bytes)) {}

}  // namespace core
