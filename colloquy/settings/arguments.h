// Call-argument binding: which argument text of a call site feeds which
// parameter, best effort and without parsing.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/regex.h"

namespace colloquy::settings {

inline constexpr std::string_view KWARG_RE = R"(^([A-Za-z_]\w*)\s*=(?!=)\s*(.*)$)";
inline constexpr std::string_view KWARG_RE_COLON = R"(^([A-Za-z_]\w*)\s*:(?!:)\s*(.*)$)";

// The named-argument pattern of a separator ("=" or ":"; any other gives "=").
const core::Regex& kwarg_pattern(std::string_view separator);
// The separator of a language's named arguments ("=" for none or no row).
std::string kwarg_separator(std::string_view language);

// The pairs (parameter name, argument text) of one call site, made one at a
// time. A named argument gives its name and trimmed value; a spread one
// gives "*"; a positional one takes the next parameter (a leading self or cls
// dropped), or "#n" past the end of the list.
class ArgBinder {
 public:
  ArgBinder(std::string_view arg_text, std::vector<std::string> params, std::string_view language);
  std::optional<std::pair<std::string, std::string>> next();

 private:
  const core::Regex& pattern_;
  bool colon_;
  std::vector<std::string> pieces_;
  std::vector<std::string> params_;
  std::size_t offset_ = 0;  // 1 when a receiver parameter is skipped
  std::size_t piece_ = 0;
  std::size_t position_ = 0;
};

// The same pairs with the parameter list read at the first next(), as a
// generator reads it when it first runs; a read that fails is tried again
// at the next next().
class LazyArgBinder {
 public:
  using Params = std::function<std::vector<std::string>()>;
  LazyArgBinder(std::string arg_text, Params params, std::string language);
  std::optional<std::pair<std::string, std::string>> next();

 private:
  std::string arg_text_;
  Params params_;
  std::string language_;
  std::optional<ArgBinder> binder_;
};

}  // namespace colloquy::settings
