// Selector tokens: every match of the selector token pattern, left to right
// without overlap, found by hand. The stylesheet's selector parser and the
// cascade's comma groups cut selectors with the same tokenizer.
#pragma once
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "pinmark/word_chars.h"

namespace pinmark {

namespace detail {

// The next occurrence of one character at or after a position that only
// moves forward: each stretch of the text is searched once, so a selector
// full of "(" or "[" that never close stays linear.
class NextOf {
 public:
  NextOf(std::string_view text, char c) : text_(text), c_(c) {}
  std::size_t at_or_after(std::size_t from) {
    if (from > found_ || (found_ == std::string_view::npos && from < searched_from_)) {
      found_ = text_.find(c_, from);
      searched_from_ = from;
    }
    return found_;
  }

 private:
  std::string_view text_;
  char c_;
  std::size_t found_ = std::string_view::npos;
  std::size_t searched_from_ = std::string_view::npos;
};

// End of the run of [\w-] characters starting at i (i itself when none).
inline std::size_t name_run(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t cp = core::text::next_cp(text, next);
    if (cp != '-' && !is_word_char(cp)) break;
    i = next;
  }
  return i;
}

// Calls f(token) for every match of the selector token pattern, left to
// right without overlap, trying its alternatives in order at each position.
// By hand, because a backtracking search rescans to the end of the text from
// every "(" or "[" that never closes.
template <typename F>
void for_each_selector_token_impl(std::string_view text, F&& f) {
  NextOf close_paren(text, ')'), close_bracket(text, ']');
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    std::size_t end = i;
    if (c == ':') {
      // ::?name, then optionally "(" up to the first ")".
      std::size_t j = i + 1 < n && text[i + 1] == ':' ? i + 2 : i + 1;
      const std::size_t k = name_run(text, j);
      if (k > j) {
        end = k;
        if (k < n && text[k] == '(') {
          const std::size_t close = close_paren.at_or_after(k + 1);
          if (close != std::string_view::npos) end = close + 1;
        }
      }
    } else if (c == '.' || c == '#') {
      const std::size_t k = name_run(text, i + 1);
      if (k > i + 1) end = k;
    } else if (c == '[') {
      const std::size_t close = close_bracket.at_or_after(i + 1);
      if (close != std::string_view::npos) end = close + 1;
    } else if (c == '>' || c == '+' || c == '~' || c == '*') {
      end = i + 1;
    } else {
      end = name_run(text, i);
    }
    if (end > i) {
      f(text.substr(i, end - i));
      i = end;
    } else {
      core::text::next_cp(text, i);
    }
  }
}

}  // namespace detail

// Calls f(token) for each selector token of `text`, in order.
template <typename F>
void for_each_selector_token(std::string_view text, F&& f) {
  detail::for_each_selector_token_impl(text, std::forward<F>(f));
}

// The attribute name that "\[\s*([\w-]+)" reads at the start of a bracketed
// attribute test; empty when there is none.
inline std::string_view attr_test_name(std::string_view token) {
  if (token.empty() || token[0] != '[') return {};
  std::size_t i = 1;
  while (i < token.size()) {
    std::size_t next = i;
    if (!core::text::is_space(core::text::next_cp(token, next))) break;
    i = next;
  }
  return token.substr(i, detail::name_run(token, i) - i);
}

}  // namespace pinmark
