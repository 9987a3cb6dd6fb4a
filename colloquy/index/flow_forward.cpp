/*
 * Traces a value forward through recorded source text, from a name bound in a scope to the calls,
 * assignments, fields and returns that mention it. A query for a function starts from its call
 * sites: receiver_of finds the variable or field that catches the return, and walk_sinks follows
 * that text onward. SinkWalk recurses through parameters, aliases and callers' variables, handing
 * over each record as soon as it is found. The consumer answers with a bool, and a false passes
 * back up through every step to end the walk. Names are matched as whole words in text, so a
 * record shows a mention, not a proven flow.
 */
#include "colloquy/index/flow_forward.h"

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "colloquy/index/binding_queries.h"
#include "colloquy/index/callers.h"
#include "colloquy/index/checks.h"
#include "colloquy/index/flow_back.h"
#include "colloquy/index/paths.h"
#include "colloquy/index/resolve.h"
#include "colloquy/index/scopes.h"
#include "colloquy/settings/arguments.h"
#include "core/depth.h"
#include "core/regex.h"
#include "core/text.h"

namespace colloquy::index {

namespace {

constexpr const char* kNoCallersNote =
    "no proven callers -- the return goes nowhere the static graph sees (an entry point, or only dynamic/untraced "
    "callers)";
constexpr const char* kInlineNote = "return is only used inline at every caller (never caught in a variable)";
// Together with kReturnSites this limits one return step to 4 * 2 = 8 further walks. Callers and
// sites past the caps are dropped without a record.
constexpr std::size_t kReturnCallers = 4;  // callers followed up through a return
constexpr std::size_t kReturnSites = 2;    // sites of each

// The names bound in a scope and their DefEntry lists; nullptr when none.
std::optional<Json> defs_of(const CodeIndex& ix, const std::string& scope) {
  // A missing scope and a value that is not an object look the same to the caller. The values
  // under the names are not checked here, which is why each loop over them tests is_array first.
  const std::optional<PackedView> names = ix.map.defs.find(scope);
  if (!names || !names->is_object()) return std::nullopt;
  return names->json();
}

// A missing key yields one shared empty list, so callers can loop over the result without a null
// test.
const IdList& ids_of(const IdTable& table, const std::string& key) {
  static const IdList kNone;
  const IdList* ids = table.find(key);
  return ids == nullptr ? kNone : *ids;
}

// An integer field, `absent` when missing or not an integer.
std::int64_t int_field(const Json& rec, const char* key, std::int64_t absent) {
  // A record that is not an object also gives `absent`, as does a number stored as a float. Most
  // callers pass -1, which sorts before any real line and so fails their line tests.
  const Json* v = rec.is_object() ? optional(rec, key) : nullptr;
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : absent;
}

// A text field, empty when missing or not a text.
std::string_view text_field(const Json& rec, const char* key) {
  // The view points into `rec`, so the record must outlive it.
  const Json* v = rec.is_object() ? optional(rec, key) : nullptr;
  return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

// A line value as a step text shows it: the number, "?" when there is none.
std::string line_text(const Json* line) {
  // Text comes back without JSON quotes, and other values are dumped, so 12 gives "12". Callee
  // names and labels pass through here as well as lines.
  if (line == nullptr || line->is_null()) return "?";
  if (line->is_string()) return line->get<std::string>();
  return line->dump();
}

// Matches only a pair with no parenthesis inside it. strip_calls makes one pass with it, so
// "f(g(x), y)" becomes "f(g(), y)": x disappears while y can still be found.
const core::Regex& call_groups() {
  static const core::Regex re(R"(\([^()]*\))");
  return re;
}

// The word boundary keeps a statement that begins with a name such as "returned" from passing as a
// return.
const core::Regex& return_start() {
  static const core::Regex re(R"(\s*return\b)");
  return re;
}

// The text with each innermost parenthesised group emptied.
std::string strip_calls(std::string_view s) { return call_groups().sub(s, "()"); }

// A callee's declared parameters as the landing test binds them: the text
// before "=", trimmed, leading "*" removed.
std::vector<std::string> landing_params(const CodeIndex& ix, const std::string& callee) {
  std::vector<std::string> out;
  // Kept in a local because `node` and `params` point into it for the rest of the function.
  const std::optional<Json> node_value = ix.node_value(callee);
  const Json* node = node_value ? &*node_value : nullptr;
  const Json* params = node != nullptr && node->is_object() ? optional(*node, "parameters") : nullptr;
  if (params == nullptr || !params->is_array()) return out;
  for (const Json& p : *params) {
    if (!p.is_string()) continue;
    std::string_view s = p.get_ref<const std::string&>();
    // Cutting at "=" comes before trimming, so the space in front of a default goes too: "**opts =
    // {}" becomes "**opts " and then "opts".
    s = core::text::strip(s.substr(0, s.find('=')));
    while (!s.empty() && s.front() == '*') s.remove_prefix(1);
    out.emplace_back(s);
  }
  return out;
}

// One walk: the name patterns compiled once per name, and the consumer.
class SinkWalk {
 public:
  // Only references are kept, so the index, the sources and the consumer must outlive the walk.
  SinkWalk(const CodeIndex& ix, FlowSources& sources, const std::function<bool(Json)>& take)
      : ix_(ix), sources_(sources), take_(take) {}

  // The (scope, name) pairs of a path: the caller's set, then one pair per
  // step taken, each step's link living on the stack of its walk.
  struct Path {
    // The first Path has only a base. Each later link copies that base pointer, so `holds` can
    // reach the caller's set from whichever link it is called on.
    const SeenPairs* base;
    const Path* up;
    const Pair* key;
    bool holds(const Pair& k) const {
      // Only pairs on the way down to this step are tested. A name reached on two separate
      // branches is therefore walked twice, and only a real loop is cut.
      for (const Path* p = this; p != nullptr; p = p->up)
        if (p->key != nullptr && *p->key == k) return true;
      return base != nullptr && base->count(k) != 0;
    }
  };

  // False once the consumer has asked to stop.
  bool walk(const std::string& name, const std::string& scope, std::int64_t line, std::int64_t depth,
            const Path& seen, const std::vector<std::string>& via);

 private:
  // Returns the consumer's answer unchanged, so a false here means that the caller must return
  // false at once.
  bool emit(const char* kind, std::string detail, const std::vector<std::string>& via) {
    Json rec = Json::object();
    rec["kind"] = kind;
    rec["detail"] = std::move(detail);
    rec["via"] = via;
    return take_(std::move(rec));
  }
  // Callers hold the returned reference across recursive walks that add more names. It stays valid
  // because entries are never erased and each pattern has its own heap object. The boundaries let
  // "id" match in "f(id)" but not in "width".
  const core::Regex& word(const std::string& name) {
    auto it = words_.find(name);
    if (it == words_.end())
      it = words_.emplace(name, std::make_unique<core::Regex>("\\b" + core::escape_literal(name) + "\\b")).first;
    return *it->second;
  }
  std::string language_of(const std::string& scope) const {
    const std::string* lang = ix_.file_language.find(file_of_id(scope));
    return lang == nullptr ? std::string() : *lang;
  }

  // This and the four steps below share one contract. The result is false only when the consumer
  // has stopped the walk, while `found` is set to true on a use and never reset, so `walk` can
  // tell a dead end from a name that went somewhere.
  bool calls_in(const std::string& name, const std::string& scope, std::int64_t line, std::int64_t depth,
                const Path& ext, const std::vector<std::string>& via, bool& found);
  bool externals_in(const std::string& name, const std::string& scope, std::int64_t line,
                    const std::vector<std::string>& via, bool& found);
  bool aliases_in(const std::string& name, const std::string& scope, std::int64_t line, std::int64_t depth,
                  const Path& ext, const std::vector<std::string>& via, bool& found);
  bool fields_in(const std::string& name, const std::string& scope, std::int64_t line,
                 const std::vector<std::string>& via, bool& found);
  bool returns_in(const std::string& name, const std::string& scope, std::int64_t line, std::int64_t depth,
                  const Path& ext, const std::vector<std::string>& via, bool& found);

  const CodeIndex& ix_;
  FlowSources& sources_;
  const std::function<bool(Json)>& take_;
  std::unordered_map<std::string, std::unique_ptr<core::Regex>> words_;
};

// Copies the chain, so sibling branches that extend the same `via` do not see each other's steps.
std::vector<std::string> extended(const std::vector<std::string>& via, std::string step) {
  std::vector<std::string> out(via);
  out.push_back(std::move(step));
  return out;
}

bool SinkWalk::calls_in(const std::string& name, const std::string& scope, std::int64_t line, std::int64_t depth,
                        const Path& ext, const std::vector<std::string>& via, bool& found) {
  const core::Regex& w = word(name);
  const std::string_view scope_short = short_id(scope);
  const std::string language = language_of(scope);
  for (const std::string& callee : ids_of(ix_.callees_of, scope)) {
    const Json& sites = call_sites(ix_, scope, callee);
    if (sites.empty()) continue;
    const std::vector<std::string> params = landing_params(ix_, callee);
    for (const Json& site : sites) {
      const std::int64_t at = int_field(site, "line", -1);
      const std::string_view args = text_field(site, "args");
      // A call on the starting line itself counts, since only earlier lines are skipped. A site
      // without a line reads as -1 and is dropped for any start at 0 or later.
      if (at < line || !w.search(args)) continue;
      std::optional<std::string> landed;
      settings::ArgBinder binder(args, params, language);
      // The first bound argument that mentions the name decides the landing parameter, and later
      // arguments of the same call are not followed. If `landed` stays empty, the use is reported
      // as into_call and goes no deeper.
      while (auto pair = binder.next())
        if (w.search(pair->second)) {
          landed = std::move(pair->first);
          break;
        }
      const std::vector<std::string> path = extended(
          via, name + " -> " + std::string(short_id(callee)) + "(...) @ " + std::string(scope_short) + ":" +
                   std::to_string(at));
      found = true;
      if (!landed) {
        if (!emit("into_call", "an argument to " + callee, path)) return false;
        continue;
      }
      if (!emit("into_param", "param " + *landed + " of " + callee, path)) return false;
      if (!walk(*landed, callee, 0, depth - 1, ext, path)) return false;
    }
  }
  return true;
}

bool SinkWalk::externals_in(const std::string& name, const std::string& scope, std::int64_t line,
                            const std::vector<std::string>& via, bool& found) {
  const std::optional<PackedView> calls = ix_.map.external_calls.find(scope);
  if (!calls || !calls->is_array()) return true;
  // The views that text_field returns point into this local, so it must live through the whole
  // loop.
  const Json it = calls->json();
  const core::Regex& w = word(name);
  for (const Json& entry : it) {
    const std::int64_t at = int_field(entry, "line", -1);
    if (at < line || !w.search(text_field(entry, "args"))) continue;
    const std::string callee = line_text(&required(entry, "name"));
    found = true;
    // An external call is an end point: it is reported, but no walk continues from it.
    if (!emit("into_external", "an argument to " + callee + "(...)",
              extended(via, name + " -> " + callee + "(...) @ line " + std::to_string(at))))
      return false;
  }
  return true;
}

bool SinkWalk::aliases_in(const std::string& name, const std::string& scope, std::int64_t line,
                          std::int64_t depth, const Path& ext, const std::vector<std::string>& via, bool& found) {
  const std::optional<Json> defs = defs_of(ix_, scope);
  if (!defs) return true;
  const core::Regex& w = word(name);
  for (auto it = defs->begin(); it != defs->end(); ++it) {
    if (!it->is_array()) continue;
    for (const Json& d : *it) {
      const std::int64_t at = int_field(d, "line", -1);
      if (at <= line) continue;
      const std::string_view rhs = text_field(d, "rhs");
      // A name inside a call's parentheses is an argument, not the value assigned. "y = f(x)" is
      // searched as "f()" and gives no alias of x, while "y = x + f(a)" still does.
      if (!w.search(strip_calls(rhs))) continue;
      const std::string bound = it.key() + " = " + std::string(rhs);
      const std::vector<std::string> path = extended(via, bound + " (line " + std::to_string(at) + ")");
      found = true;
      if (!emit("assigned", bound, path)) return false;
      if (!walk(it.key(), scope, at, depth - 1, ext, path)) return false;
    }
  }
  return true;
}

bool SinkWalk::fields_in(const std::string& name, const std::string& scope, std::int64_t line,
                         const std::vector<std::string>& via, bool& found) {
  const std::optional<std::string> container = enclosing_container(ix_, scope);
  if (!container) return true;
  const std::optional<Json> writes = defs_of(ix_, *container);
  if (!writes) return true;
  const std::string_view method = short_id(scope);
  const std::string owner(short_id(*container));
  const core::Regex& w = word(name);
  for (auto it = writes->begin(); it != writes->end(); ++it) {
    if (!it->is_array()) continue;
    for (const Json& write : *it) {
      const Json* writer = write.is_object() ? optional(write, "scope") : nullptr;
      // The container's entry gathers writes from different methods. Only those whose recorded
      // scope is this method's short id can use its local name, since another method may have an
      // unrelated local spelled the same.
      if (writer == nullptr || !is_text(writer, method)) continue;
      if (int_field(write, "line", -1) < line) continue;
      const std::string_view rhs = text_field(write, "rhs");
      if (!w.search(strip_calls(rhs))) continue;
      const std::string field = owner + "." + it.key();
      found = true;
      // The flow stops at the field: reads of it in other methods are not walked from here.
      if (!emit("into_field", field, extended(via, field + " = " + std::string(rhs)))) return false;
    }
  }
  return true;
}

bool SinkWalk::returns_in(const std::string& name, const std::string& scope, std::int64_t line,
                          std::int64_t depth, const Path& ext, const std::vector<std::string>& via, bool& found) {
  const Json* flow = sources_.scope_flow(scope);
  if (flow == nullptr || !flow->is_array()) return true;
  const core::Regex& w = word(name);
  const std::string scope_short(short_id(scope));
  for (const Json& fl : *flow) {
    if (int_field(fl, "line", -1) < line) continue;
    const std::string_view text = text_field(fl, "text");
    // The return text is searched whole, without strip_calls, so "return wrap(x)" counts as a
    // return of x.
    if (!return_start().match(text) || !w.search(text)) continue;
    found = true;
    if (!emit("returned", "returned by " + scope_short, extended(via, std::string(core::text::strip(text)))))
      return false;
    const IdList& callers = ids_of(ix_.callers_of, scope);
    for (std::size_t c = 0; c < callers.size() && c < kReturnCallers; ++c) {
      const Json& sites = call_sites(ix_, callers[c], scope);
      for (std::size_t s = 0; s < sites.size() && s < kReturnSites; ++s) {
        const Json* at = sites[s].is_object() ? optional(sites[s], "line") : nullptr;
        const Json null_line;
        const std::optional<std::string> var = receiver_at(ix_, callers[c], scope, at ? *at : null_line);
        // With no variable or field to catch the return at this site, there is no name to follow
        // into the caller.
        if (!var) continue;
        const std::string step = "return of " + scope_short + " -> " + *var + " @ " +
                                 std::string(short_id(callers[c])) + ":" + line_text(at);
        // The walk goes on in the caller from the call's own line, or from 0 when the site has
        // none. Uses before the call cannot see the returned value and are left out.
        if (!walk(*var, callers[c], int_field(sites[s], "line", 0), depth - 1, ext, extended(via, step)))
          return false;
      }
    }
    // One matching return is enough, because a second would lead to the same callers and sites
    // again.
    break;
  }
  return true;
}

bool SinkWalk::walk(const std::string& name, const std::string& scope, std::int64_t line, std::int64_t depth,
                    const Path& seen, const std::vector<std::string>& via) {
  // `ext` below holds the address of this local. That is sound because every walk given `ext` ends
  // before this frame does.
  const Pair key{scope, name};
  if (seen.holds(key)) return emit("cycle", name, via);
  // A budget of 6 expands names at depths 6 down to 1, and the next step down yields depth_cap.
  // Zero or a negative budget expands nothing.
  if (depth <= 0) return emit("depth_cap", name, via);
  const core::DepthGuard guard;  // a depth from the host can be any size
  const Path ext{seen.base, &seen, &key};
  bool found = false;
  if (!calls_in(name, scope, line, depth, ext, via, found)) return false;
  if (!externals_in(name, scope, line, via, found)) return false;
  if (!aliases_in(name, scope, line, depth, ext, via, found)) return false;
  if (!fields_in(name, scope, line, via, found)) return false;
  if (!returns_in(name, scope, line, depth, ext, via, found)) return false;
  // A leaf is reported only when none of the five steps saw a use.
  if (found) return true;
  Json leaf = Json::object();
  leaf["kind"] = "leaf";
  leaf["detail"] = name;
  leaf["note"] = LEAF_NOTE;
  leaf["via"] = via;
  return take_(std::move(leaf));
}

// The `in` of a consumer: the caller's label, else its short id.
std::string display_name(const CodeIndex& ix, const std::string& caller) {
  const std::optional<Json> node_value = ix.node_value(caller);
  const Json* node = node_value ? &*node_value : nullptr;
  const Json* label = node != nullptr && node->is_object() ? optional(*node, "label") : nullptr;
  if (label != nullptr && label->is_string()) return label->get<std::string>();
  return std::string(short_id(caller));
}

// Gives an empty text when the caller has no node or the node has no text path.
std::string path_of(const CodeIndex& ix, const std::string& caller) {
  const std::optional<Json> node_value = ix.node_value(caller);
  const Json* node = node_value ? &*node_value : nullptr;
  return node != nullptr && node->is_object() ? std::string(text_field(*node, "path")) : std::string();
}

}  // namespace

// The pointer refers into the table itself, so it holds only while the table is alive and
// unchanged.
const Json* TableFlowSources::scope_flow(const std::string& scope) {
  if (!flow_.is_object()) return nullptr;
  auto it = flow_.find(scope);
  return it == flow_.end() ? nullptr : &*it;
}

namespace {

// Any byte with its high bit set counts as part of a word. A UTF-8 letter such as "é" next to a
// match therefore joins the word instead of ending it.
bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) & 0x80) != 0;
}

