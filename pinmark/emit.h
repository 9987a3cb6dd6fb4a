// A JSON document written piece by piece in the host's json.dumps layouts
// (one line with ", " and ": ", or indented by 2; non-ASCII kept), handed to
// a sink in large chunks, so a document far larger than its records is never
// held whole.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pinmark {

class JsonOut {
 public:
  using Sink = std::function<void(std::string_view)>;
  JsonOut(bool pretty, Sink sink) : pretty_(pretty), sink_(std::move(sink)) {}

  void begin_object() { open('}'); }
  void begin_array() { open(']'); }
  void end();
  // The next member's key; its value follows.
  void key(std::string_view k);
  void str(std::string_view s);
  void integer(std::int64_t v);
  // A value written alone in the same layout (the text json.dumps gives at
  // the top level), placed at the current depth.
  void raw(std::string_view text);
  // The text of a non-empty object written alone, without its closing
  // brace: more members follow, then end().
  void resume_object(std::string_view text);
  // Hands what is buffered to the sink.
  void flush();

 private:
  void open(char close);
  void before_value();
  void separate();
  void newline(std::size_t depth);
  void put_reindented(std::string_view text);
  void maybe_flush() {
    if (buf_.size() >= kChunk) flush();
  }

  static constexpr std::size_t kChunk = 1 << 20;
  struct Frame {
    char close;
    bool empty = true;
  };
  bool pretty_;
  Sink sink_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
  std::string buf_;
};

// The text of a non-empty object written alone, without its closing brace
// (and, indented, the line break before it): what resume_object takes.
std::string_view open_object_text(std::string_view text, bool pretty);

}  // namespace pinmark
