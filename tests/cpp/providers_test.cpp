/*
 * Checks how a streamed model reply is read and when a request may be sent or repeated. Bytes fed
 * to an EventStream come out as pairs of event name and data, and a MessageAssembler folds parsed
 * events, in order, into one message until the stop event arrives. The two are tested apart, so
 * the assembler is given JSON directly. Address checks, error texts and retry delays are plain
 * functions of their arguments, apart from a retry date, which is measured against the clock.
 */
#include <ctime>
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

// An empty result from next means that no whole event is buffered yet, not that the stream is
// over, so this can run after every feed.
Events drain(EventStream& s) {
  Events out;
  while (auto e = s.next()) out.push_back(*e);
  return out;
}

}  // namespace

TEST(EventStream, EventsArriveWholeWhateverTheCutsOfTheBytes) {
  // Mixes both line endings, a comment block that gives no event, two data lines joined by a
  // newline, and an event with neither a name nor a space after the colon.
  const std::string wire =
      "event: a\r\ndata: {\"x\": 1}\r\n\r\n: comment\n\nevent: b\ndata: one\ndata: two\n\ndata:[DONE]\n\n";
  const Events want{{"a", "{\"x\": 1}"}, {"b", "one\ntwo"}, {"", "[DONE]"}};
  // A cut of 1 puts each \r and its \n in separate feeds, and the other sizes split field names
  // and blank lines at shifting places.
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
  // Only a blank line completes an event, so the half line is held back and later joined to the
  // rest as "partial".
  EXPECT_EQ(s.next(), std::nullopt);
  s.feed("ial\n\n");
  EXPECT_EQ(s.next(), (std::optional<std::pair<std::string, std::string>>{{"", "partial"}}));
}

TEST(MessageAssembler, ToolInputIsParsedAtTheBlocksEnd) {
  providers::MessageAssembler m;
  using core::parse_json;
  m.on_event("", parse_json(R"({"type":"message_start","message":{"id":"m","content":[],"usage":{"input_tokens":3}}})"));
  m.on_event("", parse_json(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n","input":{}}})"));
  // This piece is not valid JSON alone. The pieces can be parsed only once joined, as {"a": [1]},
  // when the block stops.
  m.on_event("", parse_json(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"a\": "}})"));
  m.on_event("", parse_json(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"[1]}"}})"));
  m.on_event("", parse_json(R"({"type":"content_block_stop","index":0})"));
  // The new usage count is merged beside input_tokens rather than replacing it. A stop reason does
  // not mark the message as stopped; message_stop does.
  m.on_event("", parse_json(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})"));
  EXPECT_FALSE(m.stopped());
  m.on_event("", parse_json(R"({"type":"message_stop"})"));
  EXPECT_TRUE(m.stopped());
  EXPECT_EQ(core::dumps(m.message()),
            R"({"id": "m", "content": [{"type": "tool_use", "id": "t", "name": "n", "input": {"a": [1]}}], )"
            R"("usage": {"input_tokens": 3, "output_tokens": 9}, "stop_reason": "tool_use"})");
  // An error event throws even after the message has stopped.
  EXPECT_THROW(m.on_event("error", parse_json(R"({"type":"error","error":{"message":"overloaded"}})")),
               providers::StreamError);
}

TEST(ProviderAddress, OnlyTlsOrTheLoopbackMayCarryAKey) {
  EXPECT_NO_THROW(providers::check_address("https://api.example.com/v1"));
  EXPECT_NO_THROW(providers::check_address("http://127.0.0.1:8080/v1"));
  // Plain http passes for the numeric loopback address but not for the name localhost, and https
  // without a host is refused too.
  for (const char* bad : {"http://localhost/v1", "http://10.0.0.1/v1", "file:///etc/passwd", "", "https://"})
    EXPECT_THROW(providers::check_address(bad), providers::RefusedAddress) << bad;
}

TEST(ProviderErrors, TheProvidersMessageIsTaken) {
  EXPECT_EQ(providers::error_message(R"({"error": {"message": "bad key", "type": "x"}})"), "bad key");
  EXPECT_EQ(providers::error_message(R"({"error": "plain"})"), "plain");
  // A body that is not JSON is returned as it stands, so a gateway's page still gives some
  // message.
  EXPECT_EQ(providers::error_message("<html>gateway</html>"), "<html>gateway</html>");
}

namespace {

// The message starts with no blocks, so the first index it can accept is 0.
providers::MessageAssembler started() {
  providers::MessageAssembler m;
  m.on_event("", core::parse_json(R"({"type":"message_start","message":{"id":"m","content":[]}})"));
  return m;
}

}  // namespace

