#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <thread>
#include <vector>

#include "core/json_tape.h"

namespace {

using T = core::JsonTape;

// An event as a word: its kind with its operand read back.
std::string word_of(const T& t, std::uint64_t e) {
  switch (T::kind(e)) {
    case T::kNull: return "null";
    case T::kTrue: return "true";
    case T::kFalse: return "false";
    case T::kInt: return "int " + std::to_string(T::int_value(e));
    case T::kNumber: {
      bool is_float = false;
      const std::string_view n = T::number_at(t.text(), T::operand(e), is_float);
      return (is_float ? "float " : "number ") + std::string(n);
    }
    case T::kNaN: return "NaN";
    case T::kInfinity: return "Infinity";
    case T::kNegInfinity: return "-Infinity";
    case T::kString: {
      const T::Str& s = t.str(T::operand(e));
      return "str" + std::to_string(T::operand(e)) + (s.plain ? " " : "~ ") + std::string(t.str_bytes(s));
    }
    case T::kArray: return "[";
    case T::kArrayEnd: return "]";
    case T::kObject: return "{";
    case T::kObjectEnd: return "}";
    case T::kEnd: return "end";
    case T::kError: return "error";
  }
  return "?";
}

// The tape of a text as words.
std::vector<std::string> events_of(const T& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0;; ++i) {
    t.wait_for(i);
    const std::uint64_t e = t.event(i);
    if (T::kind(e) == T::kEnd) return out;
    out.push_back(word_of(t, e));
    if (T::kind(e) == T::kError) return out;
  }
}

std::vector<std::string> read(const std::string& text) {
  T t(text);
  t.read();
  return events_of(t);
}

using Words = std::vector<std::string>;

TEST(JsonTape, EventsInTextOrder) {
  EXPECT_EQ(read(R"( {"b": [1, -2, 2.5, 1e3, 0, -0], "a": {}, "c": [], "b": null} )"),
            (Words{"{", "str0 b", "[", "int 1", "int -2", "float 2.5", "float 1e3", "int 0", "int 0", "]",
                   "str1 a", "{", "}", "str2 c", "[", "]", "str0 b", "null", "}"}));
  EXPECT_EQ(read("[true,false,NaN,Infinity,-Infinity]"),
            (Words{"[", "true", "false", "NaN", "Infinity", "-Infinity", "]"}));
  EXPECT_EQ(read("\"x\""), (Words{"str0 x"}));
}

TEST(JsonTape, IntsPastTheInlineRangeStayInTheText) {
  EXPECT_EQ(read("[576460752303423487,-99999999999999999,-576460752303423487,576460752303423488,-9e0]"),
            (Words{"[", "int 576460752303423487", "int -99999999999999999", "number -576460752303423487",
                   "number 576460752303423488", "float -9e0", "]"}));
}

TEST(JsonTape, StringsAreDecodedOnceForEachSpelling) {
  // The same spelling shares its id; another spelling of the same text does not.
  EXPECT_EQ(read(R"(["k", "k", "\u006b", "\u006b"])"), (Words{"[", "str0 k", "str0 k", "str1~ k", "str1~ k", "]"}));
  EXPECT_EQ(read(R"(["\"\\\/\b\f\n\r\t", "caf\u00e9", "\ud83d\ude00", "\ud800", "\udc80x", "\ud800\u0041"])"),
            (Words{"[", "str0~ \"\\/\b\f\n\r\t", "str1~ caf\xC3\xA9", "str2~ \xF0\x9F\x98\x80", "str3~ \xED\xA0\x80",
                   "str4~ \xED\xB2\x80x", "str5~ \xED\xA0\x80" "A", "]"}));
  EXPECT_EQ(read("[\"\xC3\xBC\"]"), (Words{"[", "str0~ \xC3\xBC", "]"}));
}

// Texts the host's reader refuses end the tape in an error.
TEST(JsonTape, RefusedTextsEndInAnError) {
  for (const char* text : {"", " ", "[", "]", "{", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{1: 2}", "{\"a\":}",
                           "[01]", "[.5]", "[1.]", "[-]", "-", "[1e]", "[1e+]", "[tru]", "nul", "[NaN1]", "[1] x",
                           "{} {}", "\"abc", "\"a\\", "\"a\x01" "b\"", "\"tab\there\"", "\"\\q\"", "\"\\u12\"",
                           "\"\\u12G4\"", "\"\\ud800\\u12G4\"", "\"\\u0041", "\xEF\xBB\xBF[1]", "[Infinity, -Inf]",
                           "'single'", "[\"a\"\n,\n  x]", "{\"a\":1 \"b\":2}", "[1]]", "{\"a\":[}"}) {
    const Words w = read(text);
    EXPECT_EQ(w.back(), "error") << text;
  }
}

TEST(JsonTape, DeepNestingReadsWithoutRecursion) {
  const std::size_t depth = 50000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  const Words w = read(text);
  ASSERT_EQ(w.size(), 2 * depth);
  EXPECT_EQ(w[depth - 1], "[");
  EXPECT_EQ(w[depth], "]");
}

// A consumer on another thread sees every event, batch after batch, the
// same as a tape read before it looks; giving up stops the read early.
TEST(JsonTape, AConsumerReadsAsTheEventsArrive) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) text += "{\"id\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i % 7) + "\"},";
  text += "null]";
  const Words whole = read(text);
  T t(text);
  std::thread reader([&] { t.read(); });
  const Words seen = events_of(t);
  reader.join();
  EXPECT_EQ(seen, whole);
  EXPECT_EQ(whole.size(), 20000u * 6 + 3);

  T abandoned(text);
  abandoned.abandon();
  abandoned.read();
  EXPECT_EQ(events_of(abandoned).back(), "error");
}

}  // namespace

