// Backward data flow over the index tables. The three steps recurse into one
// another and write into one collector; `backflow`'s collector keeps only the
// first distinct records of a parameter and tells the walk when it may stop.
#include "colloquy/index/flow_back.h"

#include "colloquy/index/binding_queries.h"

#include <algorithm>
#include <array>
#include <utility>

#include "colloquy/index/resolve.h"
#include "colloquy/settings/arguments.h"
#include "core/depth.h"
#include "core/quote.h"
#include "core/regex.h"
#include "core/text.h"

namespace colloquy::index {

namespace txt = core::text;

// --- shapes and reaching definitions -------------------------------------------

namespace {

const core::Regex& name_re() {
  static const core::Regex re(NAME_RE);
  return re;
}

// The pattern ends at the opening parenthesis, so the arguments and whatever follows them play no
// part in the decision.
const core::Regex& call_re() {
  static const core::Regex re(R"(^[A-Za-z_][\w.]*\()");
  return re;
}

const core::Regex& identifier_re() {
  static const core::Regex re(R"([A-Za-z_]\w*)");
  return re;
}

bool is_literal_word(std::string_view e) {
  static constexpr std::array<std::string_view, 7> kWords{"True", "False", "None", "true",
                                                          "false", "null", "nil"};
  return std::find(kWords.begin(), kWords.end(), e) != kWords.end();
}

// Judged by the first character alone: "-1", "[a, b]" and "(a + b)" all count as literals, and a
// walk that meets one ends there.
bool opens_literal(char c) {
  return c == '"' || c == '\'' || (c >= '0' && c <= '9') || c == '[' || c == '{' || c == '(' || c == '-';
}

// Without c in the text, find gives npos and substr returns the whole text, so a caller that needs
// c to be present must test for it separately.
std::string_view before(std::string_view s, char c) { return s.substr(0, s.find(c)); }

}  // namespace

bool is_bare_name(std::string_view text) { return name_re().match(text); }

// The first test that fits decides, so the order is part of the result. "rows[i]" gives
// "subscript", "self.total" gives "attribute", and a text that fits no form, such as "a + b",
// gives "expr", the only kind whose identifiers are walked one by one.
std::string classify_expr(std::string_view expr) {
  const std::string_view e = txt::strip(expr);
  if (e.empty()) return "expr";
  // Must come before the bare-name test, because "None" or "true" also has the form of an
  // identifier and would otherwise be looked up as a variable.
  if (is_literal_word(e)) return "literal";
  if (is_bare_name(e)) return "name";
  if (opens_literal(e.front())) return "literal";
  if (call_re().match(e)) return "call";
  if (e.find('[') != std::string_view::npos && is_bare_name(before(e, '['))) return "subscript";
  // A text without a dot passes the first test with its whole length, hence the separate search
  // for the dot. A parenthesis anywhere rules the form out, so "a.b + f(c)" falls through to
  // "expr".
  if (is_bare_name(before(e, '.')) && e.find('.') != std::string_view::npos && e.find('(') == std::string_view::npos)
    return "attribute";
  if (e.front() == '@' && is_bare_name(e.substr(1))) return "attribute";
  return "expr";
}

// Words that compound does not look up as variables. The list must stay sorted by byte value,
// capitals before lower case, because compound searches it with binary_search; a word added out of
// order could make it or its neighbours impossible to find.
const std::vector<std::string>& py_noise() {
  static const std::vector<std::string> words{
      "False", "None", "True", "abs", "and", "await", "bool", "cls", "dict", "elif", "else", "enumerate",
      "f", "filter", "float", "for", "format", "getattr", "hasattr", "if", "in", "int", "is", "isinstance",
      "lambda", "len", "list", "map", "max", "min", "not", "open", "or", "print", "range", "repr",
      "return", "self", "set", "setattr", "sorted", "str", "sum", "tuple", "type", "yield", "zip"};
  return words;
}

std::optional<std::size_t> nearest_def(const std::vector<long long>& lines, long long line) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] < line) best = i;
  if (best) return best;
  if (lines.empty()) return std::nullopt;
  return lines.size() - 1;
}

// Climbs the "group" links from a function until it meets a node that is not a function, and
// returns that node's id. A scope that is itself no function is returned unchanged. The result is
// nullopt when an id is not a node or a function has no textual group.
std::optional<std::string> enclosing_container(const CodeIndex& ix, const Scope& scope_id) {
  std::optional<std::string_view> cur;
  if (scope_id) cur = *scope_id;
  // The limit of 50 steps ends the climb if the group links form a loop.
  for (int steps = 0; cur && steps < 50; ++steps) {
    const auto node = ix.node(*cur);
    if (!node || !node->is_object()) return std::nullopt;
    const auto category = node->member("UI_category");
    if (!category || !category->is_text("function")) return std::string(*cur);
    const auto group = node->member("group");
    cur = group && group->is_string() ? std::optional<std::string_view>(group->text()) : std::nullopt;
  }
  return std::nullopt;
}

// --- the walk -------------------------------------------------------------------

