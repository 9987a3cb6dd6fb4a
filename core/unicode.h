// Case mapping and the printable test of the host's str, from tables that the
// build writes from the host interpreter itself.
#pragma once
#include <string>
#include <string_view>

namespace core::text {

// The host's str.lower() of UTF-8 text: the full mapping (one character may
// become several) with the final-sigma rule. Bytes that begin no well-formed
// sequence (file names may hold any bytes) are copied unchanged and count as
// uncased characters.
std::string lower_full(std::string_view s);
// The host's str.isprintable() of one code point (surrogates are not).
bool is_printable(char32_t cp);

}  // namespace core::text
