/*
 * Pairs the arguments of a call's text with parameter names, one pair per next() call. The text is
 * split into top-level pieces, and each is tried as a keyword argument, then as a starred one,
 * then as a positional one. The lazy variant delays all of this until its first pair is asked for.
 */
#include "colloquy/settings/arguments.h"

#include "core/text.h"
#include "languages/languages.h"
#include "refiner/refiner.h"

namespace colloquy::settings {

namespace txt = core::text;

const core::Regex& kwarg_pattern(std::string_view separator) {
  static const core::Regex equals(KWARG_RE, core::Regex::DOTALL);
  static const core::Regex colon(KWARG_RE_COLON, core::Regex::DOTALL);
  return separator == ":" ? colon : equals;
}

std::string kwarg_separator(std::string_view language) {
  if (const std::string* sep = languages::tables().kwarg_separators.find(language)) return *sep;
  return "=";
}

namespace {

bool is_receiver(const std::string& param) {
  // The default is cut off first, so "self = None" still counts as a receiver.
  const std::string_view name = txt::strip(std::string_view(param).substr(0, param.find('=')));
  return name == "self" || name == "cls";
}

// A JavaScript arrow function (x => x.id) is a positional argument, though
// the pattern reads its "=" as a separator.
bool is_arrow(const core::Match& m) {
  const std::string_view s = m.subject();
  std::size_t i = m.end(1);
  while (i < s.size() && s[i] != '=') ++i;
  return i + 1 < s.size() && s[i + 1] == '>';
}

}  // namespace

ArgBinder::ArgBinder(std::string_view arg_text, std::vector<std::string> params, std::string_view language)
    : pattern_(kwarg_pattern(kwarg_separator(language))),
      colon_(kwarg_separator(language) == ":"),
      pieces_(refiner::split_top_level_args(arg_text)),
      params_(std::move(params)) {
  if (!params_.empty() && is_receiver(params_.front())) offset_ = 1;
}

std::optional<std::pair<std::string, std::string>> ArgBinder::next() {
  while (piece_ < pieces_.size()) {
    const std::string piece(txt::strip(pieces_[piece_++]));
    if (piece.empty()) continue;
    core::Match m;
    if (pattern_.match(piece, m) && (colon_ || !is_arrow(m)))
      return std::make_pair(std::string(m.group(1)), std::string(txt::strip(m.group(2))));
    // Both "*args" and "**kw" are reported under "*" and do not advance the position.
    if (piece.front() == '*') return std::make_pair(std::string("*"), piece);
    // Only positional pieces count. With params {self, a, b} and "1, k=2, 3, 4", 1 goes to a, 3 to
    // b, and 4 is surplus, named "#2".
    const std::size_t n = position_++;
    if (n + offset_ < params_.size()) return std::make_pair(params_[n + offset_], piece);
    std::string surplus(1, '#');
    surplus += std::to_string(n);
    return std::make_pair(std::move(surplus), piece);
  }
  return std::nullopt;
}

LazyArgBinder::LazyArgBinder(std::string arg_text, Params params, std::string language)
    : arg_text_(std::move(arg_text)), params_(std::move(params)), language_(std::move(language)) {}

std::optional<std::pair<std::string, std::string>> LazyArgBinder::next() {
  // params_ is called on the first request, so a binder that is never read never looks up its
  // parameters.
  if (!binder_) binder_.emplace(arg_text_, params_(), language_);
  return binder_->next();
}

}  // namespace colloquy::settings
