#include "core/errors.h"

#include <cstring>

namespace core {

OSError::OSError(int e, const std::string& fname)
    : Error(std::string(std::strerror(e)) + ": '" + fname + "'"), err(e), filename(fname) {}

OSError::OSError(int e, const std::string& message, const std::string& fname)
    : Error(message), err(e), filename(fname) {}

}  // namespace core
