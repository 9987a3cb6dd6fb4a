/*
 * Checks the small helpers behind running code and recording what a run saw: a temporary script
 * file tied to an object's lifetime, value comparison and printing that follow Python's rules, and
 * the splitting and joining of paths and symbol ids. Most tests feed literal values to pure
 * functions. The last two work on JSON maps, turning symbol ids into a lookup table and picking
 * out the tables that are kept for a turn.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "colloquy/dispatch/execution.h"
#include "colloquy/dispatch/facts.h"
#include "colloquy/settings/json_tree.h"
#include "core/json.h"

namespace d = colloquy::dispatch;
using core::Json;

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so even a dangling link left at the path would count as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(ReproFile, OwnerOnlyWhileAliveAndGoneAfterAThrow) {
  // Declared outside the try block so that the path can still be checked after the file object is
  // gone.
  std::string path;
  try {
    const d::ReproFile file;
    path = file.path();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type but keeps the special bits, so setuid or sticky would fail the
    // check as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(path.size() > 9 && path.compare(path.size() - 9, 9, "_repro.py") == 0);
    file.write("print(1)\n");
    // st still holds the answer from before the write; the second stat is what sees the 9 bytes.
    // They are there while the object is alive, so write leaves nothing waiting in a buffer.
    EXPECT_EQ(st.st_size, 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 9);
    // Unwinding destroys the file object before the handler is entered, so removal has to happen
    // in the destructor.
    throw std::runtime_error("run failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(exists(path));
  const d::ReproFile a, b;
  EXPECT_NE(a.path(), b.path());
}

TEST(HostEqual, FollowsTheHostsEquality) {
  struct Case {
    Json a, b;
    bool equal;
  };
  // Booleans compare as numbers, also inside lists and objects, and key order does not matter. The
  // large unsigned value is 2^64 - 1, which would equal -1 if it were cast to a signed type. A
  // tuple differs from a list with the same items.
  const Case cases[] = {
      {Json(1), Json(true), true},
      {Json(1), Json(1.0), true},
      {Json(0), Json(false), true},
      {Json(std::uint64_t{18446744073709551615u}), Json(-1), false},
      {Json(1.5), Json(1), false},
      {Json("1"), Json(1), false},
      {Json(nullptr), Json(nullptr), true},
      {Json::parse("[1, 2.0]"), Json::parse("[true, 2]"), true},
      {Json::parse(R"({"a": 1, "b": 2})"), Json::parse(R"({"b": 2, "a": 1.0})"), true},
      {Json::parse(R"({"a": 1})"), Json::parse(R"({"a": 1, "b": 2})"), false},
      {core::make_tuple(Json::parse("[1]")), Json::parse("[1]"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(d::host_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
}

TEST(RunPathInput, SlashesAndBlanks) {
  EXPECT_EQ(d::run_path_input(" \\sub\\x.py \t"), "sub/x.py");
  EXPECT_EQ(d::run_path_input("///a.py"), "a.py");
  EXPECT_EQ(d::run_path_input(" //\\ "), "");
  // Blanks are trimmed at the ends before the leading slashes go. Stripping stops at the inner
  // blank, which then stays in front.
  EXPECT_EQ(d::run_path_input("/ /a"), " /a");
}

TEST(SymbolKey, SplitsAtTheLastSeparator) {
  EXPECT_EQ(d::symbol_key("a/b.py::C#Class.f#Method"), std::make_pair(std::string("a/b.py"), std::string("C#Class.f#Method")));
  // Only the last separator counts, so a namespace stays with the path part; without a separator
  // that part is empty.
  EXPECT_EQ(d::symbol_key("x.cpp::ns::f"), std::make_pair(std::string("x.cpp::ns"), std::string("f")));
  EXPECT_EQ(d::symbol_key("plain"), std::make_pair(std::string(), std::string("plain")));
}

TEST(PlainText, HostPrintedForms) {
  // A text by itself prints bare, but inside a list it is quoted, as Python's str() does.
  EXPECT_EQ(d::plain_text(Json("a 'b'")), "a 'b'");
  EXPECT_EQ(d::plain_text(Json(nullptr)), "None");
  EXPECT_EQ(d::plain_text(Json(false)), "False");
  EXPECT_EQ(d::plain_text(Json(0.1)), "0.1");
  EXPECT_EQ(d::plain_text(Json(1e16)), "1e+16");
  EXPECT_EQ(d::plain_text(Json::parse(R"(["x", null, {"k": true}])")), "['x', None, {'k': True}]");
  EXPECT_EQ(d::plain_text(core::make_big_int("123456789012345678901234567890")), "123456789012345678901234567890");
}

}  // namespace

TEST(MapSymbols, JoinedToTheRootInTheTracersForm) {
  using colloquy::settings::JsonTree;
  // Counts how often the norm function is requested: one request serves both symbols, and the null
  // case further down adds none.
  int made = 0;
  const auto make_norm = [&] {
    ++made;
    return [](const std::string& path) { return "N:" + path; };
  };
  const core::Json map = {{"root", "/p"}, {"symbols", {"a/b.py::C#Class.f#Method", "plain"}}};
  // The id without a separator has an empty path, so its key is the normalized root with a
  // trailing slash.
  EXPECT_EQ(d::map_symbols<JsonTree>(map, make_norm),
            (d::SymbolTable{{"N:/p/a/b.py", "C#Class.f#Method"}, {"N:/p/", "plain"}}));
  // A map without symbols asks for no norm function.
  EXPECT_TRUE(d::map_symbols<JsonTree>(core::Json{{"symbols", nullptr}}, make_norm).empty());
  EXPECT_EQ(made, 1);
}

TEST(TurnRuntime, KeepsTheMergedTablesAndTheProgramError) {
  using colloquy::settings::JsonTree;
  const core::Json merged = {{"collapsed", {1}}, {"dynamic", {2}}, {"confirmed", {3}}, {"nodes", {}}};
  // The nodes table is not carried over, and the program error comes from the first argument, not
  // from the merged tables.
  EXPECT_EQ(d::turn_runtime<JsonTree>(core::Json{{"program_error", "boom"}}, merged).dump(),
            R"({"collapsed":[1],"dynamic":[2],"confirmed":[3],"program_error":"boom"})");
  EXPECT_TRUE(d::turn_runtime<JsonTree>(core::Json::object(), merged).at("program_error").is_null());
  // A missing error becomes null, but a missing table is a broken precondition and throws.
  EXPECT_THROW(d::turn_runtime<JsonTree>(core::Json::object(), core::Json::object()), core::KeyError);
}
