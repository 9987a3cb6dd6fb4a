#include "editor/verify.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/files.h"
#include "editor/language.h"
#include "pinmark/pinmark.h"
#include "platform/langpack/langpack.h"

namespace editor {

namespace ts = core::ts;

bool is_error_node(TSNode n) { return ts::is_missing(n) || ts::type(n) == "ERROR"; }

std::string_view error_kind(TSNode n) { return ts::is_missing(n) ? kMissing : kUnexpected; }

namespace {

// Pre-order over the subtrees that hold an error. visit returns false to
// stop the walk; an error node's children are never entered.
template <class Visit>
void walk_errors(TSNode root, Visit&& visit) {
  std::vector<TSNode> stack{root};
  std::vector<TSNode> kids;
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is_error_node(n)) {
      if (!visit(n)) return;
      continue;
    }
    if (!ts::has_error(n)) continue;
    kids.clear();
    ts::Cursor c(n);
    if (c.first_child()) {
      do kids.push_back(c.node());
      while (c.next_sibling());
    }
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

std::int64_t line_of(TSNode n) { return static_cast<std::int64_t>(ts::start_point(n).row) + 1; }

}  // namespace

TSNode first_error_node(TSNode n) {
  TSNode found{};
  walk_errors(n, [&](TSNode e) {
    found = e;
    return false;
  });
  return found;
}

void all_error_nodes(TSNode n, std::vector<TSNode>& out) {
  walk_errors(n, [&](TSNode e) {
    out.push_back(e);
    return true;
  });
}

template <class Key>
void ErrorCounts<Key>::add(const Key& key, std::int64_t line) {
  auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& kv) { return kv.first == key; });
  if (it != counts.end()) {
    ++it->second;
    return;
  }
  // A key's first count and its sample line arrive together.
  counts.emplace_back(key, 1);
  sample.emplace_back(key, line);
}

template struct ErrorCounts<std::string>;
template struct ErrorCounts<std::pair<std::string, std::string>>;