// Whether `rhs` calls `name`: the word, alone or after a ".", followed by "(".
bool calls_word(std::string_view rhs, std::string_view name) {
  if (name.empty()) return false;
  // A rejected hit does not end the search. For "get" in "get_all(get (k))", the first hit fails
  // on the "_" after it, and the second passes because blanks before the "(" are skipped.
  for (std::size_t at = rhs.find(name); at != std::string_view::npos; at = rhs.find(name, at + 1)) {
    if (at > 0 && identifier_char(rhs[at - 1])) continue;
    std::size_t after = at + name.size();
    if (after < rhs.size() && identifier_char(rhs[after])) continue;
    while (after < rhs.size() && (rhs[after] == ' ' || rhs[after] == '\t')) ++after;
    if (after < rhs.size() && rhs[after] == '(') return true;
  }
  return false;
}

// Whether a DefEntry binds the callee's return at `line`: on that line, its
// right-hand side naming the callee (its qualified name, or a call of its
// own name, as a method is called through its receiver).
bool catches(const Json& d, const Json& line, const std::string& qualified, std::string_view own) {
  if (!d.is_object()) return false;
  const Json* at = optional(d, "line");
  // A call site with no line can only pair with an entry that has none either.
  if (!(at != nullptr ? *at == line : line.is_null())) return false;
  const std::string_view rhs = text_field(d, "rhs");
  // The qualified name counts wherever it appears as a substring. The shorter own name is weaker
  // evidence, so it must stand as a whole word in front of a "(".
  return rhs.find(qualified) != std::string_view::npos || calls_word(rhs, own);
}