namespace {

constexpr std::string_view kNotProvable = "origin not statically provable past this";

// The text after the last "::" (the whole text without one).
std::string_view short_name(std::string_view id) {
  const std::size_t at = id.rfind("::");
  return at == std::string_view::npos ? id : id.substr(at + 2);
}

// The text before the first "::" (the whole text without one).
std::string_view file_of(std::string_view id) { return id.substr(0, id.find("::")); }

// Accepts a null record, so lookups can be chained without checks between them: a missing record,
// a value that is not an object and an absent key all give nullptr.
const Json* member(const Json* record, const char* key) {
  if (record == nullptr || !record->is_object()) return nullptr;
  auto it = record->find(key);
  return it == record->end() ? nullptr : &*it;
}

// Absent and null values become the empty text, a string is taken without quotes, and other values
// are written as JSON, so the number 12 becomes "12".
std::string text_of(const Json* value) {
  if (value == nullptr || value->is_null()) return "";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

bool has_text(const Json* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == want;
}

bool is_int(const Json* value) { return value != nullptr && value->is_number_integer(); }

// The fallback depends on the use: definitions pass 0, so no entry at a positive line comes before
// it and nearest_def takes the last one, while call sites pass LATE_LINE.
long long line_value(const Json* value, long long fallback) {
  return is_int(value) ? value->get<long long>() : fallback;
}

// A line as a chain text shows it.
std::string line_text(const Json* value) {
  if (value == nullptr || value->is_null()) return "None";
  if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
  return text_of(value);
}

const Json& empty_list() {
  static const Json list = Json::array();
  return list;
}

// Returns a reference either into the given value or to the shared empty list, so the record
// behind `value` must outlive the use of the result.
const Json& list_or_empty(const Json* value) { return value != nullptr && value->is_array() ? *value : empty_list(); }

// The DefEntry list of a name in a defs scope; empty when either level is absent.
Json def_entries(const CodeIndex& ix, std::string_view scope, std::string_view name) {
  const std::optional<PackedView> entries = ix.map.defs.member(scope, name);
  return entries && entries->is_array() ? entries->json() : Json::array();
}

const Json* reaching(const Json& entries, long long line) {
  std::vector<long long> lines;
  lines.reserve(entries.size());
  for (const Json& e : entries) lines.push_back(line_value(member(&e, "line"), 0));
  const std::optional<std::size_t> at = nearest_def(lines, line);
  return at ? &entries[*at] : nullptr;
}

Json edge_site_list(const CodeIndex& ix, const std::string& caller, const std::string& callee) {
  const std::size_t* at = ix.edge_sites.find(Pair{caller, callee});
  // An edge can be listed without a record; kNoRecord marks that and must be ruled out before the
  // value is used as a position in the edges.
  if (at == nullptr || *at == kNoRecord) return Json::array();
  const std::optional<PackedView> sites = ix.map.edges[*at].member("sites");
  return sites && sites->is_array() ? sites->json() : Json::array();
}

// Absent keys share one static empty list, which lets the function return a reference in both
// cases.
const IdList& ids_in(const IdTable& table, const std::string& key) {
  static const IdList none;
  const IdList* ids = table.find(key);
  return ids ? *ids : none;
}

// The language of the file that holds a caller (empty when unknown).
std::string caller_language(const CodeIndex& ix, const std::string& caller) {
  const auto node = ix.node(caller);
  const auto path = node ? node->member("path") : std::nullopt;
  // The node's own path comes first; an id without a usable node or path falls back to the file
  // part of the id.
  const std::string file = path && path->is_string() ? std::string(path->text()) : std::string(file_of(caller));
  const std::string* lang = ix.file_language.find(file);
  return lang ? *lang : "";
}

// A parameter text's bare name: before any "=", trimmed, leading "*" removed.
std::string bare_param(std::string_view param) {
  // The trim follows the cut at "=", so "limit = 10" gives "limit" without the space left before
  // the sign.
  std::string_view s = txt::strip(before(param, '='));
  while (!s.empty() && s.front() == '*') s.remove_prefix(1);
  return std::string(s);
}

std::vector<std::string> param_texts(const Json* node) {
  std::vector<std::string> out;
  for (const Json& p : list_or_empty(member(node, "parameters"))) out.push_back(text_of(&p));
  return out;
}

// Makes a record without a note. wall makes the same shape with one, for stops that need a reason
// why the walk goes no further.
OriginRecord record(std::string kind, std::string detail, const Chain& via) {
  return OriginRecord{std::move(kind), std::move(detail), std::nullopt, via.texts()};
}

OriginRecord wall(std::string kind, std::string detail, std::string_view note, const Chain& via) {
  return OriginRecord{std::move(kind), std::move(detail), std::string(note), via.texts()};
}

// Where the records of a walk go. With a limit, only the first `keep`
// distinct records are kept, and once they are all there the rest of the
// walk cannot change the answer, so it stops.
class Collector {
 public:
  // A limit of 0 means no limit, and then repeated records are kept as well.
  explicit Collector(std::size_t keep = 0) : keep_(keep) {}
  void add(OriginRecord r) {
    // Counts every record handed in, also those dropped below as repeats or surplus. parameter and
    // compound compare this count before and after a walk to learn whether it reported anything;
    // the size of records_ would make a walk that found only repeats look silent and bring out a
    // false fallback record.
    ++emitted_;
    if (keep_ == 0) {
      records_.push_back(std::move(r));
      return;
    }
    if (full() || std::find(records_.begin(), records_.end(), r) != records_.end()) return;
    records_.push_back(std::move(r));
  }
  bool full() const { return keep_ != 0 && records_.size() >= keep_; }
  std::size_t emitted() const { return emitted_; }
  // Not const so that the finished list can be moved out; the collector is not used after that.
  Origins& records() { return records_; }

 private:
  std::size_t keep_;
  std::size_t emitted_ = 0;
  Origins records_;
};

// The object holds just the index and the collector. What belongs to one path, meaning the depth
// left, the names seen and the chain of steps, travels in the arguments, so sibling branches do
// not disturb each other.
class BackWalk {
 public:
  BackWalk(const CodeIndex& ix, Collector& out) : ix_(ix), out_(out) {}

  void expr(std::string_view expr, const Scope& scope, long long line, int depth, const SeenSet& seen,
            const Chain& via);
  void name(std::string_view name, const Scope& scope, long long line, int depth, const SeenSet& seen,
            const Chain& via);
  void field(std::string_view container, std::string_view field, int depth, const SeenSet& seen, const Chain& via);

 private:
  void call(std::string_view expr, const Scope& scope, const Chain& via);
  void attribute(std::string_view expr, const Scope& scope, int depth, const SeenSet& seen, const Chain& via);
  void compound(std::string_view expr, const Scope& scope, long long line, int depth, const SeenSet& seen,
                const Chain& via);
  // This and the next four lookups return whether they claimed the name. True means the name was
  // reported or walked, or the collector is full; false means nothing was added, and the caller
  // may try the next place.
  bool local(std::string_view name, const Scope& scope, int depth, long long line, const SeenSet& seen,
             const Chain& via);
  bool parameter(std::string_view name, const Scope& scope, int depth, const SeenSet& seen, const Chain& via);
  bool module_level(std::string_view name, const std::string& path, int depth, const SeenSet& seen,
                    const Chain& via);
  bool imported(std::string_view name, const std::string& path, const Chain& via);
  bool file_symbol(std::string_view name, const std::string& path, const Chain& via);
  void write(const Json& w, std::string_view container, std::string_view field, std::size_t writers, int depth,
             const SeenSet& seen, const Chain& via);

  const CodeIndex& ix_;
  Collector& out_;
};

void BackWalk::expr(std::string_view expr, const Scope& scope, long long line, int depth, const SeenSet& seen,
                    const Chain& via) {
  const core::DepthGuard guard;  // every cycle of the three steps passes here
  const std::string kind = classify_expr(expr);
  // Tested before the kinds are told apart, so at depth 0 even a literal is reported as
  // "depth_cap".
  if (depth <= 0) return out_.add(record("depth_cap", std::string(expr), via));
  if (kind == "literal") return out_.add(record("literal", std::string(expr), via));
  if (kind == "name") return name(expr, scope, line, depth, seen, via);
  if (kind == "call") return call(expr, scope, via);
  if (kind == "attribute") return attribute(expr, scope, depth, seen, via);
  if (kind == "subscript") return out_.add(wall("subscript", std::string(expr), kNotProvable, via));
  compound(expr, scope, line, depth, seen, via);
}

// Compares the last dotted part of the callee with the proven callees of the scope: for
// "db.rows.fetch(x)" it looks for one whose short name is "fetch". The first match gives
// "call_return". Without a scope or a match the call counts as external. Neither the arguments nor
// the callee's body is walked.
void BackWalk::call(std::string_view expr, const Scope& scope, const Chain& via) {
  const std::string_view callee = before(expr, '(');
  const std::size_t dot = callee.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? callee : callee.substr(dot + 1);
  if (scope && !scope->empty()) {
    for (const std::string& id : ids_in(ix_.callees_of, *scope))
      if (strip_tags(short_name(id)) == last) return out_.add(record("call_return", "return of " + id, via));
  }
  out_.add(record("external_return", "return of " + std::string(callee) + "(...)", via));
}

// Follows only fields of the own object, written "@name" or with self, cls or this in front.
// "self.total.value" gives the field "total" and the step "self.total"; anything after the next
// "." or "[" is dropped. Another receiver, as in "obj.x", leaves `field` empty and ends in the
// wall below.
void BackWalk::attribute(std::string_view expr, const Scope& scope, int depth, const SeenSet& seen,
                         const Chain& via) {
  static const core::Regex split(R"([.\[])");
  std::string field, step;
  core::Match m;
  if (!expr.empty() && expr.front() == '@') {
    const std::string_view rest = expr.substr(1);
    field = split.search(rest, m) ? std::string(rest.substr(0, m.start())) : std::string(rest);
    step = std::string(expr);
  } else if (const std::size_t dot = expr.find('.'); dot != std::string_view::npos) {
    const std::string_view receiver = expr.substr(0, dot), rest = expr.substr(dot + 1);
    if ((receiver == "self" || receiver == "cls" || receiver == "this") && !rest.empty()) {
      field = split.search(rest, m) ? std::string(rest.substr(0, m.start())) : std::string(rest);
      step = std::string(receiver) + "." + field;
    }
  }
  if (!field.empty() && scope && !scope->empty()) {
    // Moving on to the field costs no depth; write takes one off when it walks a right-hand side.
    // A scope with no enclosing container falls through to the wall.
    if (const std::optional<std::string> container = enclosing_container(ix_, scope))
      return this->field(*container, field, depth, seen, via.with(step));
  }
  out_.add(wall("attribute", std::string(expr), kNotProvable, via));
}

// Walks the distinct identifiers of an expression that has no simpler form. "total + len(rows) *
// total" yields "rows" and "total": "len" is in the noise list and the second "total" is a repeat.
void BackWalk::compound(std::string_view expr, const Scope& scope, long long line, int depth, const SeenSet& seen,
                        const Chain& via) {
  const std::vector<std::string>& noise = py_noise();
  std::vector<std::string> names;
  identifier_re().for_each(expr, [&](const core::Match& m) {
    std::string word(m.group());
    if (!std::binary_search(noise.begin(), noise.end(), word) &&
        std::find(names.begin(), names.end(), word) == names.end())
      names.push_back(std::move(word));
    return true;
  });
  // Sorting before the cut makes the choice depend on the names alone: the first six in byte order
  // are walked, wherever they stand in the expression.
  std::sort(names.begin(), names.end());
  if (names.size() > 6) names.resize(6);
  const std::size_t before_walks = out_.emitted();
  const Chain deeper = names.empty() ? via : via.with(std::string(expr));
  for (const std::string& n : names) {
    if (out_.full()) return;
    name(n, scope, line, depth - 1, seen, deeper);
  }
  // Reached with an unchanged count when there was no name to walk, as in "not True"; the
  // expression then stands as its own origin, so the path does not end without a record.
  if (out_.emitted() == before_walks) out_.add(record("expr", std::string(expr), via));
}

// Tries the places from the inside out: definitions in the scope, its parameters, module
// definitions, imports, then symbols of the file. The order gives shadowing, so a parameter
// reassigned in the body is traced through the reaching assignment and not through the callers.
void BackWalk::name(std::string_view name, const Scope& scope, long long line, int depth, const SeenSet& seen,
                    const Chain& via) {
  // The key holds the scope and the name but no line. In "total = total + n" the inner "total"
  // therefore ends as "cycle", even if an earlier assignment exists. The set is extended for the
  // path below only, so two branches may each walk the same name.
  std::string key = name_key(scope, name);
  if (seen.contains(key)) return out_.add(record("cycle", std::string(name), via));
  const SeenSet deeper = seen.with(std::move(key));
  const bool scoped = scope && !scope->empty();
  if (scoped && local(name, scope, depth, line, deeper, via)) return;
  if (scoped && parameter(name, scope, depth, deeper, via)) return;
  // The remaining lookups work per file. Without a scope the path is empty, and they are tried
  // with that.
  const std::string path = scope ? std::string(file_of(*scope)) : std::string();
  if (module_level(name, path, depth, deeper, via)) return;
  if (imported(name, path, via)) return;
  if (file_symbol(name, path, via)) return;
  out_.add(wall("unknown_name", std::string(name), "not a local/param/module def/import here", via));
}

// The step label of a scope: the name, "@", the scope's short name ("?" for none).
std::string step_label(std::string_view name, const Scope& scope) {
  std::string out(name);
  out += '@';
  out += scope && !scope->empty() ? std::string(short_name(*scope)) : std::string("?");
  return out;
}

bool BackWalk::local(std::string_view name, const Scope& scope, int depth, long long line, const SeenSet& seen,
                     const Chain& via) {
  const Json entries = def_entries(ix_, *scope, name);
  const Json* d = reaching(entries, line);
  if (d == nullptr) return false;
  const std::string rhs = text_of(member(d, "rhs"));
  const Chain hop = via.with(step_label(name, scope) + " <- " + rhs + " (line " + line_text(member(d, "line")) + ")");
  // The kind stored with the definition decides first. A literal, attribute or subscript ends
  // here; in particular, a definition stored as an attribute is not followed into the field it
  // reads.
  const Json* kind = member(d, "kind");
  if (has_text(kind, "literal")) {
    out_.add(record("literal", rhs, hop));
  } else if (has_text(kind, "attribute") || has_text(kind, "subscript")) {
    out_.add(wall(kind->get<std::string>(), rhs, kNotProvable, hop));
  } else {
    expr(rhs, scope, line_value(member(d, "line"), 0), depth - 1, seen, hop);
  }
  return true;
}

// Goes from a parameter to the arguments that proven callers pass for it, and continues in each
// caller. A name matches a parameter by its declared text or its bare form, so "limit" matches
// "limit = 10".
bool BackWalk::parameter(std::string_view name, const Scope& scope, int depth, const SeenSet& seen,
                         const Chain& via) {
  const std::optional<Json> scope_node = ix_.node_value(*scope);
  const std::vector<std::string> params = param_texts(scope_node ? &*scope_node : nullptr);
  std::vector<std::string> bare;
  bool found = false;
  for (const std::string& p : params) {
    // The bare names are collected for all parameters, even after a match, because the binder
    // below needs the whole list in declaration order.
    bare.push_back(bare_param(p));
    found = found || p == name || bare.back() == name;
  }
  if (!found) return false;
  const IdList& callers = ids_in(ix_.callers_of, *scope);
  // Having no callers is an answer of its own and still claims the name; otherwise the search
  // would go on to a module definition of the same name.
  if (callers.empty()) {
    out_.add(wall("entry_param", "param " + std::string(name) + " of " + *scope,
                  "no proven callers -- enters from outside the static graph", via));
    return true;
  }
  const std::size_t before_hops = out_.emitted();
  // Bounds the fan-out: six callers with three sites each, so at most 18 sites are read for one
  // parameter at each hop.
  for (std::size_t c = 0; c < callers.size() && c < 6; ++c) {
    const std::string& caller = callers[c];
    const std::string lang = caller_language(ix_, caller);
    // The function returns a new value, and binding it to a const reference keeps it alive for the
    // loop over the sites.
    const Json& sites = edge_site_list(ix_, caller, *scope);
    for (std::size_t s = 0; s < sites.size() && s < 3; ++s) {
      const Json* line = member(&sites[s], "line");
      settings::ArgBinder binder(text_of(member(&sites[s], "args")), bare, lang);
      while (std::optional<std::pair<std::string, std::string>> pair = binder.next()) {
        if (pair->first != name) continue;
        // Stopping here still returns true, since the parameter was found and only the room for
        // records has run out.
        if (out_.full()) return true;
        const std::string at = line == nullptr || line->is_null() ? "?" : text_of(line);
        const Chain hop =
            via.with("param " + std::string(name) + " <- " + pair->second + " @ " + std::string(short_name(caller)) + ":" + at);
        expr(pair->second, Scope(caller), line_value(line, LATE_LINE), depth - 1, seen, hop);
      }
    }
  }
  // No site that was read bound an argument to this parameter, so the walk ends with a note
  // instead of silently.
  if (out_.emitted() == before_hops)
    out_.add(wall("dynamic", "param " + std::string(name), "callers exist but no site binds it statically", via));
  return true;
}

// Looks the name up among the definitions of the file's module scope. The line of the use is not
// passed in; LATE_LINE takes its place, so where a function reads the name does not influence
// which definition is chosen.
bool BackWalk::module_level(std::string_view name, const std::string& path, int depth, const SeenSet& seen,
                            const Chain& via) {
  const std::string* scope = ix_.module_defs.find(path);
  if (scope == nullptr) return false;
  const Json entries = def_entries(ix_, *scope, name);
  const Json* md = reaching(entries, LATE_LINE);
  if (md == nullptr) return false;
  const std::string rhs = text_of(member(md, "rhs"));
  const std::string bound = path + "::" + std::string(name);
  const Chain hop = via.with(std::string(name) + " <- module def " + bound + " = " + rhs + " (line " +
                             line_text(member(md, "line")) + ")");
  // A module literal is reported as "constant" with its qualified name, such as "a.py::LIMIT =
  // 10", while a literal in a local scope is reported as "literal" with the value alone.
  if (has_text(member(md, "kind"), "literal")) {
    out_.add(record("constant", bound + " = " + rhs, hop));
  } else {
    expr(rhs, Scope(*scope), line_value(member(md, "line"), 0), depth - 1, seen, hop);
  }
  return true;
}

// Searches the text of each import statement for the name, and the first import that holds it
// decides. If the import resolves, its first target is reported; if not, the statement itself
// becomes an external import. The walk does not continue into the imported file.
bool BackWalk::imported(std::string_view name, const std::string& path, const Chain& via) {
  const std::size_t* file = ix_.imports_by_file.find(path);
  if (file == nullptr) return false;
  const Json& imports = list_or_empty(member(&ix_.map.files[*file], "imports"));
  if (imports.empty()) return false;
  // The word boundaries keep "os" from matching "osutil", and escaping keeps characters of the
  // name from acting as pattern signs.
  const core::Regex word("\\b" + core::escape_literal(name) + "\\b");
  for (const Json& imp : imports) {
    const std::string source = text_of(member(&imp, "source"));
    if (!word.search(source)) continue;
    const Json& resolved = list_or_empty(member(&imp, "resolved"));
    if (!resolved.empty()) {
      out_.add(record("import", std::string(name) + " <- " + text_of(&resolved[0]) + "::" + std::string(name),
                      via.with("imported: " + source)));
    } else {
      out_.add(record("external_import", source, via));
    }
    return true;
  }
  return false;
}

// Reports the first symbol of the file whose last id part equals the name. Nesting is not
// considered, so "a.py::Foo::run" matches "run" just as "a.py::run" does, and node order decides
// between them.
bool BackWalk::file_symbol(std::string_view name, const std::string& path, const Chain& via) {
  const std::string prefix = path + "::";
  auto matches = [&](const std::string& id) { return id.starts_with(prefix) && strip_tags(short_name(id)) == name; };
  auto found = [&](const std::string& id) {
    out_.add(record("symbol", id, via));
    return true;
  };
  if (path.find("::") != std::string::npos) {  // such a path is not the key of its ids' group
    for (const std::string& id : ix_.node_order)
      if (matches(id)) return found(id);
    return false;
  }
  // The positions lead into node_order, which limits the search to the nodes of this file.
  if (const std::vector<std::size_t>* positions = ix_.nodes_of_file.find(path)) {
    for (std::size_t i : *positions)
      if (matches(ix_.node_order[i])) return found(ix_.node_order[i]);
  }
  return false;
}

// Follows the recorded writes of a field in its container. The container and field go into the
// seen set, so a field whose value is computed from itself ends as "cycle".
void BackWalk::field(std::string_view container, std::string_view field, int depth, const SeenSet& seen,
                     const Chain& via) {
  std::string key = field_key(container, field);
  if (seen.contains(key)) return out_.add(record("cycle", std::string(field), via));
  const SeenSet deeper = seen.with(std::move(key));
  const Json writes = def_entries(ix_, container, field);
  if (writes.empty())
    return out_.add(wall("field_unknown", std::string(container) + "::" + std::string(field),
                         "no recorded write to this field", via));
  if (writes.size() == 1) return write(writes[0], container, field, 1, depth, deeper, via);
  // At most eight writes are walked, but the full number is passed on. With 12 writes, each of the
  // eight steps says "one of 12 writers", which shows that the list is not complete.
  for (std::size_t i = 0; i < writes.size() && i < 8; ++i) {
    if (out_.full()) return;
    write(writes[i], container, field, writes.size(), depth, deeper, via);
  }
}

void BackWalk::write(const Json& w, std::string_view container, std::string_view field, std::size_t writers,
                     int depth, const SeenSet& seen, const Chain& via) {
  const std::string rhs = text_of(member(&w, "rhs"));
  std::string step = std::string(field) + "@" + std::string(short_name(container)) + " <- " + rhs + " (line " +
                     line_text(member(&w, "line")) + ")";
  if (writers > 1) step += " (one of " + std::to_string(writers) + " writers)";
  const Chain hop = via.with(std::move(step));
  const Json* kind = member(&w, "kind");
  if (has_text(kind, "literal")) return out_.add(record("literal", rhs, hop));
  if (has_text(kind, "attribute") || has_text(kind, "subscript"))
    return out_.add(wall(kind->get<std::string>(), rhs, kNotProvable, hop));
  // The writer is stored relative to the file. With container "a.py::Foo" and writer "Foo::load"
  // the scope becomes "a.py::Foo::load"; without a writer the right-hand side is read in the
  // container itself.
  const std::string writer = text_of(member(&w, "scope"));
  const Scope scope = writer.empty() ? std::string(container) : std::string(file_of(container)) + "::" + writer;
  expr(rhs, scope, line_value(member(&w, "line"), 0), depth - 1, seen, hop);
}

}  // namespace

// Uses a collector without a limit, so the walk runs to its end and repeated records stay in the
// result.
Origins origins_of_expr(const CodeIndex& ix, std::string_view expr, const Scope& scope_id, long long line, int depth,
                        const SeenSet& seen, const Chain& via) {
  Collector out;
  BackWalk(ix, out).expr(expr, scope_id, line, depth, seen, via);
  return std::move(out.records());
}

// Starts below the depth test in expr. With depth 0, a name bound to a literal is still reported
// as that literal, while a right-hand side that has to be walked gives "depth_cap".
Origins origins_of_name(const CodeIndex& ix, std::string_view name, const Scope& scope_id, long long line, int depth,
                        const SeenSet& seen, const Chain& via) {
  Collector out;
  BackWalk(ix, out).name(name, scope_id, line, depth, seen, via);
  return std::move(out.records());
}

Origins origins_of_field(const CodeIndex& ix, std::string_view container_id, std::string_view field, int depth,
                         const SeenSet& seen, const Chain& via) {
  Collector out;
  BackWalk(ix, out).field(container_id, field, depth, seen, via);
  return std::move(out.records());
}

// --- backflow ---------------------------------------------------------------------

namespace {

// One feed with what the walk needs and the answer never shows: the caller
// it came from and the site's line.
struct Feed {
  Json record;
  std::string caller;
  long long line = LATE_LINE;
  // Set when the call names an overridden base method. Such a feed is shown in the answer but is
  // not used for origins.
  bool dispatched = false;
};

// The feeds of one target before they are turned into the answer. `params` holds the parameter
// texts as declared, and `feeds` has exactly one list for each, at the same index.
struct Tier1 {
  std::vector<std::string> params;
  std::vector<std::vector<Feed>> feeds;  // per parameter, in declaration order
  // Arguments whose label is none of the parameters, each with that label under "as".
  Json extra = Json::array();
  // For each parameter with a default, the number of call sites that left it out.
  OrderedMap<std::string, long long> defaulted;
};

// The facts about a caller that are the same for all its sites, looked up once before the sites
// are read.
struct SiteCaller {
  std::string from, path, lang;
};

SiteCaller site_caller(const CodeIndex& ix, const std::string& caller) {
  const std::optional<Json> node_value = ix.node_value(caller);
  const Json* node = node_value ? &*node_value : nullptr;
  const Json* label = member(node, "label");
  const Json* path = member(node, "path");
  SiteCaller out;
  out.from = label != nullptr && !label->is_null() ? text_of(label) : std::string(short_name(caller));
  out.path = text_of(path);
  const std::string* lang = ix.file_language.find(out.path);
  out.lang = lang ? *lang : "";
  return out;
}

std::string site_at(const std::string& path, const Json* line) {
  return line == nullptr || line->is_null() ? path : path + ":" + text_of(line);
}

Json feed_record(const SiteCaller& c, const std::string& expr, const std::string& at) {
  Json r = Json::object();
  r["from"] = c.from;
  r["expr"] = expr;
  r["at"] = at;
  return r;
}

// An integer line is used directly. Otherwise the number is read from the end of `at`: the text
// "42" made "a.py:42", which gives 42. Without a colon, or when stoll throws because the text is
// no number or too large, the result is LATE_LINE.
long long feed_line(const Json* line, const std::string& at) {
  if (is_int(line)) return line->get<long long>();
  // A line given as a number of another form reads as the text after the last ":".
  const std::size_t colon = at.rfind(':');
  if (colon == std::string::npos) return LATE_LINE;
  try {
    return std::stoll(at.substr(colon + 1));
  } catch (...) {
    return LATE_LINE;
  }
}

// Returns the size of the list when nothing matches, so callers must compare before they index.
// With a repeated parameter the first position is used.
std::size_t param_index(const std::vector<std::string>& params, const std::string& label) {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i] == label) return i;
  return params.size();
}

