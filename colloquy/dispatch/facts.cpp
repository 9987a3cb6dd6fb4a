/*
 * Turns one recorded run into sentences about which calls went where. execution_facts() takes the
 * run and the refined map out of the artifact, builds a table of dispatch alternatives and a
 * search filter once, then walks the collapsed calls and after them the dynamic ones. Each call
 * passes the same steps: it must be a map, its required keys are read, the filter decides, and the
 * small text helpers assemble the sentence. Optional parts that are missing or null count as
 * empty, while missing required keys throw. Nothing is kept between calls except constants.
 */
#include "colloquy/dispatch/facts.h"

#include <map>
#include <utility>
#include <vector>

#include "colloquy/settings/provider.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/unicode.h"

namespace colloquy::dispatch {

using core::Json;

namespace {

// Starts with the parenthesis that closes the "(x" and count written before it, so this text and
// the sentence built in execution_facts() have to change together.
constexpr std::string_view kRuntimeOnly =
    ") -- runtime-only: dispatched through a value (callback/thread/reflection), no static edge exists";
constexpr std::string_view kRaisedNote =
    "the last run RAISED before finishing -- see run_raised for the traceback. Any facts above cover what ran "
    "before the crash.";
constexpr std::string_view kNothingMatched = "nothing matched";
constexpr std::string_view kCleanNote =
    "the run finished cleanly but resolved no ambiguous call sites and saw no runtime-only calls";
constexpr std::string_view kTruncated = "...[earlier frames truncated]...\n";

// The lookup helpers below return references, so their fallbacks must outlive the call. These
// constants serve as those fallbacks; a temporary made inside a helper would leave the caller with
// a dangling reference.
const Json kEmptyMap = Json::object();
const Json kEmptyList = Json::array();
const Json kNull = Json();
const Json kZero = Json(0);

// Gives the host's own type names, for error messages that read like the host's. Signed and
// unsigned integers both fall to the default and are called int.
std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::number_float: return "float";
    case Json::value_t::object: return "dict";
    default: return "int";
  }
}

// A map entry of a list; anything else is the host's TypeError.
const Json& map_entry(const Json& v) {
  // Being an object is not enough: a value that core::is_tuple or core::is_set recognises is
  // refused as well, although it may be stored as an object.
  if (!v.is_object() || core::is_tuple(v) || core::is_set(v))
    throw core::TypeError("'" + type_name(v) + "' object is not subscriptable");
  return v;
}

// Only absence throws. A key that is present with a null value is returned as it is, and
// plain_text() later prints it as None.
const Json& required(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) throw core::KeyError(key);
  return *it;
}

// record.get(key) or an empty map/list: missing and null count as empty.
const Json& optional_of(const Json& record, const char* key, const Json& empty) {
  // A record that is not a map is treated like one without the key, so a null artifact passes
  // through every lookup in execution_facts() and ends as empty lists instead of an error.
  if (!record.is_object()) return empty;
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return empty;
  return *it;
}

// A value that is not a list yields no entries and no error. The strict checks apply to the
// entries inside, through map_entry() and required().
const Json& list_of(const Json& record, const char* key) {
  const Json& v = optional_of(record, key, kEmptyList);
  if (const Json* items = core::sequence_items(v)) return *items;
  return v.is_array() ? v : kEmptyList;
}

// The display name: the callee's label, else its id after the last "::".
std::string display_name(const Json& callee, const Json& symbols) {
  if (callee.is_string() && symbols.is_object()) {
    auto it = symbols.find(callee.get_ref<const std::string&>());
    if (it != symbols.end() && it->is_object() && it->contains("label")) return plain_text((*it)["label"]);
  }
  // Without a label, "app/store.py::read#Function" is shown as "read#Function". An id that holds
  // no "::" is shown whole.
  const std::string id = plain_text(callee);
  const std::size_t at = id.rfind("::");
  return at == std::string::npos ? id : id.substr(at + 2);
}