// How a method's code names a field of its own object.
std::string field_text(const CodeIndex& ix, const std::string& method, const std::string& field) {
  const std::string* lang = ix.file_language.find(file_of_id(method));
  const std::string language = lang == nullptr ? std::string() : *lang;
  if (language == "ruby") return "@" + field;
  // Python leaves the name of the receiver to the method, so the first declared parameter is used,
  // cut at its annotation or default: "self: Cart" with the field total gives "self.total". The
  // plain "self" is the fallback when no usable parameter is recorded.
  if (language == "python") {
    const std::optional<Json> node_value = ix.node_value(method);
    const Json* node = node_value ? &*node_value : nullptr;
    const Json* params = node != nullptr && node->is_object() ? optional(*node, "parameters") : nullptr;
    if (params != nullptr && params->is_array() && !params->empty() && params->front().is_string()) {
      const std::string& first = params->front().get_ref<const std::string&>();
      const std::string_view self = core::text::strip(std::string_view(first).substr(0, first.find_first_of(":=")));
      if (!self.empty()) return std::string(self) + "." + field;
    }
    return "self." + field;
  }
  return "this." + field;
}

}  // namespace

std::optional<Receiver> receiver_of(const CodeIndex& ix, const std::string& caller_id, const std::string& callee_id,
                                    const Json& line) {
  const std::string name = strip_tags(short_id(callee_id));
  const std::size_t dot = name.rfind('.');
  // A view into `name`, which must stay in scope. For "Store.load" it is "load", and for a name
  // without a dot it is the whole name.
  const std::string_view own = dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
  if (const std::optional<Json> defs = defs_of(ix, caller_id))
    for (auto it = defs->begin(); it != defs->end(); ++it) {
      if (!it->is_array()) continue;
      for (const Json& d : *it)
        if (catches(d, line, name, own)) return Receiver{it.key(), std::nullopt};
    }
  // A field of the caller's own object: written by the caller, kept with its container.
  const std::optional<std::string> container = enclosing_container(ix, caller_id);
  // When the caller is its own container, its bindings were already searched above.
  if (!container || *container == caller_id) return std::nullopt;
  const std::optional<Json> writes = defs_of(ix, *container);
  if (!writes) return std::nullopt;
  const std::string_view method = short_id(caller_id);
  for (auto it = writes->begin(); it != writes->end(); ++it) {
    if (!it->is_array()) continue;
    for (const Json& write : *it) {
      const Json* writer = write.is_object() ? optional(write, "scope") : nullptr;
      if (writer == nullptr || !is_text(writer, method) || !catches(write, line, name, own)) continue;
      // The two parts serve different readers. The first is the spelling in the method's code,
      // such as "self.total", which a walk can search for; the second names the field by its
      // container, as in "Cart.total", for the into_field record.
      return Receiver{field_text(ix, caller_id, it.key()), std::string(short_id(*container)) + "." + it.key()};
    }
  }
  return std::nullopt;
}