// Binds the arguments of each proven call site to the target's parameters. Each pair becomes a
// feed of its parameter or goes to `extra`, and parameters that a site leaves out are counted if
// they have a default.
void direct_feeds(const CodeIndex& ix, const std::string& target, const Json* node, Tier1& t) {
  const Json* defaults = member(node, "param_defaults");
  auto has_default = [&](const std::string& p) {
    return defaults != nullptr && defaults->is_object() && defaults->contains(p);
  };
  for (const std::string& caller : ids_in(ix.callers_of, target)) {
    const SiteCaller c = site_caller(ix, caller);
    for (const Json& site : edge_site_list(ix, caller, target)) {
      const Json* line = member(&site, "line");
      const std::string at = site_at(c.path, line);
      settings::ArgBinder binder(text_of(member(&site, "args")), t.params, c.lang);
      // Collected anew for each site, because whether a parameter was left out is a question about
      // a single call.
      std::unordered_set<std::string> labels;
      while (std::optional<std::pair<std::string, std::string>> pair = binder.next()) {
        labels.insert(pair->first);
        Json r = feed_record(c, pair->second, at);
        const std::size_t p = param_index(t.params, pair->first);
        if (p < t.params.size()) {
          t.feeds[p].push_back(Feed{std::move(r), caller, feed_line(line, at), false});
        } else {
          r["as"] = pair->first;
          t.extra.push_back(std::move(r));
        }
      }
      // A site with a pair labelled "*" is not counted as leaving any parameter to its default.
      if (labels.count("*") != 0) continue;
      for (const std::string& p : t.params)
        if (labels.count(p) == 0 && has_default(p)) ++t.defaulted[p];
    }
  }
}

