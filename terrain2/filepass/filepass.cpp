/*
 * Turns one source file into a JSON record of its structure, calls, mentions and imports, and
 * sorts failures into named outcomes. classify_and_analyze() rules out unknown suffixes and
 * special files, then has run_deep() run analyze_file() and maps what comes back to ok, data_blob
 * or parse_error. analyze_file() parses once and builds an item tree, which the later passes
 * extend and rearrange in a fixed order; only then is it sorted, tagged with qualified names and
 * read for per-scope facts. The syntax nodes and `src` belong to the parsed tree, which has to
 * outlive all of these passes.
 */
#include "terrain2/filepass/filepass.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <utility>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <set>
#include <unordered_set>
#include <stdexcept>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/tree.h"
#include "deepcall/deepcall.h"
#include "languages/languages.h"
#include "platform/langpack/langpack.h"
#include "terrain2/constants.h"
#include "terrain2/declarations/imports.h"
#include "terrain2/declarations/synth.h"
#include "terrain2/filepass/scope_facts.h"
#include "terrain2/structure/builder.h"
#include "terrain2/structure/constructors.h"
#include "terrain2/structure/cpp_builder.h"
#include "terrain2/structure/function_exprs.h"
#include "terrain2/structure/items.h"
#include "terrain2/structure/module_doc.h"
#include "terrain2/structure/receiver_methods.h"
#include "terrain2/structure/renest.h"
#include "terrain2/structure/ruby_accessors.h"
#include "terrain2/structure/rust_trait_sigs.h"
#include "terrain2/structure/tags.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

namespace {

using core::Json;
namespace tx = core::text;

// Trailing slashes go first, so "a/b/" gives "b". A lone "/" survives the loop and gives an empty
// name.
std::string_view final_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The host's repr() of a str, for error texts.
std::string py_repr(std::string_view s) {
  // Double quotes are chosen only for text that has a single quote and no double one. Text with
  // both stays in single quotes, and its inner single quotes are escaped.
  const bool dq = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
  const char q = dq ? '"' : '\'';
  std::string out(1, q);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t cp = tx::next_cp(s, i);
    char buf[12];
    if (cp == '\\' || cp == static_cast<char32_t>(q)) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) {
      // Two hex digits are enough for this range: the escape character 0x1B comes out as \x1b.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      // Everything else is copied as its original bytes, not encoded again from the code point.
      out.append(s.substr(at, i - at));
    }
  }
  out += q;
  return out;
}

// The host's OSError subclass for an errno value.
const char* os_error_name(int err) {
  switch (err) {
    case EAGAIN: case EALREADY: case EINPROGRESS: return "BlockingIOError";
    case ECHILD: return "ChildProcessError";
    case EPIPE: case ESHUTDOWN: return "BrokenPipeError";
    case ECONNABORTED: return "ConnectionAbortedError";
    case ECONNREFUSED: return "ConnectionRefusedError";
    case ECONNRESET: return "ConnectionResetError";
    case EEXIST: return "FileExistsError";
    case ENOENT: return "FileNotFoundError";
    case EISDIR: return "IsADirectoryError";
    case ENOTDIR: return "NotADirectoryError";
    case EINTR: return "InterruptedError";
    case EACCES: case EPERM: return "PermissionError";
    case ESRCH: return "ProcessLookupError";
    case ETIMEDOUT: return "TimeoutError";
    default: return "OSError";
  }
}

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  // An empty path stands for the working directory; realpath() itself would refuse it.
  if (!::realpath(path.empty() ? "." : path.c_str(), buf)) throw core::OSError(errno, path);
  return buf;
}

// A file reached through a link that leaves the project is not read.
void confine_to_root(const std::string& path, const std::string& base) {
  // Both sides are resolved, so a project that is itself reached through a link still contains its
  // own files. They are compared by components, which keeps /p/app2 from passing as part of
  // /p/app.
  const std::string real = resolved(path);
  const std::string root = resolved(base);
  if (!core::paths::within(core::paths::parts(real), core::paths::parts(root)))
    throw core::ValueError(py_repr(tx::decode_utf8(path)) + " resolves outside the project root " +
                           py_repr(tx::decode_utf8(base)));
}

// Sorts pairs of start byte and index, then moves each item once into its place. The keys are all
// read before the first move, because a moved item has no start byte left to read. Items with
// equal starts keep their order.
void stable_sort_by_start(Json& tree) {
  std::vector<std::pair<std::int64_t, std::size_t>> keys;
  keys.reserve(tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) keys.emplace_back(st::need_int(tree[i], "start_byte"), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  Json sorted = Json::array();
  for (const auto& [start, i] : keys) sorted.push_back(std::move(tree[i]));
  tree = std::move(sorted);
}

void append_all(Json& to, Json&& from) {
  for (Json& v : from) to.push_back(std::move(v));
}

}  // namespace

