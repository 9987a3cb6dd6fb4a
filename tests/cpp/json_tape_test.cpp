#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/json_tape.h"

namespace {

using T = core::JsonTape;

// The tape of a text as words: kinds with their operands read back.
std::vector<std::string> events_of(const T& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0;; ++i) {
    t.wait_for(i);
    const std::uint64_t e = t.event(i);
    switch (T::kind(e)) {
      case T::kNull: out.push_back("null"); break;
      case T::kTrue: out.push_back("true"); break;
      case T::kFalse: out.push_back("false"); break;
      case T::kInt: out.push_back("int " + std::to_string(T::int_value(e))); break;
      case T::kNumber: {
        bool is_float = false;
        const std::string_view n = T::number_at(t.text(), T::operand(e), is_float);
        out.push_back((is_float ? "float " : "number ") + std::string(n));
        break;
      }
      case T::kNaN: out.push_back("NaN"); break;
      case T::kInfinity: out.push_back("Infinity"); break;
      case T::kNegInfinity: out.push_back("-Infinity"); break;
      case T::kString: {
        const T::Str& s = t.str(T::operand(e));
        out.push_back("str" + std::to_string(T::operand(e)) + (s.plain ? " " : "~ ") + std::string(t.str_bytes(s)));
        break;
      }
      case T::kArray: out.push_back("["); break;
      case T::kArrayEnd: out.push_back("]"); break;
      case T::kObject: out.push_back("{"); break;
      case T::kObjectEnd: out.push_back("}"); break;
      case T::kEnd: return out;
      case T::kError: out.push_back("error"); return out;
    }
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