// Adds the calls made to the base methods that the target overrides. Their arguments are bound to
// the target's own parameters. Pairs without a matching parameter are dropped, and omitted
// defaults are not counted, because these calls are not proven to land on the target.
void dispatch_feeds(const CodeIndex& ix, const std::string& target, Tier1& t) {
  for (const std::string& base : ids_in(ix.dispatch_bases_of, target)) {
    const std::string base_short(short_name(base));
    for (const std::string& caller : ids_in(ix.callers_of, base)) {
      const SiteCaller c = site_caller(ix, caller);
      for (const Json& site : edge_site_list(ix, caller, base)) {
        const Json* line = member(&site, "line");
        const std::string at = site_at(c.path, line);
        settings::ArgBinder binder(text_of(member(&site, "args")), t.params, c.lang);
        while (std::optional<std::pair<std::string, std::string>> pair = binder.next()) {
          const std::size_t p = param_index(t.params, pair->first);
          if (p == t.params.size()) continue;
          Json r = feed_record(c, pair->second, at);
          r["via_dispatch"] = base_short;
          t.feeds[p].push_back(Feed{std::move(r), caller, feed_line(line, at), true});
        }
      }
    }
  }
}

Tier1 tier1(const CodeIndex& ix, const std::string& target) {
  const std::optional<Json> node_value = ix.node_value(target);
  const Json* node = node_value ? &*node_value : nullptr;
  Tier1 t;
  t.params = param_texts(node);
  // Must come before the two fill steps, which use a parameter's index in `feeds` without a
  // further check.
  t.feeds.resize(t.params.size());
  if (t.params.empty()) return t;
  // Direct feeds go in first, so they stand ahead of the dispatched ones in each list.
  direct_feeds(ix, target, node, t);
  dispatch_feeds(ix, target, t);
  return t;
}