namespace {

// The string ids of a text's events, in order (-1 for any other event).
std::vector<long> string_ids(const T& t) {
  std::vector<long> out;
  for (std::size_t i = 0;; ++i) {
    t.wait_for(i);
    const std::uint64_t e = t.event(i);
    if (T::kind(e) == T::kEnd || T::kind(e) == T::kError) return out;
    out.push_back(T::kind(e) == T::kString ? static_cast<long>(T::operand(e)) : -1);
  }
}

// One spelling keeps its id wherever it stands: scanned a word at a time in
// the middle of the text, byte by byte near its end, met again soon (the
// recent spellings, short ones by their bytes, longer ones by where they
// were met) or after many others (the large table).
TEST(JsonTape, ASpellingKeepsItsIdWhereverItStands) {
  for (const std::string& s : std::vector<std::string>{"", "a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghijklmnopqrstuvw",
                              "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwxy", std::string(255, 'x'),
                              std::string(256, 'y'), std::string(257, 'z'), std::string(3000, 'w')}) {
    // Near the end of the text the string is read byte by byte; first in
    // the middle, then last, then once more after a few thousand others.
    std::string text = "[\"" + s + "\",";
    for (int i = 0; i < 5000; ++i) text += "\"n" + std::to_string(i) + "\",";
    text += "\"" + s + "\",\"" + s + "\"]";
    T t(text);
    t.read();
    const std::vector<long> ids = string_ids(t);
    ASSERT_EQ(ids.size(), 5005u) << s.size();
    EXPECT_EQ(ids[1], 0) << s.size();
    EXPECT_EQ(ids[5002], 0) << s.size();
    EXPECT_EQ(ids[5003], 0) << s.size();
    EXPECT_EQ(ids[5001], 5000) << s.size();
  }
  // Spellings that differ past their first words, or in length alone, differ.
  EXPECT_EQ(read(R"(["abcdefgh1","abcdefgh2","abcdefgh","abcdefgh\u0000","abcdefgh1"])"),
            (Words{"[", "str0 abcdefgh1", "str1 abcdefgh2", "str2 abcdefgh", "str3~ abcdefgh" + std::string(1, '\0'),
                   "str0 abcdefgh1", "]"}));
}

// Many distinct spellings met again in another order: every one keeps the id
// of its first appearance.
TEST(JsonTape, ManySpellingsMetAgainKeepTheirIds) {
  const int n = 20000;
  std::string text = "[";
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < n; ++i) {
      const int k = round == 1 ? n - 1 - i : (i * 7919) % n;
      text += "\"spelling number " + std::to_string(k) + (k % 3 ? "" : " with a longer tail to it") + "\",";
    }
  text += "0]";
  T t(text);
  t.read();
  const std::vector<long> ids = string_ids(t);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(3 * n + 3));
  std::vector<long> first(n, -1);
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < n; ++i) {
      const int k = round == 1 ? n - 1 - i : (i * 7919) % n;
      const long id = ids[1 + round * n + i];
      if (round == 0) {
        EXPECT_EQ(id, i);  // ids count up as spellings first appear
        first[k] = id;
      } else {
        ASSERT_EQ(id, first[k]) << k;
      }
    }
}

// Through a window smaller than the tape, a consumer on another thread sees
// the events of the whole tape, the reader waiting for room; a consumer
// that gives up while the reader waits stops the read.
TEST(JsonTape, AWindowPassesEveryEventToAConsumerThatSaysHowFarItRead) {
  std::string text = "[";
  for (int i = 0; i < 30000; ++i) text += "{\"id\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i % 11) + "\"},";
  text += "null]";
  const Words whole = read(text);
  const std::size_t window = 4096;
  T t(text, window);
  std::thread reader([&] { t.read(); });
  // A failed assertion leaves the test early: the read is stopped and joined.
  struct Joined {
    T& t;
    std::thread& th;
    ~Joined() {
      t.abandon();
      if (th.joinable()) th.join();
    }
  } joined{t, reader};
  Words seen;
  for (std::size_t i = 0;; ++i) {
    t.wait_for(i);
    ASSERT_LE(t.ready() - i, window);  // never more than a window ahead
    const std::uint64_t e = t.event(i);
    if (T::kind(e) == T::kEnd) break;
    ASSERT_NE(T::kind(e), T::kError);
    seen.push_back(word_of(t, e));
    if (i % 100 == 0) t.consumed(i);
    // Now and then the consumer falls behind, and the reader has to wait.
    if (i % 20000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(seen, whole);

  T stalled(text, window);
  std::thread waiting([&] { stalled.read(); });
  stalled.wait_for(window / 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader waits for room
  EXPECT_LE(stalled.ready(), window);
  stalled.abandon();
  waiting.join();
  // The last event published is the error that ends an abandoned read.
  EXPECT_EQ(T::kind(stalled.event(stalled.ready() - 1)), T::kError);
}

}  // namespace