// Drops the field part. A return step that lands in a field is thus walked by its spelling in the
// code, with no into_field record of its own.
std::optional<std::string> receiver_at(const CodeIndex& ix, const std::string& caller_id,
                                       const std::string& callee_id, const Json& line) {
  std::optional<Receiver> found = receiver_of(ix, caller_id, callee_id, line);
  if (!found) return std::nullopt;
  return std::move(found->text);
}

void walk_sinks(const CodeIndex& ix, FlowSources& sources, const std::string& name, const std::string& scope_id,
                std::int64_t line, std::int64_t depth, const SeenPairs& seen, const std::vector<std::string>& via,
                const std::function<bool(Json)>& take) {
  SinkWalk walk(ix, sources, take);
  // The starting Path borrows `seen`, which works because the whole walk finishes inside this
  // call.
  walk.walk(name, scope_id, line, depth, SinkWalk::Path{&seen, nullptr, nullptr}, via);
}

SeenPairs seen_pairs(const std::vector<TextTuple>& members) {
  SeenPairs out;
  for (const TextTuple& t : members)
    if (t.size() == 2 && t[0] && t[1]) out.emplace(*t[0], *t[1]);
  return out;
}

Json sinks_of_name(const CodeIndex& ix, FlowSources& sources, const std::string& name, const std::string& scope_id,
                   std::int64_t line, std::int64_t depth, const SeenPairs& seen,
                   const std::vector<std::string>& via) {
  Json out = Json::array();
  // The consumer never stops the walk, so only the depth budget and the seen pairs bound it.
  // Records keep the order of discovery, and duplicates stay.
  walk_sinks(ix, sources, name, scope_id, line, depth, seen, via, [&](Json rec) {
    out.push_back(std::move(rec));
    return true;
  });
  return out;
}