class Filter {
 public:
  explicit Filter(const Json& about) {
    // Null and the empty list leave the filter inactive, and wanted() then accepts everything.
    // That differs from an active filter that matches nothing, which execution_facts() reports
    // with its own note.
    if (!core::truthy(about)) return;
    active_ = true;
    if (about.is_string()) {
      // The host walks a text by its characters.
      const std::string& s = about.get_ref<const std::string&>();
      // Each character becomes a search word of its own, so the text "ab" selects any call whose
      // texts contain an a or a b. next_cp() moves i past one code point, which keeps multi-byte
      // characters whole.
      for (std::size_t i = 0; i < s.size();) {
        const std::size_t from = i;
        core::text::next_cp(s, i);
        words_.push_back(core::text::lower_full(s.substr(from, i - from)));
      }
      return;
    }
    const Json* items = core::sequence_items(about);
    if (items == nullptr) throw core::TypeError("'" + type_name(about) + "' object is not iterable");
    for (const Json& word : *items) words_.push_back(core::text::lower_full(plain_text(word)));
  }

  bool active() const { return active_; }

  bool wanted(const std::vector<std::string>& texts) const {
    if (!active_) return true;
    // The texts are searched as one lower-case line joined by spaces, so a word that itself
    // contains a space can match across the end of one text and the start of the next. One
    // matching word is enough.
    std::string joined;
    for (const std::string& t : texts) {
      if (t.empty()) continue;
      if (!joined.empty()) joined += ' ';
      joined += core::text::lower_full(t);
    }
    for (const std::string& word : words_)
      if (joined.find(word) != std::string::npos) return true;
    return false;
  }

 private:
  bool active_ = false;
  std::vector<std::string> words_;
};

// Up to two example calls with distinct argument texts.
std::string examples_suffix(const Json& entry, const std::string& name) {
  std::vector<std::string> shown, seen_args;
  for (const Json& example : list_of(entry, "examples")) {
    // Empty or null examples are passed over before map_entry() can throw on them; any other
    // example that is not a map still raises.
    if (!core::truthy(example)) continue;
    map_entry(example);
    std::string args;
    for (const auto& [param, value] : optional_of(example, "args", kEmptyMap).items()) {
      if (!args.empty()) args += ", ";
      args += param + "=" + plain_text(value);
    }
    // Repeats are judged by the argument text alone. Two calls with equal arguments but different
    // results show only the first, which leaves the second place for a call with other arguments.
    bool repeated = false;
    for (const std::string& s : seen_args) repeated = repeated || s == args;
    if (repeated) continue;
    seen_args.push_back(args);
    std::string outcome;
    // An exception takes precedence over a return value. Arguments p=x, a result of 3 and a time
    // of 1.2 for load give "load(p=x) -> 3 [1.2ms]"; without either key the outcome is left out.
    if (example.contains("raised")) outcome = " -- RAISED " + plain_text(example["raised"]);
    else if (example.contains("ret")) outcome = " -> " + plain_text(example["ret"]);
    const std::string timing = example.contains("ms") ? " [" + plain_text(example["ms"]) + "ms]" : "";
    shown.push_back(name + "(" + args + ")" + outcome + timing);
    if (shown.size() == FACT_EXAMPLES_MAX) break;
  }
  if (shown.empty()) return "";
  std::string out = " -- e.g. ";
  for (std::size_t i = 0; i < shown.size(); ++i) out += (i ? "; also " : "") + shown[i];
  return out;
}

using Alternatives = std::map<std::pair<Json, Json>, Json>;

// Indexes the candidate edges by caller and callee name, so each resolved call needs one lookup
// instead of a scan. When two edges share both, the later one replaces the earlier.
Alternatives alternatives_of(const Json& enriched) {
  Alternatives table;
  for (const Json& edge : list_of(enriched, "candidate_edges")) {
    map_entry(edge);
    const Json& caller = required(edge, "caller");
    const Json& name = required(edge, "callee_name");
    table[{caller, name}] = required(edge, "candidates");
  }
  return table;
}

// The lookup uses the display name, so the alternatives appear only when that name equals the
// edge's callee_name exactly. No match, or an empty candidate list, adds nothing to the sentence.
std::string alternatives_suffix(const Alternatives& table, const Json& caller, const std::string& name) {
  auto it = table.find({caller, Json(name)});
  if (it == table.end() || !core::truthy(it->second)) return "";
  std::string out = " (was one of: ";
  const Json* items = core::sequence_items(it->second);
  bool first = true;
  for (const Json& id : items ? *items : kEmptyList) {
    if (!first) out += " | ";
    first = false;
    out += plain_text(id);
  }
  return out + ")";
}

