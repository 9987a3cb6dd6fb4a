// The dispatcher's branches over a tree of core values, every host call
// answered by a fake that records it.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "colloquy/dispatch/dispatch_call.h"
#include "colloquy/dispatch/editor_write_host.h"
#include "colloquy/dispatch/run_tools.h"
#include "colloquy/dispatch/state_tools.h"
#include "colloquy/dispatch/tool_call.h"
#include "colloquy/dispatch/tree_write_host.h"
#include "colloquy/settings/json_tree.h"

namespace d = colloquy::dispatch;
using Tree = colloquy::settings::JsonTree;
using J = core::Json;
namespace N = d::on_host;

namespace {

// A host error that the branches must let through (as an interrupt).
struct Interrupt {};
// The host's RuntimeError with its message.
struct RuntimeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The host's strip() on ASCII white space.
std::string trim(const std::string& t) {
  // Blank text has no first character to keep, so it returns early; going on would pass npos to
  // substr, which throws. For "  too hard  " first is 2 and the last kept index is 9, which gives
  // a length of 9 - 2 + 1 = 8.
  const auto first = t.find_first_not_of(" \t\n");
  return first == std::string::npos ? std::string() : t.substr(first, t.find_last_not_of(" \t\n") - first + 1);
}

// Compares the text of the names, since comparing raw character pointers would compare addresses.
// The owner takes no part, so a name rebuilt by invoke() still matches the constant it came from.
bool is(d::HostName a, d::HostName b) { return std::string_view(a.name) == b.name; }

// Stands in for the host: call() notes the name, answers a few built-in functions itself, and
// takes the rest from `answers`. A function with neither gets null, so a test sets up only the
// calls whose result it cares about.
class Fake final : public d::BranchHost<Tree> {
 public:
  using Answer = std::function<J(const std::vector<J>&)>;
  using BranchHost::BranchHost;

  // The fakes of the host's functions, by name.
  struct Answers {
    std::map<std::string, Answer> by_name;
    // Indexing inserts an empty function when the name is new, so use this to assign. An entry
    // that is read but never assigned would throw std::bad_function_call once the branch calls it.
    Answer& operator[](d::HostName name) { return by_name[name.name]; }
  } answers;
  // Names in call order. A name is added before its answer runs, so a call whose fake throws is
  // still listed here.
  std::vector<std::string> calls;
  J topics;  // the module's reference topics

