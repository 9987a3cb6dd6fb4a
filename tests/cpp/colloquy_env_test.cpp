/*
 * Checks how settings are read from environment variables: which ones are trimmed, which must
 * match exactly, and how an empty value differs from an unset one. Each test places Env guards on
 * the stack and calls the reader while they live, so the readers must look at the environment on
 * every call and not keep an earlier answer. The guards change state shared by the whole process
 * and put it back on destruction.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "colloquy/settings/env.h"

namespace s = colloquy::settings;

namespace {

// Sets (or with nullopt unsets) one variable for the test's lifetime.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string at once, since setenv or unsetenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a pointer, not copied, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  // nullopt means the variable was not set, which the destructor must tell apart from set but
  // empty.
  std::optional<std::string> old_;
};

}  // namespace

TEST(ColloquyEnv, DisabledToolsAreTrimmedCommaPiecesWithoutEmptyOnes) {
  // The pieces are " shell ", " ", "orvane_grep" and ""; the second is empty once trimmed, the
  // last from the start.
  Env e("ORVANE_DISABLE_TOOLS", " shell , ,orvane_grep,");
  EXPECT_EQ(s::disabled_tools(), (std::vector<std::string>{"shell", "orvane_grep"}));
  // A second guard on the same name: it is destroyed first and restores the first guard's value,
  // then that one restores the original.
  Env unset("ORVANE_DISABLE_TOOLS", std::nullopt);
  EXPECT_TRUE(s::disabled_tools().empty());
}

TEST(ColloquyEnv, ExactSwitchesAreUntrimmedAndCaseSensitive) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool (*read)();
    bool expected;
  };
  // Three switches are on for exactly "1". ORVANE_INCREMENTAL_TABLES is the reverse, off for
  // exactly "0", so " 0" and an unset variable both leave it on.
  const Case cases[] = {
      {"ORVANE_SCOPE_CARDS", "1", s::scope_cards, true},
      {"ORVANE_SCOPE_CARDS", "true", s::scope_cards, false},
      {"ORVANE_SCOPE_CARDS", " 1", s::scope_cards, false},
      {"ORVANE_SCOPE_CARDS", std::nullopt, s::scope_cards, false},
      {"ORVANE_INCREMENTAL_TABLES", " 0", s::incremental_two_generations, true},
      {"ORVANE_INCREMENTAL_TABLES", "0", s::incremental_two_generations, false},
      {"ORVANE_INCREMENTAL_TABLES", std::nullopt, s::incremental_two_generations, true},
      {"ORVANE_INCREMENTAL_VERIFY", "1", s::incremental_verify, true},
      {"ORVANE_INCREMENTAL_VERIFY", "yes", s::incremental_verify, false},
      {"ORVANE_ESCALATE_DRYRUN", "1", s::escalate_dryrun, true},
      {"ORVANE_ESCALATE_DRYRUN", "1 ", s::escalate_dryrun, false},
  };
  for (const Case& c : cases) {
    Env e(c.name, c.value);
    EXPECT_EQ(c.read(), c.expected) << c.name << "=" << c.value.value_or("(unset)");
  }
}

TEST(ColloquyEnv, AnEmptyTraceIsOff) {
  {
    Env e("ORVANE_TOOL_TRACE", "");
    EXPECT_EQ(s::tool_trace_path(), std::nullopt);
  }
  {
    // The leading space is part of the returned path: this value is not trimmed.
    Env e("ORVANE_TOOL_TRACE", " /tmp/t.jsonl");
    EXPECT_EQ(s::tool_trace_path(), std::optional<std::string>(" /tmp/t.jsonl"));
  }
}

TEST(ColloquyEnv, TrimmedSessionSwitches) {
  Env a("ORVANE_ESCALATE_MODEL", "  opus \t");
  Env b("ORVANE_PROMPT_EXTRA", "\n extra words \n");
  Env c("ORVANE_DEEPSEEK_EFFORT", " high ");
  EXPECT_EQ(s::escalate_model(), "opus");
  EXPECT_EQ(s::prompt_extra(), "extra words");
  EXPECT_EQ(s::deepseek_effort("deepseek-flash"), "high");
  // The answer depends on the model name too: the variable is still set, yet this spelling gets an
  // empty effort.
  EXPECT_EQ(s::deepseek_effort("deepseek/deepseek-v4-flash"), "");
}

TEST(ColloquyEnv, EmptyIsNotTheDefault) {
  Env e("ORVANE_EFFORT", "");
  EXPECT_EQ(s::anthropic_effort(), "");
  Env p("ORVANE_PROXY_URL", std::nullopt);
  // The default stands in for a variable that is not set at all.
  EXPECT_EQ(s::proxy_url(), std::string(s::kDefaultProxyUrl));
}
