// The library's read-only pages handed back: they leave the resident set,
// and what is read from them afterwards is what was there before.
#include "core/library_pages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/tree.h"
#include "platform/langpack/grammars.h"

namespace {

// Resident KiB of the library's read-only, non-executable mappings, from
// the process's own map (its relocated part, read-only too, counts alike).
long library_read_only_kib() {
  std::FILE* f = std::fopen("/proc/self/smaps", "re");
  if (!f) return -1;
  long total = 0;
  bool in = false;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    char perms[8] = {0};
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3) {
      in = std::strcmp(perms, "r--p") == 0 && std::strstr(line, "liborvane.so");
    } else if (in && std::strncmp(line, "Rss:", 4) == 0) {
      total += std::atol(line + 4);
    }
  }
  std::fclose(f);
  return total;
}

// Every node of a tree: its type and span, in order.
std::string shape(const core::ts::TreePtr& tree) {
  std::string out;
  std::vector<TSNode> stack{tree->root()};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    out += core::ts::type(n);
    out += ' ' + std::to_string(core::ts::start_byte(n)) + '-' + std::to_string(core::ts::end_byte(n)) + ';';
    const std::vector<TSNode> kids = core::ts::children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Sources that walk a good part of each grammar's tables.
std::vector<std::pair<std::string, std::string>> samples() {
  std::string cpp, js, py;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    cpp += "template <class T> struct S" + n + " : B<T> { int f(int a) const override { return a ? g<T>(a) : -a; } };\n"
           "namespace n" + n + " { enum class E { a, b }; auto l = [&](auto x) { for (auto& y : x) co_yield y; }; }\n";
    js += "class C" + n + " extends D { async *m(a = 1, ...r) { yield* await r?.[a] ?? `t${a}`; } }\n"
          "export const f" + n + " = ({a, b: [c]}) => { try { return new.target } catch { label: for (;;) break label } };\n";
    py += "@dec\nasync def f" + n + "(a, /, b=1, *c, d, **e) -> int:\n    async with x as (y, z):\n"
          "        return [v async for v in w if v] or {k: v for k, v in e.items()} | {*c}\n"
          "match a:\n    case [1, *rest] if rest: pass\n    case {'k': v, **kw}: pass\n";
  }
  return {{"cpp", cpp}, {"javascript", js}, {"python", py}};
}

}  // namespace

TEST(LibraryPages, TheGrammarsPagesLeaveAndReadBackTheSame) {
  std::vector<std::string> before;
  for (const auto& [language, source] : samples()) before.push_back(shape(langpack::parse(language, source)));
  const long touched = library_read_only_kib();
  ASSERT_GT(touched, 0);
  const std::size_t advised = core::release_read_only_pages();
  const long released = library_read_only_kib();
  // Most of the read-only data is the grammars' tables, several MiB.
  EXPECT_GE(advised, std::size_t{4} << 20);
  EXPECT_LE(released + 1024, touched) << "resident read-only KiB before " << touched << ", after " << released;
  // Parsed again, on this thread and another one, the trees are the same.
  std::size_t i = 0;
  for (const auto& [language, source] : samples()) EXPECT_EQ(shape(langpack::parse(language, source)), before[i++]) << language;
  core::release_read_only_pages();
  std::vector<std::string> other;
  std::thread([&] {
    for (const auto& [language, source] : samples()) other.push_back(shape(langpack::parse(language, source)));
  }).join();
  EXPECT_EQ(other, before);
}

TEST(LibraryPages, ParsesOnOtherThreadsMeanwhileGiveTheSameTrees) {
  const auto all = samples();
  std::vector<std::string> want;
  for (const auto& [language, source] : all) want.push_back(shape(langpack::parse(language, source)));
  std::vector<std::vector<std::string>> got(3);
  std::vector<std::thread> parsers;
  for (auto& g : got)
    parsers.emplace_back([&all, &g] {
      for (int round = 0; round < 3; ++round)
        for (const auto& [language, source] : all) g.push_back(shape(langpack::parse(language, source)));
    });
  for (int k = 0; k < 20; ++k) {
    core::release_read_only_pages();
    std::this_thread::yield();
  }
  for (std::thread& t : parsers) t.join();
  for (const auto& g : got) {
    ASSERT_EQ(g.size(), 3 * want.size());
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], want[i % want.size()]);
  }
}