  // A host function is represented by its own name as a JSON string, which invoke() and
  // invoke_with() turn back into a lookup. The reference topics are data rather than a function,
  // so they come from the test.
  J found(d::HostName name) override { return is(name, N::reference_topics) ? topics : J(name.name); }
  J call(d::HostName name, std::initializer_list<J> args) override {
    calls.push_back(name.name);
    // Works like a dictionary's get: the value if the first argument is an object with that key,
    // else the third argument, else null. The object test comes first so that a null session or
    // index falls through to the default instead of throwing.
    if (is(name, N::get)) {
      const std::vector<J> a(args);
      return a[0].is_object() && a[0].contains(a[1].get<std::string>()) ? a[0][a[1].get<std::string>()]
                                                                           : (a.size() > 2 ? a[2] : J());
    }
    if (is(name, N::strip)) return trim(args.begin()->get<std::string>());
    if (is(name, N::lower)) {
      std::string t = args.begin()->get<std::string>();
      // The cast to unsigned char is required: std::tolower is undefined for negative values,
      // which the bytes of non-ASCII text can be where char is signed.
      for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return t;
    }
    // A string passes through untouched because dump() would put quotes around it. Other values
    // become their JSON text, so the number 5 gives "5".
    if (is(name, N::str)) return args.begin()->is_string() ? *args.begin() : J(args.begin()->dump());
    if (is(name, N::list) || is(name, N::dict)) return *args.begin();
    if (is(name, N::items)) {
      J pairs = J::array();
      for (const auto& [k, v] : args.begin()->items()) pairs.push_back(J::array({k, v}));
      return pairs;
    }
    // A fixed id lets the trace test predict the "sid" of its line.
    if (is(name, N::id)) return 7;
    // Gives the sorted keys of an object, not its values: topics "tools" and "edits" come back as
    // ["edits", "tools"].
    if (is(name, N::sorted)) {
      std::vector<std::string> keys;
      for (const auto& [k, v] : args.begin()->items()) keys.push_back(k);
      std::sort(keys.begin(), keys.end());
      return keys;
    }
    // Looks up with find() because operator[] would leave an empty function behind for every name
    // that has no fake.
    auto it = answers.by_name.find(name.name);
    return it == answers.by_name.end() ? J() : it->second(std::vector<J>(args));
  }
  // Goes through call(), so an invoked function is recorded and answered just like one called by
  // name. `fn` must be a JSON string, or get_ref throws; its characters are borrowed for the
  // length of the call.
  J invoke(const J& fn, std::initializer_list<J> args) override {
    return call(d::HostName{d::Owner::module, fn.get_ref<const std::string&>().c_str()}, args);
  }
  J invoke_with(const J& fn, std::initializer_list<J> args,
                std::initializer_list<std::pair<const char*, J>> keywords) override {
    // Keywords are appended after the positional arguments as one-key objects, so a fake sees them
    // in the same vector, for example {"before_commit": "hook"} at the end. This path does not go
    // through call(), so the built-in answers above do not apply.
    std::vector<J> all(args);
    for (const auto& [key, value] : keywords) all.push_back(J{{key, value}});
    calls.push_back(fn.get<std::string>());
    auto it = answers.by_name.find(fn.get<std::string>());
    return it == answers.by_name.end() ? J() : it->second(all);
  }
  // A callback is its fake's name; hooks holds what it runs.
  J callback(std::function<void(const J&)> f) override {
    // Every callback gets the same name, "hook", so a fake cannot tell two of them apart by it. It
    // picks the function from `hooks`, where the newest one is last.
    hooks.push_back(std::move(f));
    return "hook";
  }
  std::vector<std::function<void(const J&)>> hooks;
  // An index query answers {"query": its name, "args": its arguments}.
  J index_query(std::string_view method, const std::vector<J>& args) override {
    // Queries are not added to `calls`, so called() says nothing about them; tests look at the
    // returned name and arguments instead.
    return J{{"query", std::string(method)}, {"args", args}};
  }
  // Only RuntimeFailure counts here. A plain std::runtime_error gives nullopt even though it is
  // the base class, which lets a test tell the host's own error from other failures.
  std::optional<std::string> runtime_error(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const RuntimeFailure& e) {
      return std::string(e.what());
    } catch (...) {
    }
    return std::nullopt;
  }
  // Interrupt does not derive from std::exception, so it lands in the catch-all and is reported as
  // not ordinary. That is what makes the branches let it through.
  bool ordinary(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception&) {
      return true;
    } catch (...) {
    }
    return false;
  }
  std::optional<std::string> failure_text(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return "Error: " + std::string(e.what());
    } catch (...) {
    }
    return std::nullopt;
  }
  // Plain JSON text, so that the trace test can parse the written line back.
  std::string line_text(const J& line) override { return line.dump(); }
  std::string exact_text(const J& text) override { return text.get<std::string>(); }
  std::string fs_path(const J& path, const char*) override { return path.get<std::string>(); }

  bool called(d::HostName name) const { return std::find(calls.begin(), calls.end(), name.name) != calls.end(); }
};

J shell_result(int code) { return {{"exit_code", code}, {"stdout", "ok"}}; }

}  // namespace

TEST(RunTools, ShellRefusesWithoutAShellAndWithoutALiveRoot) {
  // Three ways to have no shell: no session at all, an empty one, and one with the shell switched
  // on but a null live index. The index root "/p" is set in each case and must not be enough.
  for (const J& session : {J(nullptr), J::object(), J{{"on_fly_shell", true}, {"index", nullptr}}}) {
    Fake h(J{{"source_root", "/p"}}, J{{"command", "ls"}}, session);
    EXPECT_EQ(d::shell(h), J({{"error", std::string(d::gate_refusal(d::Gate::shell))}})) << session;
    EXPECT_FALSE(h.called(N::narrate_shell));
  }
}

TEST(RunTools, ShellRefreshesOnlyAfterASuccessfulMutatingCommand) {
  struct Case {
    int code;
    bool mutates;
    bool refreshed;
  };
  // Both conditions are needed for a refresh: exit code 0 and a command that changes the tree. The
  // second case drops the first condition, the third case drops the other.
  for (const Case& c : {Case{0, true, true}, Case{1, true, false}, Case{0, false, false}}) {
    Fake h(J{{"source_root", "/p"}}, J{{"command", "touch x"}}, J{{"exec_config", {{"root", "/p"}}}});
    std::vector<J> ran;
    h.answers[N::run_command] = [&](const std::vector<J>& a) {
      ran = a;
      return shell_result(c.code);
    };
    h.answers[N::command_mutates_tree] = [&](const std::vector<J>&) { return J(c.mutates); };
    EXPECT_EQ(d::shell(h), shell_result(c.code));
    EXPECT_EQ(ran, (std::vector<J>{"/p", "touch x", nullptr}));
    EXPECT_TRUE(h.called(N::narrate_shell));
    EXPECT_EQ(h.called(N::reindex_after_write), c.refreshed);
    // The session's mark has to follow the refresh exactly; a mark without a refresh would claim a
    // write that was never indexed.
    EXPECT_EQ(h.session.contains("turn_committed_write"), c.refreshed);
  }
}