// The suffix with its dot, from the last component only: "a.tar.gz" gives ".gz", while "Makefile",
// ".profile" and "name." give an empty string.
std::string path_suffix(std::string_view path) {
  const std::string_view name = final_component(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  return std::string(name.substr(dot));
}

// Goes by the suffix alone, so for a .h file the answer can differ from the language
// analyze_file() records after looking at the text.
std::optional<std::string> language_of_path(std::string_view path) {
  const languages::Lang* lang = languages::tables().extension_to_language.find(ascii_lower(path_suffix(path)));
  if (!lang) return std::nullopt;
  return std::string(languages::lang_name(*lang));
}

// Lengths are in characters, not bytes, and a line of exactly MAX_ANALYZED_LINE characters still
// passes. The scan stops at the first longer one.
bool has_overlong_line(std::string_view text) {
  std::size_t len = 0, i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {  // ASCII, most of any file: no decoding
      ++i;
      // This list decides for ASCII what tx::is_line_break() decides for the other characters, so
      // the two have to agree on what ends a line.
      if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) len = 0;
      else if (++len > static_cast<std::size_t>(MAX_ANALYZED_LINE)) return true;
      continue;
    }
    const char32_t cp = tx::next_cp(text, i);
    if (tx::is_line_break(cp)) {
      len = 0;
    } else if (++len > static_cast<std::size_t>(MAX_ANALYZED_LINE)) {
      return true;
    }
  }
  return false;
}

// One entry per LF-ended line, counting leading white space in characters, so a tab is 1. The text
// "  a\n\n\tb" gives 2, 0, 1. A final LF opens no further entry: "a\n" gives one, although the
// record's line count for it is 2.
std::vector<std::int64_t> line_indents(std::string_view text) {
  std::vector<std::int64_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::int64_t indent = 0;
    bool leading = true;
    while (leading && i < text.size() && text[i] != '\n') {
      const std::size_t at = i;
      if (tx::is_space(tx::next_cp(text, i))) ++indent;
      else leading = false, i = at;
    }
    // The rest of the line is not looked at.
    const std::size_t lf = text.find('\n', i);
    i = lf == std::string_view::npos ? text.size() : lf;
    out.push_back(indent);
    if (i < text.size()) ++i;  // the LF
  }
  return out;
}

// Throws where core::paths::relative_to() has no answer, so a caller never gets an absolute path
// in place of a relative one.
std::string relative_path(std::string_view path, std::string_view base) {
  std::optional<std::string> rel = core::paths::relative_to(path, base);
  if (!rel)
    throw core::ValueError(py_repr(tx::decode_utf8(path)) + " is not in the subpath of " +
                           py_repr(tx::decode_utf8(base)));
  return std::move(*rel);
}

