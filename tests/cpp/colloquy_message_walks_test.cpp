#include <string>

#include <gtest/gtest.h>

#include "colloquy/session/message_walks.h"
#include "colloquy/settings/json_tree.h"
#include "core/json.h"

namespace ss = colloquy::session;
using colloquy::settings::JsonTree;
using core::Json;

namespace {

const Json kMarker = {{"type", "ephemeral"}};

Json block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
Json marked(const std::string& text) {
  Json b = block(text);
  b["cache_control"] = kMarker;
  return b;
}

TEST(CacheMarker, MovesToTheLastBlockOfTheNewestUserMessage) {
  Json messages = Json::array({
      {{"role", "user"}, {"content", Json::array({block("a"), marked("b")})}},
      {{"role", "assistant"}, {"content", Json::array({marked("kept")})}},
      {{"role", "user"}, {"content", Json::array({"not a block", block("c"), block("d")})}},
  });
  ss::move_cache_marker<JsonTree>(messages);
  EXPECT_EQ(messages[0]["content"], Json::array({block("a"), block("b")}));
  // Only user messages are cleared.
  EXPECT_EQ(messages[1]["content"], Json::array({marked("kept")}));
  EXPECT_EQ(messages[2]["content"], Json::array({"not a block", block("c"), marked("d")}));
}

TEST(CacheMarker, ATextContentBecomesOneMarkedBlock) {
  Json messages = Json::array({{{"role", "user"}, {"content", "hello"}}});
  ss::move_cache_marker<JsonTree>(messages);
  EXPECT_EQ(messages[0]["content"], Json::array({marked("hello")}));
}

TEST(CacheMarker, NoMarkerWhenTheNewestIsNotFromTheUserOrHasNoBlockToCarryIt) {
  for (Json last : {Json{{"role", "assistant"}, {"content", "x"}}, Json{{"role", "user"}, {"content", Json::array()}},
                    Json{{"role", "user"}, {"content", Json::array({"plain"})}}, Json{{"role", "user"}}}) {
    Json messages = Json::array({{{"role", "user"}, {"content", Json::array({marked("old")})}}, last});
    ss::move_cache_marker<JsonTree>(messages);
    EXPECT_EQ(messages[0]["content"], Json::array({block("old")})) << last.dump();
    EXPECT_EQ(messages[1], last);
  }
  Json empty = Json::array();
  ss::move_cache_marker<JsonTree>(empty);
  EXPECT_EQ(empty, Json::array());
}

TEST(Interjection, FoldsIntoTheNewestUserMessageElseIsAppended) {
  const Json said = {{"role", "user"}, {"content", "also this"}};
  Json text_last = Json::array({{{"role", "user"}, {"content", "first"}}});
  ss::fold_interjection<JsonTree>(text_last, said);
  EXPECT_EQ(text_last, Json::array({{{"role", "user"}, {"content", "first\n\nalso this"}}}));

  Json blocks_last = Json::array({{{"role", "user"}, {"content", Json::array({block("r")})}}});
  ss::fold_interjection<JsonTree>(blocks_last, said);
  EXPECT_EQ(blocks_last[0]["content"], Json::array({block("r"), block("also this")}));

  for (Json messages : {Json::array(), Json::array({{{"role", "assistant"}, {"content", "x"}}}),
                        Json::array({{{"role", "user"}, {"content", nullptr}}})}) {
    Json before = messages;
    ss::fold_interjection<JsonTree>(messages, said);
    before.push_back(said);
    EXPECT_EQ(messages, before);
  }
}

TEST(SystemBlocks, TheMarkerIsOnTheFirstBlockOnly) {
  EXPECT_EQ(ss::system_block_list<JsonTree>({"all", std::nullopt}), Json::array({marked("all")}));
  EXPECT_EQ(ss::system_block_list<JsonTree>({"static", "rest"}), Json::array({marked("static"), block("rest")}));
}

}  // namespace