TEST(RunTools, ShellKeepsTheResultWhenTheRefreshFails) {
  // The two roots differ on purpose: the restricted shell must run in the live index's "/live",
  // not in the "/p" of the index handed to the branch.
  Fake h(J{{"source_root", "/p"}}, J{{"command", "rm x"}},
         J{{"on_fly_shell", true}, {"index", {{"source_root", "/live"}}}});
  h.answers[N::run_restricted_shell] = [](const std::vector<J>& a) {
    EXPECT_EQ(a[0], "/live");
    return shell_result(0);
  };
  h.answers[N::command_mutates_tree] = [](const std::vector<J>&) { return J(true); };
  // The command has already run by now, so an ordinary error in the refresh must not replace its
  // result. The session stays unmarked because the refresh did not finish.
  h.answers[N::reindex_after_write] = [](const std::vector<J>&) -> J { throw std::runtime_error("boom"); };
  EXPECT_EQ(d::shell(h), shell_result(0));
  EXPECT_FALSE(h.session.contains("turn_committed_write"));
  // A failure that is no ordinary error goes on up.
  h.answers[N::reindex_after_write] = [](const std::vector<J>&) -> J { throw Interrupt{}; };
  EXPECT_THROW(d::shell(h), Interrupt);
}

TEST(RunTools, GeneratedTestCaseGatesAndRunFailure) {
  const J exec{{"exec_config", {{"root", "/p"}}}};
  struct Case {
    J session, input;
    std::string error;
  };
  const std::string no_exec(d::gate_refusal(d::Gate::exec));
  // An empty exec_config is refused like a missing one, and a code that is not a string is refused
  // like no code. In all four cases nothing may be run.
  for (const Case& c : {Case{J::object(), {{"code", "x"}}, no_exec},
                        Case{{{"exec_config", J::object()}}, {{"code", "x"}}, no_exec},
                        Case{exec, J::object(), std::string(d::NO_CODE)},
                        Case{exec, {{"code", 3}}, std::string(d::NO_CODE)}}) {
    Fake h(J::object(), c.input, c.session);
    EXPECT_EQ(d::execute_generated_testcase(h), J({{"error", c.error}})) << c.input;
    EXPECT_FALSE(h.called(N::run_entry_traced));
  }
  Fake h(J::object(), J{{"code", "print(1)"}}, exec);
  // RuntimeFailure is the type whose message runtime_error() hands out, so the expected error is
  // the fixed prefix followed by "no python".
  h.answers[N::run_entry_traced] = [](const std::vector<J>& a) -> J {
    EXPECT_EQ(a[1], "/p");
    EXPECT_EQ(a[2], d::REPRO_TIMEOUT_S);
    throw RuntimeFailure("no python");
  };
  EXPECT_EQ(d::execute_generated_testcase(h), J({{"error", std::string(d::COULD_NOT_RUN) + "no python"}}));
}

TEST(RunTools, BackflowAddsRecordedValuesOnlyWhenARunHasThem) {
  const J answer{{"target", {{"id", "m.py::f"}}}, {"feeds", J::array({"x"})}};
  const J execution{{"calls", J::array()}};
  // Without a root there is no record to look for, so the loader must not be called. With "/p" it
  // is called, but the record's empty call list adds nothing, and the answer is the same in both
  // rounds.
  for (const J& root : {J(nullptr), J("/p")}) {
    Fake h(J{{"source_root", root}}, J{{"name_or_id", "f"}}, J::object());
    h.answers[N::backflow] = [&](const std::vector<J>& a) {
      EXPECT_EQ(a, std::vector<J>{"f"});
      return answer;
    };
    h.answers[N::load_execution_ir] = [&](const std::vector<J>&) { return J{{"execution", execution}}; };
    EXPECT_EQ(d::backflow_with_values(h), answer);
    EXPECT_EQ(h.called(N::load_execution_ir), !root.is_null());
  }
}

TEST(RunTools, ExecuteFromRefusalsAndTheRunsFailure) {
  const J exec{{"exec_config", {{"root", "/p"}}}};
  // The refusals are checked one at a time: this fake has a root and a path, so only the missing
  // exec_config can refuse it. The next has the config but no root, and the last has both but no
  // path.
  Fake none(J{{"source_root", "/p"}}, J{{"path", "a.py"}}, J::object());
  EXPECT_EQ(d::execute_from(none), J({{"error", std::string(d::gate_refusal(d::Gate::exec))}}));
  Fake rootless(J{{"source_root", nullptr}}, J{{"path", "a.py"}}, exec);
  EXPECT_EQ(d::execute_from(rootless), J({{"error", std::string(d::NO_RUN_ROOT)}}));
  Fake pathless(J{{"source_root", "/p"}}, J::object(), exec);
  EXPECT_EQ(d::execute_from(pathless), J({{"error", std::string(d::NO_RUN_PATH)}}));
  EXPECT_FALSE(pathless.called(N::execute_and_observe));
}