TEST(MessageAssembler, ABlockIndexNamesAnExistingBlockOrTheNext) {
  // Each event's index against a message that holds one block.
  const char* bad[] = {"-1", "2", "4294967295", "1e300", "1.5", "\"0\"", "null", "18446744073709551615"};
  for (const char* index : bad) {
    for (const char* type : {"content_block_start", "content_block_delta", "content_block_stop"}) {
      providers::MessageAssembler m = started();
      m.on_event("", core::parse_json(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"));
      // The event carries both a block and a delta, so whichever type is tried, the index is the
      // only thing wrong with it.
      const std::string event = std::string(R"({"type":")") + type + R"(","index":)" + index +
                                R"(,"content_block":{"type":"text","text":""},"delta":{"type":"text_delta","text":"x"}})";
      EXPECT_THROW(m.on_event("", core::parse_json(event)), providers::StreamError) << type << " " << index;
      // A refused event must leave the message as it was, with no block added before the throw.
      EXPECT_EQ(m.message()["content"].size(), 1u) << type << " " << index;
    }
  }
  providers::MessageAssembler m = started();
  m.on_event("", core::parse_json(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"));
  m.on_event("", core::parse_json(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})"));
  // Index 1 equals the number of blocks held, so it appends one. Its opening text "b" is kept and
  // the delta makes it "bc".
  m.on_event("", core::parse_json(R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":"b"}})"));
  m.on_event("", core::parse_json(R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"c"}})"));
  EXPECT_EQ(core::dumps(m.message()["content"]), R"([{"type": "text", "text": "a"}, {"type": "text", "text": "bc"}])");
}

TEST(MessageAssembler, ManyPiecesJoinInOrder) {
  providers::MessageAssembler m = started();
  m.on_event("", core::parse_json(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"));
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    const std::string piece = std::to_string(i) + " ";
    want += piece;
    // The piece is only digits and a space, so it can be put into the JSON text without escaping.
    m.on_event("", core::parse_json(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":")" +
                                    piece + "\"}}"));
  }
  // No stop event was sent: the text must be readable while its block is still open.
  EXPECT_EQ(m.message()["content"][0]["thinking"].get<std::string>(), want);
}

TEST(ProviderRetries, OnlyABusyOrFailingServerIsAskedAgain) {
  for (long status : {429L, 500L, 502L, 503L, 504L, 529L}) EXPECT_TRUE(providers::retryable_status(status)) << status;
  // Being a 5xx is not enough: 501, 505 and 599 are not retried, and neither are 408 and 409.
  for (long status : {200L, 400L, 401L, 403L, 404L, 408L, 409L, 413L, 422L, 501L, 505L, 599L})
    EXPECT_FALSE(providers::retryable_status(status)) << status;
}

TEST(ProviderRetries, BackoffDoublesWithJitterAndHonoursRetryAfter) {
  const providers::RetryPolicy policy;
  const std::optional<std::string> none;
  using S = std::optional<std::string>;
  // 0.5 s, 1 s, 2 s ... up to 8 s, less up to a quarter of jitter.
  EXPECT_DOUBLE_EQ(providers::retry_delay(0, none, none, 0.0, policy), 0.5);
  EXPECT_DOUBLE_EQ(providers::retry_delay(1, none, none, 0.0, policy), 1.0);
  // The second wait is 1 s, and jitter 0.5 takes off half of the largest quarter: 1 - 0.5 * 0.25 =
  // 0.875.
  EXPECT_DOUBLE_EQ(providers::retry_delay(1, none, none, 0.5, policy), 0.875);
  EXPECT_DOUBLE_EQ(providers::retry_delay(10, none, none, 0.0, policy), 8.0);
  // An attempt number this large would overflow a plain doubling, yet the 8 s cap must still hold.
  EXPECT_DOUBLE_EQ(providers::retry_delay(1000000, none, none, 0.0, policy), 8.0);
  struct Row {
    S ms, seconds;
    double want;
  };
  // Every row runs as attempt 1 without jitter, so a wait of 1.0 means the headers were passed
  // over for the backoff.
  const Row rows[] = {
      {S("250"), none, 0.25},            // retry-after-ms first
      {S("250"), S("3"), 0.25},
      {none, S("3"), 3.0},               // seconds
      {none, S(" 1.5 "), 1.5},
      {S("x"), S("2"), 2.0},             // an unreadable ms falls back to seconds
      {none, S("61"), 1.0},              // past a minute: the backoff
      {none, S("0"), 1.0},
      {none, S("-4"), 1.0},
      {none, S("soon"), 1.0},
      {none, S("Wed, 21 Oct 2015 07:28:00 GMT"), 1.0},  // a date gone by
      {S("nan"), none, 1.0},
  };
  for (const Row& r : rows)
    EXPECT_DOUBLE_EQ(providers::retry_delay(1, r.ms, r.seconds, 0.0, policy), r.want)
        << r.ms.value_or("-") << " " << r.seconds.value_or("-");
  // A date a few seconds ahead is waited for.
  char date[64];
  const std::time_t ahead = std::time(nullptr) + 5;
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&ahead));
  const double wait = providers::retry_delay(0, none, S(date), 0.0, policy);
  // The date has whole seconds and time passes before the call, so the wait may fall a little
  // short of 5. The backoff here would be 0.5, so more than 3 shows that the date was used.
  EXPECT_GT(wait, 3.0);
  EXPECT_LE(wait, 5.0);
}