Json feeds_map(const Tier1& t) {
  Json out = Json::object();
  for (std::size_t p = 0; p < t.params.size(); ++p) {
    if (t.feeds[p].empty()) continue;
    Json& list = out[t.params[p]];
    if (!list.is_array()) list = Json::array();  // a parameter declared twice keeps one list
    for (const Feed& f : t.feeds[p]) list.push_back(f.record);
  }
  return out;
}

// The first 8 distinct records of a parameter's direct feeds.
Origins parameter_origins(const CodeIndex& ix, const std::vector<Feed>& feeds) {
  // One collector serves all feeds of the parameter, so the limit and the removal of repeats apply
  // across callers and not to each one.
  Collector acc(8);
  BackWalk walk(ix, acc);
  for (const Feed& f : feeds) {
    if (f.dispatched) continue;
    if (acc.full()) break;
    const std::string& expr = f.record.at("expr").get_ref<const std::string&>();
    const std::string& from = f.record.at("from").get_ref<const std::string&>();
    // Every feed starts with full depth and an empty seen set, so names met in one caller do not
    // count as cycles in the next. The chain opens with the caller and the argument, for example
    // "main(k + 1)".
    walk.expr(expr, Scope(f.caller), f.line, FLOW_DEPTH, SeenSet(), Chain({from + "(" + expr + ")"}));
  }
  return std::move(acc.records());
}