TEST(RunTools, CheckLastExecutionWithoutARecord) {
  // No fake is set for the loader, so it answers null, which must read as no recorded run.
  Fake h(J{{"source_root", "/p"}}, J::object(), J::object());
  EXPECT_EQ(d::check_last_execution(h), J({{"error", std::string(d::NO_RECORDED_RUN)}}));
  EXPECT_TRUE(h.called(N::load_execution_ir));
}

TEST(StateTools, EscalationAndMessageTrimmed) {
  Fake h(J::object(), J{{"reason", "  too hard  "}}, J::object());
  std::vector<J> got;
  h.answers[N::escalate] = [&](const std::vector<J>& a) {
    got = a;
    return J{{"ok", true}};
  };
  EXPECT_EQ(d::escalate(h), J({{"ok", true}}));
  EXPECT_EQ(got[1], "too hard");

  // A missing message, a null one and one of white space alone all count as empty, and none of
  // them may reach the narration.
  for (const J& input : {J::object(), J{{"message", nullptr}}, J{{"message", " \n"}}}) {
    Fake quiet(J::object(), input, J::object());
    EXPECT_EQ(d::in_flight_message(quiet), J({{"error", std::string(d::EMPTY_MESSAGE)}})) << input;
    EXPECT_FALSE(quiet.called(N::record_narration));
  }
  Fake told(J::object(), J{{"message", " on it "}}, J::object());
  told.answers[N::record_narration] = [&](const std::vector<J>& a) {
    got = a;
    return J();
  };
  EXPECT_EQ(d::in_flight_message(told), J({{"note", std::string(d::MESSAGE_SHOWN)}}));
  EXPECT_EQ(got[1], "on it");
}

TEST(StateTools, SelectionKeepsOneMatchOnceAndRefusesANonList) {
  // A bare string is refused rather than taken as a list of one name, and the session must not
  // gain a selection.
  Fake wrong(J::object(), J{{"names", "f"}}, J::object());
  EXPECT_EQ(d::set_selection(wrong), J({{"error", std::string(d::NAMES_NOT_A_LIST)}}));
  EXPECT_FALSE(wrong.session.contains("pending_selection"));

  // "f" has one match and is selected. "g" has two, so it stays unresolved. "F" leads to the
  // symbol already selected, so it is not added a second time and is listed as unresolved, as is
  // the null, each in the form it was sent.
  Fake h(J::object(), J{{"names", {"f", "g", "F", nullptr}}}, J::object());
  h.answers[N::resolve] = [](const std::vector<J>& a) {
    const std::string name = a[0].get<std::string>();
    if (name == "f" || name == "F") return J::array({"m.py::f"});
    return name.empty() ? J::array() : J::array({"m.py::g", "n.py::g"});
  };
  const J out = d::set_selection(h);
  EXPECT_EQ(out["selected"], J::array({"m.py::f"}));
  EXPECT_EQ(out["unresolved"], J::array({"g", "F", nullptr}));
  EXPECT_EQ(h.session["pending_selection"], out["selected"]);
}

TEST(StateTools, ReferenceTopicTrimmedAndLowered) {
  const J topics{{"tools", "the tools"}, {"edits", "the edits"}};
  // The lookup and the answer both use the cleaned name: "  Tools " becomes "tools". Only the text
  // found goes through alias_text.
  Fake h(J::object(), J{{"topic", "  Tools "}}, J::object());
  h.topics = topics;
  h.answers[N::alias_text] = [](const std::vector<J>& a) { return J("aliased " + a[0].get<std::string>()); };
  EXPECT_EQ(d::read_reference(h), J({{"topic", "tools"}, {"text", "aliased the tools"}}));
  Fake unknown(J::object(), J{{"topic", "nope"}}, J::object());
  unknown.topics = topics;
  const J out = d::read_reference(unknown);
  EXPECT_EQ(out["available"], J::array({"edits", "tools"}));
  EXPECT_EQ(out["error"], d::unknown_topic_error("nope"));
  EXPECT_FALSE(unknown.called(N::alias_text));
}

