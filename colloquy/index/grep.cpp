/*
 * Searches a list of project files for a regex and returns a JSON answer with capped hits, a total
 * count and a note when the result needs explaining. One compiled pattern runs over the files in
 * order, and a shared Scan gathers hits and stop flags until the files, the time or the regex
 * engine's backtracking limit run out. A pattern that does not compile is retried in repaired or
 * escaped form, and the answer says which pattern was used. The list of files to search is built
 * separately, without duplicates and with analyzed files first.
 */
#include "colloquy/index/grep.h"

#include <algorithm>
#include <unordered_set>

#include "colloquy/index/resolve.h"
#include "colloquy/settings/regex_repair.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/unicode.h"

namespace colloquy::index {

namespace {

namespace t = core::text;
using Clock = std::chrono::steady_clock;

// The first two cap a hit's joined text and each context line; the last is how many lines a
// line-by-line scan covers between clock reads.
constexpr std::size_t kTextMax = 300, kContextLineMax = 200, kLineCheckEvery = 2000;

struct Span {
  std::size_t first, last;  // 1-based lines
};

// Totals carried across files. `total` goes on counting after `matches` is full, and `scanned`
// counts files started, including unreadable ones, out of the `n_files` that pass the filter.
struct Scan {
  Json matches = Json::array();
  std::size_t total = 0, scanned = 0, n_files = 0;
  bool timed_out = false, limit_hit = false;
};

// Byte offsets where each line (as splitlines cuts them) starts.
std::vector<std::size_t> line_starts(std::string_view text, const std::vector<std::string_view>& lines) {
  std::vector<std::size_t> starts;
  starts.reserve(lines.size());
  // Pointer subtraction is valid only because each line is a view into `text` itself; lines cut
  // from a copy would break it.
  for (std::string_view line : lines) starts.push_back(static_cast<std::size_t>(line.data() - text.data()));
  return starts;
}

// The 1-based line holding byte `at`, by the same boundaries as the lines.
std::size_t line_of(const std::vector<std::size_t>& starts, std::size_t at) {
  const auto it = std::upper_bound(starts.begin(), starts.end(), at);
  return std::max<std::size_t>(1, static_cast<std::size_t>(it - starts.begin()));
}

Json hit_of(const CodeIndex& ix, const std::string& path, const std::vector<std::string_view>& lines, Span span,
            std::int64_t context) {
  Json hit = Json::object();
  hit["path"] = path;
  hit["line"] = span.first;
  if (span.last != span.first) hit["end_line"] = span.last;
  std::vector<std::string_view> body;
  for (std::size_t n = span.first; n <= span.last && n <= lines.size(); ++n) body.push_back(lines[n - 1]);
  hit["text"] = t::cap_cut(t::strip(t::join(body, "\n")), kTextMax);
  if (auto in = resolve_line_locator(ix, path + ":" + std::to_string(span.first)); in && !in->empty()) hit["in"] = *in;
  if (context > 0) {
    const std::size_t c = static_cast<std::size_t>(context);
    const std::size_t first = span.first > c ? span.first - c : 1;
    const std::size_t last = std::min(lines.size(), span.last + c);
    Json shown = Json::array();
    for (std::size_t n = first; n <= last; ++n) shown.push_back(t::cap_cut(lines[n - 1], kContextLineMax));
    Json ctx = Json::object();
    ctx["first_line"] = first;
    ctx["lines"] = std::move(shown);
    hit["context"] = std::move(ctx);
  }
  return hit;
}

bool passes(const GrepRequest& r, const std::string& path) {
  // The filter is a plain, case-sensitive substring of the path, not a glob; a missing or empty
  // one lets every path through.
  return !r.path_filter || r.path_filter->empty() || path.find(*r.path_filter) != std::string::npos;
}

// The file's text, or nothing when it cannot be read or lies outside the root.
std::optional<std::string> read_inside(const std::string& root, const std::string& rel) {
  const std::string full = core::paths::join(root, core::text::fsencode(rel));
  if (!core::paths::inside_root(full, root)) return std::nullopt;
  try {
    return core::read_text(full);
  } catch (const core::OSError&) {
    return std::nullopt;
  }
}

// Collects the spans first and builds hits afterwards, so matches found before a timeout or a
// backtracking stop are still counted and shown. The views in `lines` point into `text`, which has
// to outlive the hits being built.
void scan_file(const CodeIndex& ix, const core::Regex& re, const GrepRequest& r, const std::string& path,
               Clock::time_point t_end, Scan& scan) {
  const std::optional<std::string> text = read_inside(r.root, path);
  if (!text) return;
  const std::vector<std::string_view> lines = t::splitlines(*text);
  std::vector<Span> spans;
  try {
    if (r.multiline) {
      const std::vector<std::size_t> starts = line_starts(*text, lines);
      re.for_each(*text, [&](const core::Match& m) {
        const std::size_t last_char = m.end() > m.start() ? m.end() - 1 : m.start();
        spans.push_back({line_of(starts, m.start()), line_of(starts, last_char)});
        if (Clock::now() > t_end) scan.timed_out = true;
        return !scan.timed_out;
      });
    } else {
      for (std::size_t n = 1; n <= lines.size(); ++n) {
        // One span per line, however many times the pattern matches in it, so the count here is of
        // matching lines; multiline mode counts each match.
        if (re.search(lines[n - 1])) spans.push_back({n, n});
        if (n % kLineCheckEvery == 0 && Clock::now() > t_end) {
          scan.timed_out = true;
          break;
        }
      }
    }
  } catch (const core::RegexLimitError&) {
    scan.limit_hit = true;
  }
  for (const Span& span : spans) {
    ++scan.total;
    // Hits past the cap are only counted, which spares them the locator lookup and the text
    // cutting.
    if (scan.matches.size() < GREP_MAX_MATCHES) scan.matches.push_back(hit_of(ix, path, lines, span, r.context));
  }
}

// A dot, `^` or `$` alone does not count, so a pattern such as `a.b` gets no hint about regex
// syntax.
bool has_hint_chars(std::string_view pattern) { return pattern.find_first_of("()[]{}*+?|\\") != std::string::npos; }

}  // namespace

std::int64_t clamp_context(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 25); }