// Returns nullopt in two cases, a suffix with no language and a text with an overlong line. Other
// failures leave as exceptions, which classify_and_analyze() turns into an outcome.
std::optional<Json> analyze_file(const std::string& path, const std::optional<std::string>& base) {
  // Language by suffix.
  const std::string suffix = ascii_lower(path_suffix(path));
  const languages::Tables& tables = languages::tables();
  const languages::Lang* lang_id = tables.extension_to_language.find(suffix);
  if (!lang_id) return std::nullopt;
  std::string language(languages::lang_name(*lang_id));
  // Done before the file is read, so that a path leading out of the base is refused unopened.
  if (base) confine_to_root(path, *base);

  // 2-4. Read, decode, refuse data blobs, re-classify C++ headers.
  std::string raw = core::read_regular_file(path);
  // Has to come before the parse, which takes `raw` away. The decoded text serves the checks by
  // character and line; byte offsets refer to the raw bytes, and the two can differ in length
  // where a bad sequence was replaced.
  const std::string text = tx::decode_utf8(raw);
  if (!text.empty() && has_overlong_line(text)) return std::nullopt;
  // Only a .h file can change language, and it must do so before the parse, since the grammar, the
  // builder and the later passes all follow `language`.
  if (language == "c" && suffix == ".h" && tables.cpp_only_re.search(text)) language = "cpp";

  // 5-6. One parse of the raw bytes serves the pack's extraction and every pass.
  const core::ts::TreePtr parsed = langpack::parse(language, std::move(raw));
  const langpack::Extraction pack = langpack::process_tree(*parsed, {language, true, true});
  const TSNode root = parsed->root();
  const std::string_view src = parsed->source();

  // Builder.
  Json tree;
  if (language == "cpp") {
    tree = st::build_cpp_structure(root, src, language);
  } else {
    const st::PackItems items = st::pack_items_of(pack);
    tree = st::build_structure_tree(items, items.top, root, src, language);
  }

  // Start bytes of the builder's items.
  std::unordered_set<std::int64_t> taken;
  // Filled before the visitors below are constructed, as each of them is handed the set at that
  // point.
  for (const Json* item : st::flatten_for_call_attribution(std::as_const(tree)))
    taken.insert(st::need_int(*item, "start_byte"));

  // Synthesis and repair passes, in this order.
  // The type and function-expression synthesis and the import finders ride
  // on the walk of the file's facts.
  dc::TypeSynthVisitor types(src, language, taken);
  st::FunctionExprVisitor exprs(root, src, language, taken);
  dc::ImportVisitor found_imports(root, src, language);
  WalkedFacts walked = walk_facts(root, src, language, {types, exprs, found_imports});
  // The visitors gather their items during walk_facts(), so take() may be called only after it.
  append_all(tree, types.take());
  append_all(tree, exprs.take());
  st::attach_constructors(root, src, language, tree, taken);
  st::attach_receiver_methods(root, src, language, tree);
  std::vector<std::string> orphan_impls;
  if (language == "rust") {
    // These names predate the tagging and are replaced through the uid map further down.
    orphan_impls = st::merge_rust_impls(tree);
    st::attach_rust_trait_sigs(root, src, tree);
  }
  if (language == "ruby") st::attach_ruby_accessors(root, src, tree);
  st::renest_contained_items(tree);
  st::check_definition_nesting(tree);

  // 10-12. Sort the top level, tag, bring the orphan impl names up to date.
  stable_sort_by_start(tree);
  // Leads from a name before tagging to the one after it; a name the map lacks is kept as it is.
  // Items appended by the synthesis have already been sorted into source order by now.
  const st::UidMap uid_map = st::tag_qualified_names(tree, language);
  for (std::string& name : orphan_impls)
    if (const std::string* tagged = uid_map.find(name)) name = *tagged;

  // 13-15. Per-scope facts over the tagged tree.
  const std::vector<Json*> flat_for_calls = st::flatten_for_call_attribution(tree);
  const std::vector<std::int64_t> indents = line_indents(text);
  ScopeFactsResult facts = per_scope_facts(std::move(walked), root, src, language, tree, flat_for_calls, indents, text);

  // 16-17. Imports: the pack's, then the finders'; Go keeps a group's specs.
  Json imports = Json::array();
  for (const auto& imp : pack.imports) {
    Json rec = Json::object();
    rec["source"] = imp.source;
    rec["is_wildcard"] = imp.is_wildcard;
    imports.push_back(std::move(rec));
  }
  append_all(imports, found_imports.take());
  // A record whose source is a whole block is dropped in favour of the single specs: of the
  // sources `import ("fmt")` and `"fmt"` only the second stays. If every record is a block, the
  // list is left alone.
  if (language == "go" && imports.size() > 1) {
    Json specs = Json::array();
    for (const Json& rec : imports) {
      const Json* s = st::get(rec, "source");
      // Copied, not moved, because `imports` must stay whole in case no spec is found.
      if (!(s && s->is_string() && tx::starts_with(tx::lstrip(s->get_ref<const std::string&>()), "import (")))
        specs.push_back(rec);
    }
    if (!specs.empty()) imports = std::move(specs);
  }

  // 18-19. The record.
  Json record = st::new_item(16);
  record["path"] = tx::fsdecode(base ? relative_path(path, *base) : path);
  record["language"] = language;
  // The number of LFs plus one: "a\nb\n" counts as 3 and an empty text as 1.
  record["line_count"] = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  record["imports"] = std::move(imports);
  // `tree` is not moved away here, since the receiver scopes and the static functions below are
  // still read from it.
  record["structure"] = st::strip_internal_fields(tree);
  record["calls"] = std::move(facts.calls);
  record["mentions"] = std::move(facts.mentions);
  record["_scope_defs"] = std::move(facts.scope_defs);
  record["_scope_flow"] = std::move(facts.scope_flow);
  record["_recv_scopes"] = st::collect_recv_scopes(tree);
  // A set, so that the names come out sorted and without duplicates, whatever the order of the
  // tree.
  std::set<std::string> statics;
  for (const Json* item : st::flatten_for_call_attribution(std::as_const(tree)))
    if (const Json* s = st::get(*item, "_static"); s && core::truthy(*s)) statics.insert(st::need_str(*item, "qualified_name"));
  Json static_fns = Json::array();
  for (const auto& q : statics) static_fns.push_back(q);
  record["_static_fns"] = std::move(static_fns);
  // `_impl_types`, like `docstring` below, is present only when there is something to put in it,
  // so a reader of the record must allow for its absence.
  if (!orphan_impls.empty()) {
    Json impl_types = Json::array();
    for (auto& q : orphan_impls) impl_types.push_back(std::move(q));
    record["_impl_types"] = std::move(impl_types);
  }
  if (auto doc = st::extract_module_doc(root, src, language); doc && !doc->empty()) record["docstring"] = std::move(*doc);
  return record;
}