constexpr std::string_view kDispatchNote =
    "no proven DIRECT callers, but this overrides a base method -- the via_dispatch feeds above are the calls "
    "that can land here at runtime (execute_from + real_values confirms which do)";
constexpr std::string_view kEntryNote =
    "no proven callers -- an entry point, callback, or dynamically dispatched target: values enter from outside "
    "the static graph (execute_from + real_values is what sees them)";

}  // namespace

// Gives the feeds alone, without walking origins. It takes an exact id and does no name
// resolution.
Json backflow_feeds(const CodeIndex& ix, const std::string& target_id) { return feeds_map(tier1(ix, target_id)); }

// Answers where the values of a function's parameters come from. An exact binding is tried first,
// then a symbol. A name without a match gets the no-symbol answer, and a resolution that is not
// single is returned unchanged, so the tables are read for one definite target only.
Json backflow(const CodeIndex& ix, const std::string& name_or_id) {
  if (exact_binding(ix, name_or_id) != nullptr) return binding_origins(ix, name_or_id);
  Json resolved = resolve_one(ix, name_or_id);
  if (resolved.is_null()) return no_symbol_matching(name_or_id);
  if (!is_single(resolved)) return resolved;
  // Taken out as a separate text before `resolved` is moved into the answer, because the later
  // lookups still need the id.
  const std::string target = resolved["id"].get<std::string>();
  const std::optional<Json> node_value = ix.node_value(target);
  const Json* node = node_value ? &*node_value : nullptr;
  const Json* params = member(node, "parameters");
  if (params == nullptr || !params->is_array() || params->empty()) {
    Json out = Json::object();
    out["target"] = std::move(resolved);
    out["note"] = "no parameters recorded -- nothing flows in, or not a function";
    return out;
  }
  const Tier1 t = tier1(ix, target);
  Json out = Json::object();
  out["target"] = std::move(resolved);
  out["parameters"] = *params;
  out["feeds"] = feeds_map(t);
  if (!t.defaulted.empty()) {
    // Cannot be null here: direct_feeds counts a parameter only after finding it in this same
    // object, so the lookup by name below also succeeds.
    const Json* defaults = member(node, "param_defaults");
    Json& defaulted = out["defaulted"] = Json::object();
    for (const auto& [p, count] : t.defaulted)
      defaulted[p] = Json{{"value", defaults->at(p)}, {"call_sites", count}};
  }
  // Holds the parameters that got neither a feed nor a counted default. A dispatched feed is
  // enough to keep a parameter out.
  Json empty = Json::array();
  for (std::size_t p = 0; p < t.params.size(); ++p)
    if (t.feeds[p].empty() && !t.defaulted.contains(t.params[p])) empty.push_back(t.params[p]);
  if (!empty.empty()) out["no_static_feed"] = empty;
  if (!t.extra.empty()) {
    Json& unbound = out["unbound"] = Json::array();
    // Only the first ten unbound arguments are shown.
    for (std::size_t i = 0; i < t.extra.size() && i < 10; ++i) unbound.push_back(t.extra[i]);
  }
  Json origins = Json::object();
  for (std::size_t p = 0; p < t.params.size(); ++p) {
    // A parameter declared twice is walked once. One with dispatched feeds only yields no records
    // and therefore gets no entry in "origins".
    if (t.feeds[p].empty() || origins.contains(t.params[p])) continue;
    Origins found = parameter_origins(ix, t.feeds[p]);
    if (!found.empty()) origins[t.params[p]] = to_json(found);
  }
  if (!origins.empty()) out["origins"] = std::move(origins);
  // The note needs both a parameter without a feed and a target without proven callers. Any feed
  // found in that case came through dispatch, and it decides which of the two explanations is
  // given.
  if (!empty.empty() && ids_in(ix.callers_of, target).empty()) {
    bool dispatched = false;
    for (const std::vector<Feed>& list : t.feeds)
      for (const Feed& f : list) dispatched = dispatched || f.dispatched;
    out["note"] = dispatched ? kDispatchNote : kEntryNote;
  }
  return out;
}

}  // namespace colloquy::index
