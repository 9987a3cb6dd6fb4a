// The quoted form of a text: what the host's repr() gives for a str. Every
// quoted text the system writes (messages, change texts) is made here.
#pragma once
#include <string>
#include <string_view>

namespace core::text {

// The UTF-8 text between single quotes, or between double quotes when it
// holds a single quote and no double quote; backslashes, the enclosing quote
// and unprintable characters escaped as the host escapes them.
std::string quoted(std::string_view s);

}  // namespace core::text