// Rethrows the error to sort it by type. The first matching handler wins, so the specific types
// must stay above std::exception. `error` must hold an exception, and one not derived from
// std::exception passes through to the caller.
std::string error_detail(std::exception_ptr error) {
  std::string name, message;
  try {
    std::rethrow_exception(error);
  } catch (const core::OSError& e) {
    name = os_error_name(e.err);
    // On Linux, ENOENT for a.py reads in full: FileNotFoundError: [Errno 2] No such file or
    // directory: 'a.py'.
    message = "[Errno " + std::to_string(e.err) + "] " + std::strerror(e.err);
    if (!e.filename.empty()) message += ": " + py_repr(tx::decode_utf8(e.filename));
  } catch (const core::KeyError& e) {
    name = "KeyError";
    // Quoted because the host prints a KeyError as the repr of its key.
    message = py_repr(e.what());
  } catch (const core::ValueError& e) {
    name = "ValueError", message = e.what();
  } catch (const core::TypeError& e) {
    name = "TypeError", message = e.what();
  } catch (const core::IndexError& e) {
    name = "IndexError", message = e.what();
  } catch (const core::RecursionError& e) {
    name = "RecursionError", message = e.what();
  } catch (const core::AssertionError& e) {
    name = "AssertionError", message = e.what();
  } catch (const core::OverflowError& e) {
    name = "OverflowError", message = e.what();
  } catch (const core::NotImplementedError& e) {
    name = "NotImplementedError", message = e.what();
  } catch (const std::bad_alloc&) {
    name = "MemoryError", message = "out of memory";
  } catch (const std::out_of_range& e) {
    name = "IndexError", message = e.what();
  } catch (const std::overflow_error& e) {
    name = "OverflowError", message = e.what();
  } catch (const std::domain_error& e) {
    name = "ValueError", message = e.what();
  } catch (const std::invalid_argument& e) {
    name = "ValueError", message = e.what();
  } catch (const std::length_error& e) {
    name = "ValueError", message = e.what();
  } catch (const std::range_error& e) {
    name = "ValueError", message = e.what();
  } catch (const std::exception& e) {
    name = "RuntimeError", message = e.what();
  }
  // The limit covers the type name and the message together, so a long path at the end is what
  // gets cut.
  return tx::cap_cut(tx::decode_utf8(name + ": " + message), 160);
}

namespace {

// A FIFO, socket or device: reading one could block or never end.
bool is_special_file(const std::string& path) {
  struct stat st {};
  // stat() follows links, so a link to a FIFO counts as special. A directory or a path that cannot
  // be read does not, and goes on to analyze_file().
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

ClassifyOutcome classify_and_analyze(const std::string& path, const std::optional<std::string>& base) {
  // This test and the next are made without opening the file, and both leave the detail null.
  if (!language_of_path(path)) return {"no_grammar", nullptr};
  if (is_special_file(path)) return {"special_file", nullptr};
  ClassifyOutcome out;
  // The lambda writes to `out` by reference, and `out` is read only after run_deep() has returned.
  deepcall::run_deep([&] {
    // Caught on the thread that ran the analysis, so the outcome is an
    // ordinary result for the caller.
    std::optional<Json> record;
    try {
      record = analyze_file(path, base);
    } catch (const std::exception&) {
      out = {"parse_error", error_detail(std::current_exception())};
      return;
    }
    // The suffix was found to have a language above, so a missing record can only mean an overlong
    // line.
    if (!record) out = {"data_blob", nullptr};
    else out = {"ok", std::move(*record)};
  });
  return out;
}

}  // namespace terrain2::filepass
