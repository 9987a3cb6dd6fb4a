/*
 * Checks the packed form of a Json value, a binary value marked by its subtype, by packing,
 * unpacking and writing it and comparing the outcome with the plain value. One table of cases
 * feeds the single-value tests and the row tests, in which a whole array or object becomes one
 * buffer that can be read row by row. Values are compared by a strict helper instead of Json's own
 * equality, and written text by a helper that turns a TypeError into text, so failures compare
 * too. Damaged buffers must raise and never give back a value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/depth.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/packed.h"

using core::Json;

namespace {

// Equal as values and as types: signed, unsigned and float numbers apart,
// doubles bit for bit, keys in the same order.
::testing::AssertionResult same(const Json& a, const Json& b, const std::string& at = "$") {
  // Types come first because Json's own == takes a signed 7 and an unsigned 7 for equal, which
  // would hide a number that came back as the other kind.
  if (a.type() != b.type()) return ::testing::AssertionFailure() << at << ": types differ";
  switch (a.type()) {
    case Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      // Comparing the bytes lets a NaN match itself and tells 0.0 from -0.0; == on doubles does
      // the opposite in both cases.
      if (std::memcmp(&x, &y, sizeof x) != 0) return ::testing::AssertionFailure() << at << ": " << x << " vs " << y;
      return ::testing::AssertionSuccess();
    }
    case Json::value_t::array:
      if (a.size() != b.size()) return ::testing::AssertionFailure() << at << ": lengths differ";
      // The recursion extends `at` on its way down, so a difference deep inside is reported with
      // its place, for instance $.args[1].
      for (std::size_t i = 0; i < a.size(); ++i)
        if (auto r = same(a[i], b[i], at + "[" + std::to_string(i) + "]"); !r) return r;
      return ::testing::AssertionSuccess();
    case Json::value_t::object: {
      // Equal sizes are settled here because the loop below tests only i for the end; j is merely
      // stepped along.
      if (a.size() != b.size()) return ::testing::AssertionFailure() << at << ": sizes differ";
      auto i = a.items().begin();
      auto j = b.items().begin();
      for (; i != a.items().end(); ++i, ++j) {
        // Keys are compared position by position, so the same entries in another order count as a
        // difference.
        if (i.key() != j.key()) return ::testing::AssertionFailure() << at << ": key " << i.key() << " vs " << j.key();
        if (auto r = same(i.value(), j.value(), at + "." + i.key()); !r) return r;
      }
      return ::testing::AssertionSuccess();
    }
    case Json::value_t::binary: {
      const auto& x = a.get_binary();
      const auto& y = b.get_binary();
      if (x.has_subtype() != y.has_subtype() || (x.has_subtype() && x.subtype() != y.subtype()) ||
          static_cast<const std::vector<std::uint8_t>&>(x) != static_cast<const std::vector<std::uint8_t>&>(y))
        return ::testing::AssertionFailure() << at << ": binaries differ";
      return ::testing::AssertionSuccess();
    }
    default:
      if (a != b) return ::testing::AssertionFailure() << at << ": " << a.dump() << " vs " << b.dump();
      return ::testing::AssertionSuccess();
  }
}

Json object_of(std::initializer_list<std::pair<std::string, Json>> entries) {
  Json o = Json::object();
  for (const auto& [k, v] : entries) o[k] = v;
  return o;
}

// A record's calls, as the file pass writes them: few distinct texts, many
// repeats.
Json calls(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i)
    list.push_back(object_of({{"caller", "Shop.checkout"},
                              {"callee", i % 3 ? "self.cart.total" : "print"},
                              {"line", 10 + i},
                              {"indent", 8},
                              {"args", Json::array({"x", i})}}));
  return list;
}

// More distinct texts than the text table first holds, each met again.
Json many_texts(int n) {
  // With n = 3000 there are 3000 different keys but just seven values, v0 to v6. The list names
  // the keys backwards, k2999 down to k0, so they are met again in the reverse of their first
  // order.
  Json o = Json::object();
  Json again = Json::array();
  for (int i = 0; i < n; ++i) {
    o["k" + std::to_string(i)] = "v" + std::to_string(i % 7);
    again.push_back("k" + std::to_string(n - 1 - i));
  }
  // The list goes in last, so that each text in it has already been met as a key.
  o[""] = std::move(again);
  return o;
}

// The name serves as the ending of a test's name and as a key in the object section built further
// down, so it must be unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  Json value;
};

// A value added here is tried alone, in an array section and in an object section. The case with a
// NUL inside spells out its length of 3, as a bare literal would end at the NUL.
std::vector<Case> cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      {"null", nullptr},
      {"true", true},
      {"false", false},
      {"zero", 0},
      {"minus_one", -1},
      {"int64_min", std::numeric_limits<std::int64_t>::min()},
      {"int64_max", std::numeric_limits<std::int64_t>::max()},
      {"uint64_max", std::numeric_limits<std::uint64_t>::max()},
      {"unsigned_small", std::uint64_t{7}},
      {"big_int", core::make_big_int("-123456789012345678901234567890")},
      {"double", 3.25},
      {"minus_zero", -0.0},
      {"nan", nan},
      {"infinity", -std::numeric_limits<double>::infinity()},
      {"denormal", std::numeric_limits<double>::denorm_min()},
      {"empty_text", ""},
      {"unicode", "na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"nul_inside", std::string("a\0b", 3)},
      {"long_text", std::string(5000, 'x')},
      {"empty_array", Json::array()},
      {"empty_object", Json::object()},
      {"nested_empties", Json::array({Json::array(), Json::object(), Json::array({Json::array()})})},
      {"key_order_kept", object_of({{"zeta", 1}, {"alpha", 2}, {"mid", object_of({{"b", 1}, {"a", 2}})}})},
      {"empty_key", object_of({{"", 1}, {"x", ""}})},
      {"key_equals_value", object_of({{"name", "name"}, {"kind", Json::array({"name", "kind"})}})},
      {"tuple_and_set", Json::array({core::make_tuple(Json::array({1, "a"})), core::make_set(Json::array({"b"}))})},
      {"binary", Json::binary({1, 2, 255}, 9)},
      {"binary_untyped", Json::binary({0})},
      {"calls", calls(50)},
      {"many_texts", many_texts(3000)},
      {"scope_flow", object_of({{"<module>", Json::array({Json::array({1, "x", "assign"})})},
                                {"Shop.checkout", Json::array({Json::array({12, "total", "use"}), nullptr})}})},
  };
}

}  // namespace

class PackedRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(PackedRoundTrip, GivesBackTheSameValue) {
  const Json& v = GetParam().value;
  const Json p = core::pack(v);
  ASSERT_TRUE(core::is_packed(p));
  EXPECT_TRUE(same(core::unpack(p), v));
  // unpacked gets a copy of its own, since p has to stay packed for the last check.
  Json in_place = p;
  EXPECT_TRUE(same(core::unpacked(in_place), v));
  // A packed value inside a packed value comes back packed.
  EXPECT_TRUE(same(core::unpack(core::unpack(core::pack(p))), v));
}

// Test names end in the case's name, as in Values/PackedRoundTrip.GivesBackTheSameValue/int64_min,
// and not in an index that would shift when a case is added.
INSTANTIATE_TEST_SUITE_P(Values, PackedRoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The text dumps writes of `v`, or the name of the error it raises.
std::string text_or_error(const Json& v, const core::DumpOptions& opt, int level) {
  // The bracket already in `out` shows whether dump_append adds to the text it is given or
  // replaces it.
  std::string out = "[";
  try {
    core::dump_append(out, v, opt, level);
  } catch (const core::TypeError&) {
    // Text written before the error is dropped, so two writers that fail at different points still
    // compare as equal.
    return "TypeError";
  }
  return out;
}

// The third entry is picked by its index in the test below, so a new layout belongs at the end.
const core::DumpOptions kLayouts[] = {core::DumpOptions::compact(true), core::DumpOptions::spaced(false),
                                      core::DumpOptions::indented(2, true), core::DumpOptions::indented(0, false)};

// Both sides go through the same helper, so a value that can't be written, such as plain bytes,
// must fail from its tape just as it fails plain.
TEST_P(PackedRoundTrip, IsWrittenFromItsTapeAsThePlainValue) {
  const Json& v = GetParam().value;
  const Json p = core::pack(v);
  for (const core::DumpOptions& opt : kLayouts)
    for (int level : {0, 2}) EXPECT_EQ(text_or_error(p, opt, level), text_or_error(v, opt, level)) << level;
  // Packed inside packed, and under sorted keys (written from the plain value).
  EXPECT_EQ(text_or_error(core::pack(Json::array({p, 1})), kLayouts[2], 1),
            text_or_error(Json::array({v, 1}), kLayouts[2], 1));
  core::DumpOptions sorted = core::DumpOptions::spaced(true);
  sorted.sort_keys = true;
  EXPECT_EQ(text_or_error(p, sorted, 0), text_or_error(v, sorted, 0));
}

TEST(Packed, DumpsWritesAPackedValueAsTheValueItHolds) {
  const Json flow = object_of({{"a.py::f", calls(3)}, {"a.py::g", Json::array()}, {"b.py::<module>", "x"}});
  Json held = flow;
  // Packs each entry's value apart, which leaves `held` a plain object with packed values in it;
  // `doc` sets this beside the same object packed in one piece.
  for (auto& entry : held.get_ref<Json::object_t&>()) entry.second = core::pack(entry.second);
  const Json doc = object_of({{"flow", held}, {"whole", core::pack(flow)}});
  const Json plain = object_of({{"flow", flow}, {"whole", flow}});
  for (const auto& opt : {core::DumpOptions::compact(), core::DumpOptions::spaced(), core::DumpOptions::indented(2)})
    EXPECT_EQ(core::dumps(doc, opt), core::dumps(plain, opt));
  std::string nested = "[";
  core::dump_append(nested, held, core::DumpOptions::indented(2), 1);
  std::string want = "[";
  core::dump_append(want, flow, core::DumpOptions::indented(2), 1);
  EXPECT_EQ(nested, want);
  // Bytes that are not packed have no text form: being binary is not enough to be written.
  EXPECT_THROW(core::dumps(Json::binary({1, 2})), core::TypeError);
}

// Call 998 takes 93 bytes as compact text. The first bound allows 24 bytes of tape a call on
// average, less than the 26 letters of the five keys alone, so it can't hold if keys are written
// out for each call.
TEST(Packed, RepeatedTextsAreStoredOnce) {
  const Json v = calls(1000);
  const std::size_t tape = core::pack(v).get_binary().size();
  // Each call: its line and its arg, the rest references of a few bytes.
  EXPECT_LT(tape, 1000u * 24);
  EXPECT_LT(tape * 3, v.dump().size());
}

TEST(Packed, PlainValuesAreLeftAsTheyAre) {
  // The subtype tells a packed value from other bytes: a binary with none and one with subtype 5
  // both count as plain.
  for (Json v : {Json(nullptr), Json("text"), Json::binary({1, 2}), Json::binary({1, 2}, 5), calls(2)}) {
    const Json before = v;
    EXPECT_FALSE(core::is_packed(v));
    EXPECT_TRUE(same(core::unpacked(v), before));
    // unpack insists on a packed value, where unpacked lets a plain one through unchanged.
    EXPECT_THROW(core::unpack(v), core::TypeError);
  }
}

TEST(Packed, DamagedTapeRaisesValueError) {
  const Json p = core::pack(object_of({{"a", Json::array({1, "bb", 2.5})}, {"c", "a"}}));
  const auto& bytes = static_cast<const std::vector<std::uint8_t>&>(p.get_binary());
  // Tries every length from the empty tape to one byte short, so reading runs out at each possible
  // place.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const Json shorter = Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut), core::kPackedSubtype);
    EXPECT_THROW(core::unpack(shorter), core::ValueError) << "cut at " << cut;
  }
  // One byte too many is refused as well: the value has to end where the buffer ends.
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_THROW(core::unpack(Json::binary(longer, core::kPackedSubtype)), core::ValueError);
  // A huge count is refused before anything is reserved for it.
  const std::vector<std::uint8_t> huge = {8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_THROW(core::unpack(Json::binary(huge, core::kPackedSubtype)), core::ValueError);
  // A reference to a text never met.
  EXPECT_THROW(core::unpack(Json::binary({7, 0}, core::kPackedSubtype)), core::ValueError);
}

// The answer is true for a packed object whose values are all arrays, the empty object included.
// What the arrays hold makes no difference, as the object inside the first case's list shows. A
// tuple or a set does not pass for an array, though each is built from one.
TEST(Packed, ListsByKeyAreTold) {
  const Json tuple = core::make_tuple(Json::array({1}));
  const struct {
    Json value;
    bool lists;
  } cases[] = {
      {object_of({{"a", Json::array({1, object_of({{"b", "c"}})})}, {"b", Json::array()}}), true},
      {Json::object(), true},
      {object_of({{"a", Json::array()}, {"b", nullptr}}), false},
      {object_of({{"a", Json::array()}, {"b", object_of({{"c", Json::array()}})}}), false},
      {object_of({{"a", tuple}}), false},
      {tuple, false},
      {core::make_set(Json::array({Json::array()})), false},
      {core::make_big_int("123456789012345678901234567890"), false},
      {Json::array({Json::array()}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::is_packed_lists_by_key(core::pack(c.value)), c.lists) << c.value.dump();
    // A plain value gives false, without an error, even where its packed form gives true.
    EXPECT_FALSE(core::is_packed_lists_by_key(c.value)) << "plain " << c.value.dump();
  }
  const Json p = core::pack(object_of({{"a", Json::array({1, "bb"})}, {"c", Json::array({"bb"})}}));
  const auto& bytes = static_cast<const std::vector<std::uint8_t>&>(p.get_binary());
  // One byte more or less must raise here too, so a damaged tape is not answered with a plain true
  // or false.
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_THROW(core::is_packed_lists_by_key(Json::binary(longer, core::kPackedSubtype)), core::ValueError);
  const Json shorter = Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1), core::kPackedSubtype);
  EXPECT_THROW(core::is_packed_lists_by_key(shorter), core::ValueError);
}

TEST(Packed, KeysAloneComeInOrderUnderNull) {
  // Keys met first as values and values met first as keys: the text table
  // must be read through the skipped values for the later references.
  const Json v = object_of({{"zeta", Json::array({"alpha", object_of({{"zeta", 1.5}, {"k", nullptr}})})},
                            {"alpha", Json::binary({1, 2}, 3)},
                            {"", object_of({{"q", core::make_tuple(Json::array({"x"}))}})},
                            {"na\xC3\xAFve", -7},
                            {"k", std::uint64_t{9}},
                            {"x", "zeta"}});
  const Json packed = core::pack(v);
  const Json keys = core::unpack_keys(packed);
  ASSERT_EQ(keys.size(), v.size());
  auto want = v.begin();
  // Stepping both objects together checks the order; the size check above keeps `want` from
  // running past its end.
  for (auto it = keys.begin(); it != keys.end(); ++it, ++want) {
    EXPECT_EQ(it.key(), want.key());
    EXPECT_TRUE(it->is_null());
  }
  EXPECT_TRUE(same(core::unpack_keys(core::pack(Json::object())), Json::object()));
  // A packed value that is no object raises TypeError, and so does an object that is not packed.
  for (const Json& other : {Json::array({1}), Json("text"), Json(nullptr)})
    EXPECT_THROW(core::unpack_keys(core::pack(other)), core::TypeError);
  EXPECT_THROW(core::unpack_keys(v), core::TypeError);
  const auto& bytes = static_cast<const std::vector<std::uint8_t>&>(packed.get_binary());
  // Starts at 1, so the empty tape is not tried here. A cut inside the last value must raise too,
  // which means that values left out of the result are still read through.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    const Json shorter = Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut), core::kPackedSubtype);
    EXPECT_THROW(core::unpack_keys(shorter), core::ValueError) << "cut at " << cut;
  }
}

TEST(Packed, DeepNestingRaisesRecursionError) {
  Json v = Json::array();
  // Points at the innermost array so far. The pointer stays valid because each parent gets its one
  // child before the walk moves into that child, and is not added to again.
  Json* inner = &v;
  for (int i = 0; i < core::kMaxWalkDepth + 10; ++i) {
    inner->push_back(Json::array());
    inner = &inner->back();
  }
  EXPECT_THROW(core::pack(v), core::RecursionError);
}

namespace {

// Every case as an array section, and as an object section keyed by name.
std::vector<Json> sections() {
  Json array = Json::array(), object = Json::object();
  for (const Case& c : cases()) {
    array.push_back(c.value);
    object[c.name] = c.value;
  }
  // Packed before the section is. Its row must give back the calls themselves, whereas pack on a
  // packed value keeps the inner packing.
  object["already_packed"] = core::pack(calls(3));
  return {array, object, Json::array(), Json::object(), Json::array({calls(1)})};
}

// A row's value as the section held it (a packed item: the value it holds).
Json plain_item(const Json& v) { return core::is_packed(v) ? core::unpack(v) : v; }

}  // namespace

TEST(PackedRows, GiveBackEveryRowAndTheWholeSection) {
  for (const Json& section : sections()) {
    // pack_rows leaves null in its argument, so it gets a copy and `section` stays whole for the
    // comparisons.
    Json moved = section;
    const Json rows = core::pack_rows(moved);
    EXPECT_TRUE(moved.is_null());
    ASSERT_TRUE(core::is_rows(rows));
    EXPECT_TRUE(core::is_packed(rows));
    const core::RowsView view(rows);
    ASSERT_EQ(view.size(), section.size());
    EXPECT_EQ(view.object(), section.is_object());
    std::size_t i = 0;
    for (const auto& [key, item] : section.items()) {
      const core::RowsView::Row row = view.row(i++);
      // For an array, items() gives the index as the key, such as "0", while the row's key is
      // empty.
      EXPECT_EQ(row.key, section.is_object() ? key : "");
      EXPECT_TRUE(same(core::unpack_row(row), plain_item(item))) << key;
      for (const core::DumpOptions& opt : kLayouts) {
        // Mirrors text_or_error for a single row, with the same opening bracket and the same word
        // on failure, so that the two strings can be compared.
        std::string got = "[";
        try {
          core::dump_row(got, row, opt, 2);
        } catch (const core::TypeError&) {
          got = "TypeError";
        }
        EXPECT_EQ(got, text_or_error(item, opt, 2)) << key;
      }
    }
    // One past the last row, which in an empty section is row 0.
    EXPECT_THROW(view.row(view.size()), core::IndexError);
    // Unpacking a whole section opens the item that was packed beforehand, so the expected section
    // has it opened as well.
    Json plain = section;
    for (auto& [key, item] : plain.items()) item = plain_item(item);
    EXPECT_TRUE(same(core::unpack_rows(rows), plain));
    Json in_place = rows;
    EXPECT_TRUE(same(core::unpacked(in_place), plain));
    for (const core::DumpOptions& opt : kLayouts) EXPECT_EQ(text_or_error(rows, opt, 1), text_or_error(plain, opt, 1));
  }
}

TEST(PackedRows, RunsPackedApartJoinIntoTheSameRows) {
  for (const Json& section : sections()) {
    Json whole = section;
    const Json want = core::pack_rows(whole);
    for (std::size_t per : {1u, 2u, 7u, 1000u}) {
      // Packing a run takes its items out of `parts`, so each run length needs a new copy.
      Json parts = section;
      std::vector<core::RowsRun> runs;
      // Adding `per` to the bound makes the last run start at or after the end and hold nothing.
      // With 5 rows and per = 2 the runs start at 0, 2, 4 and 6: the third reaches past the end
      // and the fourth is empty. An empty section still gets one run.
      for (std::size_t b = 0; b < section.size() + per; b += per) runs.push_back(core::pack_rows_run(parts, b, b + per));
      for (const auto& [key, item] : parts.items()) EXPECT_TRUE(item.is_null()) << key;  // freed as packed
      // Compares the packed bytes themselves, so the places where the section was divided must
      // leave no trace in them.
      EXPECT_TRUE(same(core::join_rows(runs, section.is_object()), want)) << per;
    }
  }
  Json scalar = 1;
  EXPECT_THROW(core::pack_rows_run(scalar, 0, 1), core::TypeError);
}

TEST(PackedRows, DamagedRowsRaiseValueError) {
  Json section = Json::object({{"a", calls(2)}, {"b", "text"}});
  // Leaves `section` null, so the pack(section) further down holds a null: a packed value, yet not
  // rows.
  const Json rows = core::pack_rows(section);
  const auto& bytes = static_cast<const std::vector<std::uint8_t>&>(rows.get_binary());
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const Json shorter = Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut), core::kRowsSubtype);
    EXPECT_THROW(core::unpack(shorter), core::ValueError) << "cut at " << cut;
  }
  // A row's tape cut short inside the buffer.
  std::vector<std::uint8_t> bad = bytes;
  // The buffer keeps its full length, so unlike the cuts above the damage lies in what a byte
  // says.
  bad[3] ^= 0x7F;
  EXPECT_THROW(core::unpack(Json::binary(bad, core::kRowsSubtype)), core::ValueError);
  EXPECT_THROW(core::RowsView(core::pack(section)), core::TypeError);
  EXPECT_THROW(core::RowsView(Json::array()), core::TypeError);
}
