/*
 * Writes JSON into a buffer, with a stack of open containers that decides separators, line breaks
 * and indentation. A value first passes before_value, which either uses up a pending key or
 * separates it from its predecessor. Full chunks go to the sink along the way; the caller must
 * call flush at the end for the rest.
 */
#include "pinmark/emit.h"

#include <cassert>

#include "core/json.h"

namespace pinmark {

void JsonOut::open(char close) {
  before_value();
  buf_ += close == '}' ? '{' : '[';
  frames_.push_back({close});
}

// Popping first puts the closing bracket at the parent's depth. An empty container closes on the
// same line, as "[]".
void JsonOut::end() {
  assert(!frames_.empty() && !after_key_);
  const Frame f = frames_.back();
  frames_.pop_back();
  if (!f.empty) newline(frames_.size());
  buf_ += f.close;
  maybe_flush();
}

void JsonOut::newline(std::size_t depth) {
  if (!pretty_) return;
  buf_ += '\n';
  buf_.append(depth * 2, ' ');
}

// The separator before a member or an item of the innermost container.
void JsonOut::separate() {
  if (frames_.empty()) return;
  Frame& f = frames_.back();
  if (!f.empty) buf_ += pretty_ ? "," : ", ";
  f.empty = false;
  newline(frames_.size());
}

// A value after a key was already separated by key(); a second call would put a comma between
// them.
void JsonOut::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  separate();
}

void JsonOut::key(std::string_view k) {
  assert(!frames_.empty() && frames_.back().close == '}' && !after_key_);
  separate();
  core::write_json_string(buf_, k, false);
  buf_ += ": ";
  after_key_ = true;
}

void JsonOut::str(std::string_view s) {
  before_value();
  core::write_json_string(buf_, s, false);
  maybe_flush();
}

void JsonOut::integer(std::int64_t v) {
  before_value();
  buf_ += std::to_string(v);
}

// Line breaks of a text written alone are layout (strings escape theirs):
// each gains the current depth's indentation.
void JsonOut::put_reindented(std::string_view text) {
  if (!pretty_ || frames_.empty()) {
    buf_.append(text);
    return;
  }
  const std::size_t pad = frames_.size() * 2;
  for (std::size_t from = 0;;) {
    const std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      buf_.append(text.substr(from));
      return;
    }
    buf_.append(text.substr(from, nl + 1 - from));
    buf_.append(pad, ' ');
    from = nl + 1;
  }
}

void JsonOut::raw(std::string_view text) {
  before_value();
  put_reindented(text);
  maybe_flush();
}

// The frame starts as not empty, so the next key gets its comma after the members already in
// `text`.
void JsonOut::resume_object(std::string_view text) {
  before_value();
  put_reindented(text);
  frames_.push_back({'}', false});
}

// The sink gets a view of the buffer, which is cleared next, so it must use or copy the text
// during the call.
void JsonOut::flush() {
  if (buf_.empty()) return;
  sink_(buf_);
  buf_.clear();
}

std::string_view open_object_text(std::string_view text, bool pretty) {
  assert(text.size() > 2 && text.back() == '}');
  text.remove_suffix(1);
  if (pretty) {
    assert(text.back() == '\n');
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace pinmark
