/*
 * Exercises the text, depth and JSON helpers on which other code builds. The text cases feed raw
 * UTF-8 bytes, broken ones included, and expect counts in code points. The depth cases recurse
 * through DepthGuard, which must throw once levels or stack run short and be back at zero after
 * unwinding.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/depth.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unicode.h"

namespace t = core::text;

TEST(Text, CodePointSlicing) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(t::cp_len(s), 5u);
  EXPECT_EQ(t::cp_slice(s, 1, 3), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(t::cp_slice(s, 3), "\xF0\x9F\x98\x80z");
  // Byte 3 is where the euro sign starts, after one byte for a and two for é, so it maps to code
  // point 2.
  EXPECT_EQ(t::cp_index(s, 3), 2u);
  // The ellipsis counts towards the cap, so 3 leaves two characters and the mark. cap_dots adds
  // its dots beyond the cap: 1 gives a and three dots.
  EXPECT_EQ(t::cap_ellipsis(s, 3), "a\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(t::cap_ellipsis(s, 5), s);
  EXPECT_EQ(t::cap_dots(s, 1), "a...");
}

TEST(Text, ReplacementAlwaysGivesValidUtf8) {
  std::string junk;
  // 7919 is odd, so 4096 steps give each byte value 16 times, including bytes that UTF-8 does not
  // allow.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  EXPECT_FALSE(t::is_valid_utf8(junk));
  EXPECT_TRUE(t::is_valid_utf8(t::decode_utf8(junk)));
}

namespace {
int nest(int n) {
  core::DepthGuard g;
  return n == 0 ? 0 : 1 + nest(n - 1);
}

// Frames of about 256 bytes: 20000 of them need far more than 1 MiB.
int nest_wide(int n) {
  core::DepthGuard g;
  // volatile makes the compiler keep the buffer, so each level really uses its stack.
  volatile char pad[256];
  pad[n % 256] = static_cast<char>(n);
  return n == 0 ? pad[0] : 1 + nest_wide(n - 1);
}
}  // namespace

TEST(DepthGuard, RaisesInsteadOfOverflowingASmallStack) {
  // A thread with a small stack: the guard must trip on stack space long
  // before the depth limit.
  bool raised = false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t th;
  auto body = [](void* p) -> void* {
    // The exception has to be caught in here, since one that left the thread's start function
    // would end the process.
    try {
      nest_wide(core::kMaxWalkDepth - 1);
    } catch (const core::RecursionError&) {
      *static_cast<bool*>(p) = true;
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &raised), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(raised);
  EXPECT_EQ(core::DepthGuard::depth(), 0);
}

TEST(DepthGuard, LimitCounts) {
  EXPECT_EQ(nest(100), 100);
  EXPECT_THROW(nest(core::kMaxWalkDepth + 5), core::RecursionError);
  EXPECT_EQ(core::DepthGuard::depth(), 0);
}

TEST(Json, TaggedValuesAreDistinctFromRecords) {
  core::Json t = core::make_tuple(core::Json::array({1, 2}));
  EXPECT_TRUE(core::is_tuple(t));
  EXPECT_FALSE(core::is_set(t));
  core::Json rec = {{"a", 1}};
  EXPECT_FALSE(core::is_tuple(rec));
  EXPECT_EQ(core::dumps(t, core::DumpOptions::compact()), "[1,2]");
  EXPECT_THROW(core::dumps(core::make_set(), core::DumpOptions::compact()), core::TypeError);
}

TEST(Text, LowerFullCopiesBytesThatBeginNoSequence) {
  EXPECT_EQ(core::text::lower_full("AB\xff\xC3\x84Z\xE2\x82"), "ab\xff\xC3\xA4z\xE2\x82");
  // an invalid byte is uncased: the sigma before it is final
  EXPECT_EQ(core::text::lower_full("A\xCE\xA3\xff"), "a\xCF\x82\xff");
  EXPECT_EQ(core::text::lower_full("\xCE\xA3\xff"), "\xCF\x83\xff");
  // an encoded surrogate passes through as itself
  EXPECT_EQ(core::text::lower_full("X\xED\xB3\xBF"), "x\xED\xB3\xBF");
}
