// Unicode default lower-casing of names, as the host's str.lower() does it:
// the full mapping (U+0130 becomes two code points) and the final-sigma
// rule. Discovery compares directory names and skip names through it.
#pragma once
#include <string>
#include <string_view>
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

// Bytes that are not valid UTF-8 (file names may hold any bytes) are copied
// unchanged and count as uncased characters.
std::string unicode_lower(std::string_view s);

}  // namespace terrain2::filepass