TEST(StateTools, PlanReadsMapsOnlyAndRefusesANonList) {
  Fake wrong(J::object(), J{{"steps", J{{"step", "x"}}}}, J::object());
  EXPECT_EQ(d::update_plan(wrong), J({{"error", std::string(d::STEPS_NOT_A_LIST)}}));
  // The first step's name is trimmed to "read", the loose string is skipped because it is no map,
  // and the status 1 is dropped because it is no string, while its step stays.
  Fake h(J::object(), J{{"steps", {J{{"step", " read "}, {"status", "done"}}, "loose", J{{"step", "edit"}, {"status", 1}}}}},
         J::object());
  const J out = d::update_plan(h);
  EXPECT_EQ(out, d::plan_answer({{"read", "done"}, {"edit", std::nullopt}}));
  EXPECT_EQ(h.session["plan"], out["plan"]);
}

namespace {

// The callback serves whatever dispatch_call passes on to its caller, so {"served": true} shows
// that a call got past its gates. Index queries do not come this way; they answer through the
// fake's index_query().
J dispatched(Fake& h) {
  return d::dispatch_call(h, [](d::Branch) { return J{{"served", true}}; });
}

}  // namespace

TEST(DispatchCall, UnknownNameAndGates) {
  Fake unknown(J{{"source_root", "/p"}}, J::object(), J::object(), "serch_symbols");
  EXPECT_EQ(dispatched(unknown), J({{"error", d::unknown_tool_error("serch_symbols", false)}}));
  struct Case {
    std::string tool;
    J index, session;
    std::optional<d::Gate> refused;
  };
  // Where a tool appears twice, the pair differs in one setting, so the refusal can only come from
  // that setting: a null root against "/p" for "remember", an empty edit_config against one with a
  // root for "edit_lines".
  for (const Case& c : {Case{"upgrade_to_pro", J::object(), nullptr, d::Gate::session},
                        Case{"remember", J{{"source_root", nullptr}}, J::object(), d::Gate::root},
                        Case{"remember", J{{"source_root", "/p"}}, J::object(), std::nullopt},
                        Case{"edit_lines", J::object(), J{{"edit_config", J::object()}}, d::Gate::edit},
                        Case{"edit_lines", J::object(), J{{"edit_config", {{"root", "/p"}}}}, std::nullopt},
                        Case{"shell", J::object(), J{{"on_fly_shell", false}}, d::Gate::shell}}) {
    Fake h(c.index, J::object(), c.session, c.tool);
    const J want = c.refused ? J{{"error", std::string(d::gate_refusal(*c.refused))}} : J{{"served", true}};
    EXPECT_EQ(dispatched(h), want) << c.tool;
  }
}

TEST(DispatchCall, IndexQueriesReadTheirArguments) {
  struct Case {
    std::string tool;
    J input, args;
  };
  // Arguments left out take their defaults: "" for the path, 0 for the offset, and null, 0 and
  // false for the search. A null offset reads like a missing one, and an empty name_or_id gives
  // way to the path "a/".
  for (const Case& c : {Case{"list_files", J::object(), J::array({""})},
                        Case{"list_unresolved_calls", J{{"name_or_id", ""}, {"path", "a/"}}, J::array({"a/"})},
                        Case{"skim_source", J{{"name_or_id", "m"}, {"offset", nullptr}}, J::array({"m", 0})},
                        Case{"skim_source", J{{"name_or_id", "m"}, {"offset", 40}}, J::array({"m", 40})},
                        Case{"orvane_grep", J{{"pattern", "x"}}, J::array({"x", nullptr, 0, false})}}) {
    Fake h(J::object(), c.input, J::object(), c.tool);
    EXPECT_EQ(dispatched(h)["args"], c.args) << c.tool;
  }
  // The required argument has no default, so leaving it out throws instead of querying with an
  // empty value.
  Fake missing(J::object(), J::object(), J::object(), "search_symbols");
  EXPECT_THROW(dispatched(missing), core::KeyError);
}

TEST(DispatchCall, ANameSentAsANumberShowsAsThatNumber) {
  Fake h(J::object(), J{{"name_or_id", 5}}, J::object(), "get_definition");
  const J out = d::dispatch_call(h, [](d::Branch) { return J(); });
  EXPECT_EQ(out["query"], "get_definition");
  // Here the branch itself fails and its error quotes the name as '5'. The dispatcher must rewrite
  // that text for a name that was sent as a number.
  Fake served(J{{"source_root", "/p"}}, J{{"name_or_id", 5}}, J::object(), "read_source");
  const J error = d::dispatch_call(served, [](d::Branch) { return J{{"error", "no symbol matching '5'"}}; });
  EXPECT_EQ(error["error"], d::plain_number_name("no symbol matching '5'", "5"));
}