// A pattern that does not compile throws from here, before any file is read; `grep` catches that
// and retries.
Json grep_search(const CodeIndex& ix, const GrepRequest& r) {
  core::Regex re(r.pattern, r.multiline ? core::Regex::DOTALL : 0);
  re.set_limits(kGrepMatchLimit, kGrepDepthLimit);
  Scan scan;
  // Counted before the search starts, so a note written after an early stop can still give the
  // full number of files.
  for (const std::string& path : r.search_paths) scan.n_files += passes(r, path);
  const auto t_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(r.time_limit_s));
  for (const std::string& path : r.search_paths) {
    if (!passes(r, path)) continue;
    // Checked before each file because a file under kLineCheckEvery lines never reads the clock in
    // line mode. A file refused here is not counted as scanned.
    if (Clock::now() > t_end) {
      scan.timed_out = true;
      break;
    }
    ++scan.scanned;
    scan_file(ix, re, r, path, t_end, scan);
    if (scan.timed_out || scan.limit_hit) break;
  }
  Json out = Json::object();
  // Read before the move below, which leaves scan.matches unfit for counting.
  const std::size_t shown = scan.matches.size();
  out["matches"] = std::move(scan.matches);
  out["count"] = scan.total;
  const std::string searched = std::to_string(scan.scanned) + " of " + std::to_string(scan.n_files) + " files (" +
                               std::to_string(scan.total) + " matches so far)";
  // The backtracking stop also sets `timed_out`, so only the note tells the two apart. Early stops
  // come first in this chain because they explain a short or empty result better than the counts
  // do.
  if (scan.limit_hit) {
    out["timed_out"] = true;
    out["note"] = "stopped when the pattern hit the regex engine's backtracking limit, having searched " + searched +
                  " -- simplify the pattern, or pass `path` to narrow it";
  } else if (scan.timed_out) {
    out["timed_out"] = true;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%lld", static_cast<long long>(r.time_limit_s));
    out["note"] = "stopped after " + std::string(limit) + "s having searched " + searched +
                  " -- pass `path` to narrow it, or simplify the pattern";
  } else if (scan.total > shown) {
    out["note"] = std::to_string(scan.total) + " matches total; first " + std::to_string(shown) +
                  " shown -- narrow the pattern or pass `path` for the rest";
  } else if (scan.total == 0) {
    std::string note = "no matches";
    if (has_hint_chars(r.pattern))
      note += " -- `pattern` is a REGEX; if you meant that as literal text, re-run with `" +
              core::escape_literal(r.pattern) + "`";
    out["note"] = std::move(note);
  }
  return out;
}