std::string run_raised(const Json& error) {
  const std::string full = plain_text(error);
  const std::string_view text = core::text::strip(full);
  // Length is counted in code points after trimming, and the cut keeps the end, where a Python
  // traceback names the exception. With the limit of 4000, a text of 4500 loses its first 500; the
  // marker line is added on top of the limit.
  const std::size_t n = core::text::cp_len(text);
  if (n <= RUN_RAISED_MAX_CHARS) return std::string(text);
  return std::string(kTruncated) + std::string(core::text::cp_slice(text, n - RUN_RAISED_MAX_CHARS));
}

}  // namespace

std::string plain_text(const Json& v) {
  // Big integers are recognised first and printed by core's own routine; all other values take the
  // host's string form.
  if (core::is_big_int(v)) return core::big_int_text(v);
  return colloquy::settings::host_str(v);
}

Json execution_facts(const Json& artifact, const Json& about) {
  const Json& execution = optional_of(artifact, "execution", kEmptyMap);
  const Json& enriched = optional_of(artifact, "enriched", kEmptyMap);
  const Json& symbols = optional_of(enriched, "symbols", kEmptyMap);
  const Alternatives table = alternatives_of(enriched);
  const Filter filter(about);

  Json resolved = Json::array();
  for (const Json& raw : list_of(execution, "collapsed")) {
    const Json& entry = map_entry(raw);
    // All three keys are read before the filter is asked, so an entry without one of them raises
    // even when the search words would have left it out.
    const Json& caller = required(entry, "caller");
    const Json& callee = required(entry, "callee");
    const Json& count = required(entry, "count");
    const std::string name = display_name(callee, symbols);
    if (!filter.wanted({plain_text(caller), plain_text(callee), name})) continue;
    resolved.push_back("in " + plain_text(caller) + ", " + name + "() resolved to " + plain_text(callee) + " (x" +
                       plain_text(count) + ")" + alternatives_suffix(table, caller, name) +
                       examples_suffix(entry, name));
  }

  Json runtime_only = Json::array();
  for (const Json& raw : list_of(execution, "dynamic")) {
    const Json& entry = map_entry(raw);
    const Json& caller = required(entry, "caller");
    const Json& callee = required(entry, "callee");
    const Json& count = required(entry, "count");
    if (!filter.wanted({plain_text(caller), plain_text(callee)})) continue;
    const std::string name = display_name(callee, symbols);
    runtime_only.push_back(plain_text(caller) + " called " + plain_text(callee) + " (x" + plain_text(count) +
                           std::string(kRuntimeOnly) + examples_suffix(entry, name));
  }

  Json out = Json::object();
  // Has to be taken before the next statement, which moves both lists away and leaves nothing
  // meaningful to test.
  const bool none = resolved.empty() && runtime_only.empty();
  out["with_current_code"] = {{"resolved", std::move(resolved)}, {"runtime_only", std::move(runtime_only)}};
  const Json& error = optional_of(execution, "program_error", kNull);
  // A crash decides the note even when no call was listed. Without a crash a note appears only if
  // both lists are empty, and the filter's state tells a search without hits from a run that had
  // nothing to report.
  if (core::truthy(error)) {
    out["run_raised"] = run_raised(error);
    out["note"] = kRaisedNote;
  } else if (none) {
    out["note"] = filter.active() ? kNothingMatched : kCleanNote;
  }
  // A missing count falls back to zero, which is not truthy, so the tracer note appears only when
  // errors were recorded.
  const Json& hooks = optional_of(execution, "hook_errors", kZero);
  if (core::truthy(hooks))
    out["tracer_note"] = "the tracer's own instrumentation hit " + plain_text(hooks) +
                         " internal error(s) while recording this run -- some calls may be missing from the facts "
                         "above. Not a crash of the traced program itself.";
  return out;
}

}  // namespace colloquy::dispatch