TEST(ToolCall, AFailureIsAnErrorResultAndTheRecordsFollow) {
  Fake h(J::object(), J{{"start_line", "3"}}, J::object(), "read_source");
  bool coerced = false;
  // A std::runtime_error has a failure_text(), so tool_call turns it into an error result and
  // still makes both records, activity first and progress last.
  h.answers[N::dispatch] = [](const std::vector<J>&) -> J { throw std::runtime_error("boom"); };
  const J out = d::tool_call(h, [&] { coerced = true; });
  EXPECT_TRUE(coerced);
  EXPECT_EQ(out, J({{"error", d::call_failure_text("Error: boom")}}));
  // Stops the test before size() - 2 is used as an index, since with fewer than two calls the
  // unsigned subtraction would wrap around.
  ASSERT_GE(h.calls.size(), 2u);
  EXPECT_EQ(h.calls[h.calls.size() - 2], N::record_activity.name);
  EXPECT_EQ(h.calls.back(), N::note_progress.name);

  h.answers[N::dispatch] = [](const std::vector<J>&) -> J { throw Interrupt{}; };
  // The first call left record_activity in the list, so without clearing it the check after the
  // interrupt would find the old entry.
  h.calls.clear();
  EXPECT_THROW(d::tool_call(h, [] {}), Interrupt);
  EXPECT_FALSE(h.called(N::record_activity));
}

TEST(ToolCall, TraceLineShowsAWrittenTextAsItsLength) {
  // Must be a writable array, not a pointer to a literal, because mkstemp replaces the X
  // characters in place. The descriptor is closed at once, as only the name is needed.
  char path[] = "/tmp/tool_trace_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::setenv("ORVANE_TOOL_TRACE", path, 1);
  // The content has five characters but six bytes in UTF-8, so the expected length of 5 shows that
  // characters are counted. The text itself must not appear in the trace.
  Fake h(J::object(), J{{"path", "a.py"}, {"content", "h\u00e9llo"}}, J{{"model_id", "m1"}}, "edit_lines");
  h.answers[N::dispatch] = [](const std::vector<J>&) { return J{{"error", "refused"}}; };
  // The trace variable belongs to the whole process, so it is set just before this call and
  // removed right after, which keeps other tests from writing to the file.
  d::tool_call(h, [] {});
  ::unsetenv("ORVANE_TOOL_TRACE");
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  ::unlink(path);
  const J line = J::parse(text);
  EXPECT_EQ(line["args"], J({{"path", "a.py"}, {"content", d::trace_content_text(5)}}));
  EXPECT_EQ(line["model"], "m1");
  EXPECT_EQ(line["sid"], 7);
  EXPECT_EQ(line["tool"], "edit_lines");
  // The dispatch returned normally here; it is the "error" key in its result that makes the call
  // count as not ok.
  EXPECT_EQ(line["ok"], false);
}

namespace {

// The write host's steps that call the module's and the index's functions;
// every other step is no part of these tests.
class WriteProbe final : public d::TreeWriteHost<Tree> {
 public:
  // The host owns the fake, and `names` receives a plain pointer to it that is valid only while
  // the host lives. `index` and `input` are copied, not moved, because make() reads them in the
  // same argument list, whose order of evaluation is not fixed.
  WriteProbe(J index, J input, Fake*& names)
      : TreeWriteHost(J::object(), index, input, J::array(), make(index, input, names)) {
    root_ = "/p";
  }
  // Puts the host in the state after a rollback, with the replaced function's result in one field
  // and the host's own raw index in the other, so restore_index() can be tested alone.
  void rolled(J result, J raw) {
    rolled_ = std::move(result);
    raw_ = std::move(raw);
  }

  std::optional<d::HostFailure> failure(std::exception_ptr) override { return std::nullopt; }
  void require_content() override {}
  std::string content_text() override { return {}; }
  J mode() override { return nullptr; }
  d::Steps steps() override { return {}; }
  std::string root() override { return {}; }
  std::optional<d::Target> resolve_target() override { return std::nullopt; }
  void take_snapshot() override {}
  std::optional<d::BlockWritten> apply_block(const BeforeCommit&) override { return std::nullopt; }
  d::Creation create_file(const BeforeCreate&) override { return {}; }
  J created() override { return nullptr; }
  bool delete_file() override { return false; }
  d::Rolled rollback(const d::Steps&) override { return {}; }
  std::vector<std::string> restored() override { return {}; }
  std::optional<d::Answer> gate(const std::optional<std::string>&, const d::Target&) override { return std::nullopt; }
  J ledger_append(const J&) override { return nullptr; }
  void ledger_amend(const J&, const J&) override {}
  void ledger_mark_rolled_back(const d::Steps&) override {}
  std::string ledger_name() override { return {}; }
  J static_diff() override { return nullptr; }