Json grep(const CodeIndex& ix, GrepRequest r) {
  try {
    return grep_search(ix, r);
  } catch (const core::RegexCompileError& error) {
    std::vector<std::string> candidates;
    const std::string repaired = settings::repair_unbalanced(r.pattern);
    // An unchanged pattern would fail again, so only a real repair is tried, and it is compiled
    // here first so that a failing one is dropped instead of throwing out of this handler.
    if (repaired != r.pattern) {
      try {
        core::Regex check(repaired, r.multiline ? core::Regex::DOTALL : 0);
        candidates.push_back(repaired);
      } catch (const core::ValueError&) {
      }
    }
    // The escaped literal goes last, as the fallback when the repair finds nothing or there is
    // none.
    candidates.push_back(core::escape_literal(r.pattern));
    Json kept;
    std::string used;
    for (const std::string& candidate : candidates) {
      GrepRequest again = r;
      again.pattern = candidate;
      Json result = grep_search(ix, again);
      const bool found = result["count"].get<std::size_t>() > 0;
      // The first result is kept even when empty, and a later one replaces it only if it found
      // something. If both find nothing, the answer names the repaired pattern. Each try starts
      // its own time limit.
      if (kept.is_null() || found) {
        kept = std::move(result);
        used = candidate;
      }
      if (found) break;
    }
    std::string note = "\"" + r.pattern + "\" is not a valid regex (" + error.message() + ") -- searched for `" + used +
                       "` instead, escaping the part that would not compile so it reads as literal text. Re-run "
                       "with a corrected regex if you meant something else.";
    std::string prior;
    if (kept["count"].get<std::size_t>() == 0) prior = "no matches for that either";
    else if (kept.contains("note") && kept["note"].is_string()) prior = kept["note"].get<std::string>();
    // The search's own note, such as the one on capped results, is folded into this one, since the
    // assignment below overwrites it.
    if (!prior.empty()) note += " (" + prior + ")";
    kept["note"] = note;
    kept["pattern_used"] = used;
    return kept;
  }
}

// Merges the lists in the order analyzed, markup, project, keeping the first copy of a path.
// Skipped names do not apply to analyzed files.
std::vector<std::string> search_paths(const std::vector<std::string>& analyzed,
                                      const std::vector<std::string>& markup, const std::vector<std::string>& project,
                                      const std::vector<std::string>& skipped_names) {
  std::unordered_set<std::string> skip;
  for (const std::string& name : skipped_names) skip.insert(core::text::lower_full(name));
  const auto outside_skipped = [&skip](std::string_view path) {
    // Whole path parts are compared without regard to case, the file name included: skipping
    // "Build" drops "src/build/a.js" but keeps "src/builder/a.js".
    for (std::string_view part : core::text::split(path, "/"))
      if (skip.count(core::text::lower_full(part)) != 0) return false;
    return true;
  };
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  const auto take = [&](const std::string& path) {
    if (seen.insert(path).second) out.push_back(path);
  };
  for (const std::string& path : analyzed) take(path);
  for (const std::vector<std::string>* list : {&markup, &project})
    for (const std::string& path : *list)
      if (outside_skipped(path)) take(path);
  return out;
}

}  // namespace colloquy::index
