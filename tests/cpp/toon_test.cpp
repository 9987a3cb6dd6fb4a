/*
 * Compares what toon::encode writes for JSON values with exact strings. A table covers the
 * ordinary shapes, and separate tests build by hand the values that need it: non-finite doubles,
 * tagged tuples, integers beyond 64 bits and sets. Two kinds of input must fail with an exception:
 * sets, and nesting deeper than the stack can hold.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/depth.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/toon/encode.h"

namespace {

using core::Json;

Json parse(const char* text) { return core::parse_json(text); }

// One input with its exact output, which has no newline at the end.
struct Case {
  const char* json;
  const char* toon;
};

// Values as the JSON reader gives them, one row per shape.
const Case kCases[] = {
    {R"({})", ""},
    {R"([])", "[]"},
    {R"({"a": {"b": 1}, "c": [], "d": {}})", "a:\n  b: 1\nc: []\nd:"},
    {R"({"xs": [1, "a,b", true, null]})", "xs[4]: 1,\"a,b\",true,null"},
    {R"([{"id": 1, "n": "x"}, {"n": "y", "id": 2}])", "[2]{id,n}:\n  1,x\n  2,y"},
    {R"([{"id": 1}, {"id": 2, "extra": 0}])", "[2]:\n  - id: 1\n  - id: 2\n    extra: 0"},
    {R"([{"t": [{"a": 1}], "k": "v"}, {}])", "[2]:\n  - t[1]{a}:\n      1\n    k: v\n  -"},
    {R"([[1, 2], [], [{"a": 1}]])", "[3]:\n  - [2]: 1,2\n  - [0]:\n  - [1]:\n    - a: 1"},
    {R"({"my key": "- x", "k": " pad", "e": "", "q": "a\"b\\c\n\u0001"})",
     "\"my key\": \"- x\"\nk: \" pad\"\ne: \"\"\nq: \"a\\\"b\\\\c\\n\\u0001\""},
    {R"([0.5, -0.0, 1e21, 1e-7, 1e-6, 100.0, 18446744073709551615, -9223372036854775808])",
     "[8]: 0.5,0,1e+21,1e-7,0.000001,100,18446744073709551615,-9223372036854775808"},
};

// Lists of maps take one of two forms. With the same keys, in whatever order, they share a header
// from the first map and become rows: {"n": "y", "id": 2} under {id,n} is written 2,y. With
// differing keys, each map is an item behind a dash.
TEST(ToonEncode, Shapes) {
  for (const auto& c : kCases) EXPECT_EQ(toon::encode(parse(c.json)), c.toon) << c.json;
}

TEST(ToonEncode, NonFiniteNumbersAreNull) {
  Json v = Json::array({std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(toon::encode(v), "[3]: null,null,null");
}

TEST(ToonEncode, TuplesAreArraysAndBigIntsExact) {
  Json v = Json::object();
  // Both big integers exceed 64 bits and a double would round them, so they are given as digits
  // and must come back digit for digit, unquoted, from encode and dumps alike.
  v["t"] = core::make_tuple(Json::array({1, core::make_big_int("-123456789012345678901234567890")}));
  v["b"] = core::make_big_int("100000000000000000000000");
  EXPECT_EQ(toon::encode(v), "t[2]: 1,-123456789012345678901234567890\nb: 100000000000000000000000");
  EXPECT_EQ(core::dumps(v), R"({"t": [1, -123456789012345678901234567890], "b": 100000000000000000000000})");
}

TEST(ToonEncode, SetsAreRefusedAnywhere) {
  const Json set = core::make_set(Json::array({1}));
  EXPECT_THROW(toon::encode(set), core::TypeError);
  // The set lies in a map inside a list, then beside a scalar in a list, so the refusal cannot
  // depend on the outermost value.
  EXPECT_THROW(toon::encode(Json::array({Json::object({{"a", set}})})), core::TypeError);
  EXPECT_THROW(toon::encode(Json::object({{"a", Json::array({1, set})}})), core::TypeError);
}

// A value nested past what the thread's stack holds raises RecursionError, not
// a crash. A small stack keeps the text written before that point short (each
// level indents its lines one step further).
TEST(ToonEncode, DeepNestingRaisesRecursionError) {
  Json v = Json::array();
  Json* inner = &v;
  for (int i = 0; i < core::kMaxWalkDepth + 10; ++i) {
    // Each round puts an empty array into the innermost one and steps into it. The pointer stays
    // valid because an array gets no second element that could move the first.
    inner->push_back(Json::array());
    inner = &inner->back();
  }
  // A thread function takes a single pointer, so the input and the result travel together.
  struct Run {
    const Json* value;
    bool raised = false;
  } run{&v};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* arg) -> void* {
    auto* r = static_cast<Run*>(arg);
    try {
      toon::encode(*r->value);
    } catch (const core::RecursionError&) {
      r->raised = true;
    }
    return nullptr;
  }, &run), 0);
  // raised may be read only after the join, when the thread has finished writing it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(run.raised);
}

}  // namespace