 private:
  // Static because it runs while the base class is still being built. It stores the pointer before
  // the ownership moves on to the host.
  static std::unique_ptr<Fake> make(const J& index, const J& input, Fake*& names) {
    auto fake = std::make_unique<Fake>(index, input, J::object());
    names = fake.get();
    return fake;
  }
};

}  // namespace

TEST(WriteHostNames, RestoreReadsTheReplacedRollbacksRawElseItsOwn) {
  Fake* names = nullptr;
  WriteProbe host(J{{"source_root", "/p"}}, J::object(), names);
  std::vector<J> got;
  names->answers[N::restore_index] = [&](const std::vector<J>& a) {
    got = a;
    return J();
  };
  // With a null result the host's own raw index is used. Further down the result has a "raw" of
  // its own, and that one wins: 2 nodes instead of 1.
  host.rolled(nullptr, J{{"nodes", 1}});
  host.restore_index();
  EXPECT_EQ(got, (std::vector<J>{J::object(), "/p", J{{"nodes", 1}}}));
  host.rolled(J{{"raw", {{"nodes", 2}}}}, J{{"nodes", 1}});
  host.restore_index();
  EXPECT_EQ(got[2], J({{"nodes", 2}}));
}

TEST(WriteHostNames, ScopeCardsAreClippedAndTheTargetJoined) {
  Fake* names = nullptr;
  WriteProbe host(J::object(), J{{"path", "pkg/a.py"}}, names);
  names->answers[N::profile] = [](const std::vector<J>& a) { return J{{"profile", a[0]}}; };
  names->answers[N::get_definition] = [](const std::vector<J>& a) { return J{{"definition", a[0]}}; };
  names->answers[N::clip_card] = [](const std::vector<J>& a) { return J{{"clipped", a[0]}}; };
  // The nesting shows the order: the card is made first and then clipped, so "clipped" is the
  // outer key.
  EXPECT_EQ(host.scope_card(d::ScopeCard::profile, "m.py::f"), J({{"clipped", {{"profile", "m.py::f"}}}}));
  EXPECT_EQ(host.scope_card(d::ScopeCard::definition, "m.py::f"), J({{"clipped", {{"definition", "m.py::f"}}}}));
  names->answers[N::path_join] = [](const std::vector<J>& a) {
    return J(a[0].get<std::string>() + "/" + a[1].get<std::string>());
  };
  const d::Target target = host.joined_target();
  EXPECT_EQ(target.text, "/p/pkg/a.py");
  EXPECT_EQ(target.fs, "/p/pkg/a.py");
  names->answers[N::alias_text] = [](const std::vector<J>& a) { return J("<" + a[0].get<std::string>() + ">"); };
  EXPECT_EQ(host.alias_text("x"), "<x>");
}

namespace {

// The editor steps of the write host, with the editor's functions replaced
// (or, with `own_editor`, still its own: each own step then only counts).
class EditorProbe final : public d::EditorWriteHost<Tree> {
 public:
  // Fills in the fields that earlier steps of a write would have set, such as root, target,
  // snapshot and content, so a test can start at the step it wants. `names` stays valid only as
  // long as the host.
  EditorProbe(J input, Fake*& names)
      : EditorWriteHost(J::object(), J{{"imports_by_file", J::object()}, {"raw", J::object()}}, input, J::array(),
                        make(input, names)) {
    new_index_ = J{{"enriched", J::object()}};
    root_ = "/p";
    target_ = "/p/a.py";
    snapshot_ = J{{"path", "/p/a.py"}};
    content_ = "x = 2\n";
    mode_ = "replace";
  }
  // Read by own() for all the editor's functions alike: false sends a step to the fake, true to
  // the own_ methods below.
  bool own_editor = false;
  int own_steps = 0;
  // Lets a test read the answer that a refused step leaves behind for the caller.
  const J& answer() const { return answer_; }

  std::optional<d::HostFailure> failure(std::exception_ptr) override { return std::nullopt; }
  void require_content() override {}
  std::string content_text() override { return {}; }
  J mode() override { return nullptr; }
  d::Steps steps() override { return {}; }
  std::string root() override { return {}; }
  std::optional<d::Answer> gate(const std::optional<std::string>&, const d::Target&) override { return std::nullopt; }
  std::string ledger_name() override { return {}; }

