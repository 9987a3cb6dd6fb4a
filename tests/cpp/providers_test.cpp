#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/providers/http.h"
#include "platform/providers/messages.h"

using providers::EventStream;
using Events = std::vector<std::pair<std::string, std::string>>;

namespace {

Events drain(EventStream& s) {
  Events out;
  while (auto e = s.next()) out.push_back(*e);
  return out;
}

}  // namespace

TEST(EventStream, EventsArriveWholeWhateverTheCutsOfTheBytes) {
  const std::string wire =
      "event: a\r\ndata: {\"x\": 1}\r\n\r\n: comment\n\nevent: b\ndata: one\ndata: two\n\ndata:[DONE]\n\n";
  const Events want{{"a", "{\"x\": 1}"}, {"b", "one\ntwo"}, {"", "[DONE]"}};
  for (std::size_t cut = 1; cut <= 7; ++cut) {
    EventStream s;
    Events got;
    for (std::size_t i = 0; i < wire.size(); i += cut) {
      s.feed(wire.substr(i, cut));
      for (auto& e : drain(s)) got.push_back(e);
    }
    EXPECT_EQ(got, want) << "cut " << cut;
  }
}

TEST(EventStream, AnUnfinishedEventWaits) {
  EventStream s;
  s.feed("data: part");
  EXPECT_EQ(s.next(), std::nullopt);
  s.feed("ial\n\n");
  EXPECT_EQ(s.next(), (std::optional<std::pair<std::string, std::string>>{{"", "partial"}}));
}

TEST(MessageAssembler, ToolInputIsParsedAtTheBlocksEnd) {
  providers::MessageAssembler m;
  using core::parse_json;
  m.on_event("", parse_json(R"({"type":"message_start","message":{"id":"m","content":[],"usage":{"input_tokens":3}}})"));
  m.on_event("", parse_json(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n","input":{}}})"));
  m.on_event("", parse_json(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"a\": "}})"));
  m.on_event("", parse_json(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"[1]}"}})"));
  m.on_event("", parse_json(R"({"type":"content_block_stop","index":0})"));
  m.on_event("", parse_json(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})"));
  EXPECT_FALSE(m.stopped());
  m.on_event("", parse_json(R"({"type":"message_stop"})"));
  EXPECT_TRUE(m.stopped());
  EXPECT_EQ(core::dumps(m.message()),
            R"({"id": "m", "content": [{"type": "tool_use", "id": "t", "name": "n", "input": {"a": [1]}}], )"
            R"("usage": {"input_tokens": 3, "output_tokens": 9}, "stop_reason": "tool_use"})");
  EXPECT_THROW(m.on_event("error", parse_json(R"({"type":"error","error":{"message":"overloaded"}})")),
               providers::StreamError);
}

TEST(ProviderAddress, OnlyTlsOrTheLoopbackMayCarryAKey) {
  EXPECT_NO_THROW(providers::check_address("https://api.example.com/v1"));
  EXPECT_NO_THROW(providers::check_address("http://127.0.0.1:8080/v1"));
  for (const char* bad : {"http://localhost/v1", "http://10.0.0.1/v1", "file:///etc/passwd", "", "https://"})
    EXPECT_THROW(providers::check_address(bad), providers::RefusedAddress) << bad;
}

TEST(ProviderErrors, TheProvidersMessageIsTaken) {
  EXPECT_EQ(providers::error_message(R"({"error": {"message": "bad key", "type": "x"}})"), "bad key");
  EXPECT_EQ(providers::error_message(R"({"error": "plain"})"), "plain");
  EXPECT_EQ(providers::error_message("<html>gateway</html>"), "<html>gateway</html>");
}
