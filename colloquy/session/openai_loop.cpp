/*
 * Covers the text and JSON side of an OpenAI-style tool loop. A streamed response is gathered
 * piece by piece in StreamAssembly, its calls are filtered by usable_calls, and assistant_message
 * writes them back into the conversation. Each call's argument text goes through decode_arguments,
 * which yields either a value or a problem that undecodable_arguments can word as the tool's
 * result. The remaining helpers shape the request and the shown answer.
 */
#include "colloquy/session/openai_loop.h"


#include "core/errors.h"
#include "core/text.h"

namespace colloquy::session {

namespace tx = core::text;

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at t[i] (the backslash), or -1.
long escape_unit(std::string_view t, std::size_t i) {
  // The length test comes first, so a position at or past the end of the text is answered with -1
  // and callers may probe ahead freely.
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex_value(t[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Whether an integer literal fits the 64 bits a decoded value holds.
bool fits_64_bits(std::string_view literal) {
  // The sign picks the limit: negatives reach down to -2^63, the others up to 2^64 - 1. Leading
  // zeros are dropped so that length can stand for magnitude.
  const bool negative = !literal.empty() && literal.front() == '-';
  std::string_view digits = negative ? literal.substr(1) : literal;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  const std::string_view limit = negative ? std::string_view("9223372036854775808")
                                          : std::string_view("18446744073709551615");
  // Equal-length digit strings sort like their numbers, so nothing is converted and nothing can
  // overflow: 18446744073709551615 fits, while the same number ending in 6 does not.
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

std::string shown_escape(std::string_view t, std::size_t i) { return std::string(t.substr(i, 6)); }

// What a JSON reader of the host would take but the tools cannot: NaN and
// Infinity, lone surrogate escapes, integers past 64 bits. The first one
// found, or "". A lone U+DC80..U+DCFF is the host's escaped form of a file
// name's undecodable byte, as the tools hand such names out, so it stands.
std::string lenient_only(std::string_view t) {
  // A light scan, not a parser: it only tells strings, numbers and words apart, and leaves
  // malformed text to the real reader. Strings are walked separately so that a NaN or a long
  // number inside one is not reported.
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      for (++i; i < t.size() && t[i] != '"';) {
        if (t[i] != '\\') {
          ++i;
          continue;
        }
        const long unit = escape_unit(t, i);
        if (unit < 0) {
          // Skips the backslash with its partner, so an escaped quote does not end the string. The
          // index may pass the end here, which the loop conditions allow for.
          i += 2;
          continue;
        }
        if (unit >= 0xDC80 && unit <= 0xDCFF) {
          i += 6;
          continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return "a lone surrogate escape (" + shown_escape(t, i) + ") in a string";
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const long low = escape_unit(t, i + 6);
          if (low < 0xDC00 || low > 0xDFFF) return "a lone surrogate escape (" + shown_escape(t, i) + ") in a string";
          i += 12;
          continue;
        }
        i += 6;
      }
      ++i;
    } else if (c == '-' || digit(c)) {
      const std::size_t start = i++;
      if (c == '-' && i < t.size() && letter(t[i])) continue;  // -Infinity: the word is read next
      bool integer = true;
      while (i < t.size() && (digit(t[i]) || t[i] == '.' || t[i] == 'e' || t[i] == 'E' || t[i] == '+' || t[i] == '-')) {
        // A point, exponent or inner sign makes the literal a non-integer, which the 64-bit limit
        // does not concern: 1e30 passes, but the same value written out in digits is refused.
        integer = integer && digit(t[i]);
        ++i;
      }
      const std::string_view literal = t.substr(start, i - start);
      if (integer && !fits_64_bits(literal)) return "the integer " + std::string(literal) + " is past 64 bits";
    } else if (letter(c)) {
      const std::size_t start = i;
      while (i < t.size() && letter(t[i])) ++i;
      const std::string_view word = t.substr(start, i - start);
      if (word == "NaN" || word == "Infinity") return std::string(word) + " is not a JSON number";
    } else {
      ++i;
    }
  }
  return "";
}

// The reader's message without its exception tag.
std::string syntax_problem(const std::string& message) {
  std::string_view m = message;
  if (m.starts_with("invalid JSON: ")) m.remove_prefix(14);
  // Drops a leading bracketed tag up to and including "] ". If that ending is absent, npos + 2
  // wraps round to 1 and only the bracket goes.
  if (m.starts_with("[")) m.remove_prefix(std::min(m.size(), m.find("] ") + 2));
  return "not valid JSON (" + std::string(m) + ")";
}

}  // namespace

CallInput decode_arguments(std::string_view text) {
  CallInput out;
  // Empty text counts as a call without arguments, giving an empty object rather than a syntax
  // problem.
  if (text.empty()) {
    out.value = core::Json::object();
    return out;
  }
  // Runs before the parser so that these cases get their own wording. A non-empty problem means
  // the value was not filled from the text.
  out.problem = lenient_only(text);
  if (!out.problem.empty()) return out;
  try {
    out.value = core::parse_json(text);
  } catch (const core::ValueError& e) {
    out.problem = syntax_problem(e.what());
  } catch (const core::RecursionError&) {
    out.problem = "nested too deeply";
  }
  return out;
}

core::Json undecodable_arguments(std::string_view problem) {
  core::Json out = core::Json::object();
  out["error"] = "this call's arguments do not decode: " + std::string(problem) +
                 " -- nothing ran; send the call again with its arguments as one JSON object";
  return out;
}

core::Json request_extras(const RequestSettings& settings) {
  core::Json extras = core::Json::object();
  if (settings.max_output_tokens)
    extras[settings.openai_native ? "max_completion_tokens" : "max_tokens"] = *settings.max_output_tokens;
  if (settings.openai_native && settings.model_id.starts_with("gpt-5.6")) extras["reasoning_effort"] = "none";
  // Comes last, so a DeepSeek effort replaces a reasoning effort set just above.
  if (!settings.deepseek_effort.empty()) extras["reasoning_effort"] = settings.deepseek_effort;
  return extras;
}

void StreamAssembly::finish_with(std::string_view finish) { finish_ = std::string(finish); }

void StreamAssembly::add_reasoning(std::string_view piece) {
  reasoning_ += piece;
  live_ += static_cast<std::int64_t>(tx::cp_len(piece));
}

void StreamAssembly::add_content(std::string_view piece) {
  text_ += piece;
  live_ += static_cast<std::int64_t>(tx::cp_len(piece));
}

// Fragments with the same index build one call, and all those without an index share a single
// slot. A later non-empty id or name replaces the earlier one, whereas argument text is appended:
// {"a" followed by :1} becomes {"a":1}.
void StreamAssembly::add_fragment(const ToolFragment& fragment) {
  StreamedToolCall* slot = nullptr;
  if (fragment.index) {
    slot = &numbered_[*fragment.index];
  } else {
    if (!unnumbered_) unnumbered_.emplace();
    slot = &*unnumbered_;
  }
  if (!fragment.id.empty()) slot->id = fragment.id;
  if (!fragment.has_function) return;
  if (!fragment.name.empty()) slot->name = fragment.name;
  slot->arguments += fragment.arguments;
}

std::vector<StreamedToolCall> StreamAssembly::calls() const {
  std::vector<StreamedToolCall> out;
  out.reserve(numbered_.size() + 1);
  for (const auto& [index, call] : numbered_) out.push_back(call);
  // The call without an index comes after all numbered ones.
  if (unnumbered_) out.push_back(*unnumbered_);
  return out;
}

bool usable(const StreamedToolCall& call) { return call.id && !call.id->empty() && call.name && !call.name->empty(); }

std::vector<StreamedToolCall> usable_calls(const std::vector<StreamedToolCall>& calls,
                                           const std::optional<std::string>& finish) {
  std::vector<StreamedToolCall> out;
  // At the output limit the arguments may be cut off midway, so every call is dropped, even those
  // that look complete. An absent finish reason does not have this effect.
  if (finish == "length") return out;
  for (const StreamedToolCall& call : calls)
    if (usable(call)) out.push_back(call);
  return out;
}

core::Json assistant_message(std::string_view text, std::string_view reasoning, bool echo_reasoning,
                             const std::vector<StreamedToolCall>& calls) {
  core::Json m = core::Json::object();
  m["role"] = "assistant";
  m["content"] = std::string(text);
  if (echo_reasoning && !reasoning.empty()) m["reasoning_content"] = std::string(reasoning);
  // Without calls the tool_calls key is left out entirely instead of being an empty array.
  if (calls.empty()) return m;
  core::Json entries = core::Json::array();
  for (const StreamedToolCall& call : calls) {
    core::Json entry = core::Json::object();
    entry["id"] = call.id.value_or("");
    entry["type"] = "function";
    core::Json function = core::Json::object();
    function["name"] = call.name.value_or("");
    // The arguments go back as the text that was streamed, not decoded and written anew.
    function["arguments"] = call.arguments;
    entry["function"] = std::move(function);
    entries.push_back(std::move(entry));
  }
  m["tool_calls"] = std::move(entries);
  return m;
}

core::Json user_message(std::string_view content) {
  core::Json m = core::Json::object();
  m["role"] = "user";
  m["content"] = std::string(content);
  return m;
}

std::string answer_text(std::string_view text, std::string_view reasoning) {
  // Any non-empty text wins unchanged, even if it is only blanks; the stripped reasoning is the
  // fallback.
  if (!text.empty()) return std::string(text);
  return std::string(tx::strip(reasoning));
}

std::string with_reasoning(std::string_view transcript, std::string_view reasoning) {
  std::string out(transcript);
  const std::string_view r = tx::strip(reasoning);
  if (r.empty()) return out;
  out += r;
  out += '\n';
  return out;
}

}  // namespace colloquy::session