 private:
  static std::unique_ptr<Fake> make(const J& input, Fake*& names) {
    auto fake = std::make_unique<Fake>(J::object(), input, J::object());
    names = fake.get();
    return fake;
  }
  bool own(const J&, d::HostName) override { return own_editor; }
  std::optional<d::Target> own_resolve_target(const J&, const J&) override { return counted(d::Target{}); }
  J own_take_snapshot(const J&) override { return counted(J()); }
  std::optional<d::BlockWritten> own_apply_block(const J&, const J&, const J&, const BeforeCommit&) override {
    return counted(std::nullopt);
  }
  d::Creation own_create_file(const BeforeCreate&) override { return counted(d::Creation{}); }
  bool own_delete_file() override { return counted(true); }
  d::Rolled own_rollback(const d::Steps&) override { return counted(d::Rolled{}); }
  J own_ledger_append(const J&) override { return counted(J(1)); }
  void own_ledger_amend(const J&, const J&) override { ++own_steps; }
  void own_ledger_mark_rolled_back(const d::Steps&) override { ++own_steps; }
  J own_static_diff(const J&) override { return counted(J()); }
  // T is deduced from the argument, so a bare std::nullopt passes through and converts to the
  // optional its caller returns. Steps that return nothing raise the counter themselves.
  template <class T>
  T counted(T value) {
    ++own_steps;
    return value;
  }
};

}  // namespace

TEST(EditorWriteHost, AReplacedBlockWriteCommitsThroughItsHookAndGivesItsVerdict) {
  Fake* names = nullptr;
  EditorProbe host(J{{"start_line", 3}}, names);
  std::vector<J> args;
  names->answers[N::apply_block] = [&](const std::vector<J>& a) {
    args = a;
    // The fake plays the editor and fires the hook before it returns. The returned result carries
    // the same placement, yet only one commit is expected, so the host must not commit again from
    // the result.
    names->hooks.back()(J{{"at", 3}, {"replaced", {"x = 1"}}});
    return J{{"at", 3}, {"replaced", {"x = 1"}}, {"syntax", "SyntaxError: line 3"}};
  };
  std::vector<d::Placed> committed;
  const auto written = host.apply_block([&](const d::Placed& p) { committed.push_back(p); });
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->placed.at, 3);
  EXPECT_EQ(written->verdict, "SyntaxError: line 3");
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0].replaced, J::array({"x = 1"}));
  // The two keywords arrive last, after seven positional arguments, because invoke_with() appends
  // them as objects. The nulls are values this input does not give.
  EXPECT_EQ(args, (std::vector<J>{"/p", "/p/a.py", 3, nullptr, "x = 2\n", "replace", nullptr,
                                  J{{"snapshot", {{"path", "/p/a.py"}}}}, J{{"before_commit", "hook"}}}));
  EXPECT_EQ(host.own_steps, 0);
}

TEST(EditorWriteHost, AReplacedRefusalEndsTheCall) {
  Fake* names = nullptr;
  EditorProbe host(J{{"path", "b.py"}}, names);
  const J refusal{{"error", "no such file"}, {"candidates", {"pkg/b.py"}}};
  names->answers[N::resolve_target] = [&](const std::vector<J>&) { return refusal; };
  names->answers[N::create_file] = [&](const std::vector<J>&) { return refusal; };
  names->answers[N::rollback_steps] = [&](const std::vector<J>&) { return J{{"error", "nothing to roll back"}}; };
  // An empty optional only says that the step stopped; the refusal is kept whole in answer(), its
  // candidates included.
  EXPECT_FALSE(host.resolve_target().has_value());
  EXPECT_EQ(host.answer(), refusal);
  // The callback would fail the test if it ran, so a refused creation must return without
  // committing.
  EXPECT_FALSE(host.create_file([] { FAIL() << "a refused write commits nothing"; }).written);
  const d::Rolled rolled = host.rollback(d::Steps{2, 2});
  EXPECT_EQ(rolled.error, "nothing to roll back");
  // The later refusal has replaced the earlier one as the answer.
  EXPECT_EQ(host.answer(), J({{"error", "nothing to roll back"}}));
}

TEST(EditorWriteHost, AReplacedRollbacksPathsAndTheOwnSteps) {
  Fake* names = nullptr;
  EditorProbe host(J::object(), names);
  names->answers[N::rollback_steps] = [](const std::vector<J>& a) {
    EXPECT_EQ(a[1], 2);
    return J{{"restored", {"/p/a.py", "/p/b.py"}}, {"raw", J::object()}};
  };
  EXPECT_FALSE(host.rollback(d::Steps{2, 2}).error.has_value());
  EXPECT_EQ(host.restored(), (std::vector<std::string>{"/p/a.py", "/p/b.py"}));

  // The rollback above went to the fake and did not count. From here the editor's functions are
  // its own, so the four steps below bring the counter to 4, and the fake must see no ledger call.
  host.own_editor = true;
  host.take_snapshot();
  host.delete_file();
  host.ledger_append(J::object());
  host.static_diff();
  EXPECT_EQ(host.own_steps, 4);
  EXPECT_FALSE(names->called(N::ledger_append));
}