Json forwardflow(const CodeIndex& ix, FlowSources& sources, const std::string& name_or_id) {
  // An exact binding is tried before symbol resolution, so it wins when the text could be read
  // either way.
  if (exact_binding(ix, name_or_id) != nullptr) return binding_uses(ix, sources, name_or_id);
  Json target = resolve_one(ix, name_or_id);
  if (target.is_null()) return no_symbol_matching(name_or_id);
  // A result that is not one single symbol goes back to the caller as it is.
  if (!is_single(target)) return target;
  const std::string tid = target.at("id").get<std::string>();
  const IdList& callers = ids_of(ix.callers_of, tid);
  Json out = Json::object();
  if (callers.empty()) {
    out["target"] = std::move(target);
    out["note"] = kNoCallersNote;
    return out;
  }
  // Read now because `target` is moved into the answer at the end.
  const std::string label = line_text(&target.at("label"));
  Json consumers = Json::array();
  Json sinks = Json::array();
  const auto take = [&](Json rec) {
    // Two records are equal only if their whole chains match too, so one sink reached by two
    // routes is kept twice. A repeat returns true, since it uses no room and the walk may go on.
    for (const Json& have : sinks)
      if (have == rec) return true;
    sinks.push_back(std::move(rec));
    // False comes with the record that fills the list, which has already been stored. As no walk
    // starts on a full list, the size never passes FORWARD_SINKS_MAX.
    return sinks.size() < FORWARD_SINKS_MAX;
  };
  bool all_inline = true;
  for (const std::string& caller : callers) {
    const std::string shown = display_name(ix, caller);
    const std::string path = path_of(ix, caller);
    for (const Json& site : call_sites(ix, caller, tid)) {
      const Json* at = site.is_object() ? optional(site, "line") : nullptr;
      const bool has_line = at != nullptr && !at->is_null();
      const Json null_line;
      const std::optional<Receiver> got = receiver_of(ix, caller, tid, at ? *at : null_line);
      const bool caught = got && !got->text.empty();
      Json consumer = Json::object();
      consumer["in"] = shown;
      consumer["at"] = has_line ? path + ":" + line_text(at) : path;
      if (caught) {
        consumer["into"] = got->text;
        all_inline = false;
      } else {
        consumer["inline"] = true;
      }
      consumers.push_back(std::move(consumer));
      // The consumer was added before this test, so a full sink list ends the walking but not the
      // listing of call sites.
      if (!caught || sinks.size() >= FORWARD_SINKS_MAX) continue;
      const std::vector<std::string> chain{got->text + " = " + label + "(...) @ " + shown + ":" + line_text(at)};
      if (got->field) {
        Json stored = Json::object();
        stored["kind"] = "into_field";
        stored["detail"] = *got->field;
        stored["via"] = chain;
        // The field record may itself fill the list, and then the walk for this site must not
        // begin.
        if (!take(std::move(stored))) continue;
      }
      // Each site starts with a fresh seen set and the full budget, so what one caller does with
      // the value never cuts short the walk for another.
      walk_sinks(ix, sources, got->text, caller, int_field(site, "line", 0), FLOW_DEPTH, SeenPairs{}, chain, take);
    }
  }
  out["target"] = std::move(target);
  out["consumers"] = std::move(consumers);
  if (!sinks.empty()) out["sinks"] = std::move(sinks);
  if (all_inline) out["note"] = kInlineNote;
  return out;
}

}  // namespace colloquy::index