ts::TreePtr parse_or_null(std::string_view language, std::string_view text) {
  try {
    return langpack::parse(language, std::string(text));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<FirstError> treesitter_error(std::string_view language, std::string_view text) {
  const ts::TreePtr tree = parse_or_null(language, text);
  if (!tree) return std::nullopt;
  const TSNode root = tree->root();
  if (!ts::has_error(root)) return std::nullopt;
  const TSNode n = first_error_node(root);
  if (ts::is_null(n)) return std::nullopt;
  return FirstError{line_of(n), std::string(error_kind(n))};
}

KindCounts treesitter_error_counts(std::string_view language, std::string_view text) {
  KindCounts out;
  const ts::TreePtr tree = parse_or_null(language, text);
  if (!tree || !ts::has_error(tree->root())) return out;
  std::vector<TSNode> nodes;
  all_error_nodes(tree->root(), nodes);
  for (TSNode n : nodes) out.add(std::string(error_kind(n)), line_of(n));
  return out;
}

namespace {

std::optional<std::string_view> kind_language(std::string_view kind) {
  for (const auto& [k, lang] : WEB_KIND_LANG)
    if (k == kind) return lang;
  return std::nullopt;
}

std::vector<pinmark::EmbeddedRegion> regions_or_none(std::string_view text) {
  try {
    return pinmark::embedded_regions(text);
  } catch (const std::exception&) {
    return {};
  }
}

std::string grammar_form(std::string_view lang, std::string_view what, std::int64_t line) {
  return std::string(lang) + " " + std::string(what) + " (line " + std::to_string(line) + ")";
}

// The first key, in after's order, whose count rose over before's.
template <class Key>
const Key* first_risen(const ErrorCounts<Key>& after, const ErrorCounts<Key>& before) {
  for (const auto& [key, n] : after.counts)
    if (n > before.count(key)) return &key;
  return nullptr;
}

// A web region of a Python text with its grammar language.
struct WebRegion {
  std::string_view lang;
  const pinmark::EmbeddedRegion* region;
};

std::vector<WebRegion> web_regions(const std::vector<pinmark::EmbeddedRegion>& regions) {
  std::vector<WebRegion> out;
  for (const pinmark::EmbeddedRegion& region : regions)
    if (const std::optional<std::string_view> lang = kind_language(region.kind)) out.push_back({*lang, &region});
  return out;
}

using RegionKey = std::pair<std::string_view, std::string_view>;  // (language, text)

RegionKey key_of(const WebRegion& r) { return {r.lang, r.region->text}; }

// Each region's first error, counted as web_error_counts counts it. A text's
// error depends on its language and text alone, so each distinct pair is
// parsed once over every call with the same memo.
class RegionErrors {
 public:
  const std::optional<FirstError>& of(const WebRegion& r) {
    auto [it, fresh] = memo_.try_emplace(key_of(r));
    if (fresh) it->second = treesitter_error(r.lang, r.region->text);
    return it->second;
  }

  WebCounts counts(const std::vector<WebRegion>& regions) {
    WebCounts out;
    for (const WebRegion& r : regions)
      if (const std::optional<FirstError>& err = of(r))
        out.add({std::string(r.lang), err->what}, r.region->base_line + err->line);
    return out;
  }

 private:
  std::map<RegionKey, std::optional<FirstError>> memo_;
};

// Whether an edit can have raised any web error count: a region of `after`
// with an error and no region of the same language and text left over in
// `before`. Regions present on both sides add to both sides' counts alike, so
// without such a region no count rose.
bool web_errors_may_rise(const std::vector<WebRegion>& after, const std::vector<WebRegion>& before,
                         RegionErrors& errors) {
  std::map<RegionKey, std::size_t> left;
  for (const WebRegion& r : before) ++left[key_of(r)];
  for (const WebRegion& r : after) {
    const auto it = left.find(key_of(r));
    if (it != left.end() && it->second > 0) {
      --it->second;
      continue;
    }
    if (errors.of(r)) return true;
  }
  return false;
}

std::string compile_verdict(const CompileError& err) {
  return "SyntaxError: " + err.message + " (line " + err.line + ")";
}

// The web regions of a text, searched on a thread of their own; on the
// caller's thread when no thread is to be had.
class RegionSearch {
 public:
  explicit RegionSearch(const std::string& text) : text_(text) {
    try {
      worker_ = std::thread([this] { found_ = regions_or_none(text_); });
    } catch (const std::system_error&) {
      found_ = regions_or_none(text_);
    }
  }
  RegionSearch(const RegionSearch&) = delete;
  RegionSearch& operator=(const RegionSearch&) = delete;
  ~RegionSearch() { wait(); }

  const std::vector<pinmark::EmbeddedRegion>& found() {
    wait();
    return found_;
  }

 private:
  void wait() {
    if (worker_.joinable()) worker_.join();
  }

  const std::string& text_;
  std::vector<pinmark::EmbeddedRegion> found_;
  std::thread worker_;
};

std::optional<std::string> python_verdict(const std::string& abs_path, const std::string& after,
                                          const std::optional<std::string>& before, const CompileCheck& compile) {
  if (!before) {
    if (std::optional<CompileError> err = compile(after, abs_path)) return compile_verdict(*err);
    return "ok";
  }
  // The text before is searched for its regions beside the compile check and
  // the search of the text after; each search reads only its own text.
  RegionSearch before_search(*before);
  if (std::optional<CompileError> err = compile(after, abs_path)) return compile_verdict(*err);
  const std::vector<pinmark::EmbeddedRegion> after_found = regions_or_none(after);
  const std::vector<WebRegion> after_regions = web_regions(after_found);
  if (after_regions.empty()) return "ok";
  const std::vector<pinmark::EmbeddedRegion>& before_found = before_search.found();
  const std::vector<WebRegion> before_regions = web_regions(before_found);
  RegionErrors errors;
  if (!web_errors_may_rise(after_regions, before_regions, errors)) return "ok";
  const WebCounts after_counts = errors.counts(after_regions);
  const WebCounts before_counts = errors.counts(before_regions);
  if (const auto* key = first_risen(after_counts, before_counts))
    return "embedded " + grammar_form(key->first, key->second, after_counts.line(*key));
  return "ok";
}

std::optional<std::string> grammar_verdict(const std::string& lang, const std::string& after,
                                           const std::optional<std::string>& before) {
  if (!before) {
    const std::optional<FirstError> err = treesitter_error(lang, after);
    if (!err) return "ok";
    return grammar_form(lang, err->what, err->line);
  }
  const KindCounts after_counts = treesitter_error_counts(lang, after);
  if (after_counts.counts.empty()) return "ok";
  const KindCounts before_counts = treesitter_error_counts(lang, *before);
  if (const std::string* what = first_risen(after_counts, before_counts))
    return grammar_form(lang, *what, after_counts.line(*what));
  return "ok";
}

}  // namespace

WebCounts web_error_counts(std::string_view text) {
  const std::vector<pinmark::EmbeddedRegion> found = regions_or_none(text);
  RegionErrors errors;
  return errors.counts(web_regions(found));
}

std::optional<std::string> syntax_check(const std::string& abs_path, const std::optional<std::string>& before,
                                        const CompileCheck& compile) {
  std::string after;
  try {
    after = core::read_text_strict(abs_path);
  } catch (const core::OSError&) {
    return std::nullopt;
  }
  const std::string ext = extension_of(abs_path);
  if (ext == ".py") return python_verdict(abs_path, after, before, compile);
  const std::optional<std::string> lang = native_language(ext);
  if (!lang) return std::nullopt;
  return grammar_verdict(*lang, after, before);
}

}  // namespace editor
