/*
 * Makes an outline of each scope: its statements and calls as numbered, indented lines, with a tag
 * for how a call was resolved. Most table entries are held as compact byte strings, written by the
 * pack functions and read back field by field by add_defs and add_part, so the two sides must
 * agree on the order of fields. build first plans which entries belong to which scope, then
 * gathers and assembles the scopes in parallel blocks. tables_from_json fills the tables from a
 * map document and seals the scope ids once the last one is added.
 */
#include "refiner/skims.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "core/reclaim.h"
#include "core/workers.h"
#include "refiner/values.h"

namespace refiner::skims {

namespace {

// Writes a piece's fields as FieldReader reads them.
class FieldWriter {
 public:
  // Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 is
  // written as 0xAC 0x02.
  void count(std::uint64_t v) {
    while (v >= 0x80) {
      bytes_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    bytes_.push_back(static_cast<char>(v));
  }
  // Folds the sign into the lowest bit so that small negative numbers stay short too: 0, -1, 1, -2
  // become 0, 1, 2, 3.
  void number(std::int64_t v) {
    count((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
  }
  void text(std::string_view t) {
    count(t.size());
    bytes_.append(t);
  }
  template <class T>
  std::shared_ptr<const Packed<T>> done() const {
    return Packed<T>::make(bytes_);
  }

 private:
  std::string bytes_;
};

// An edge keeps of its callee only what an outline shows: the name past
// the first "::" (none without one).
std::string_view callee_name(std::string_view callee) {
  const auto sep = callee.find("::");
  return sep == std::string_view::npos ? std::string_view() : callee.substr(sep + 2);
}

}  // namespace

// Gives an id its number, the same one each time it is added before sealing. The lookup is keyed
// by the kept copy of the text, not by the caller's view, whose text may be gone sooner.
std::uint32_t ScopeIds::add(std::string_view id) {
  if (auto it = lookup_.find(id); it != lookup_.end()) return it->second;
  if (ids_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many scope ids");
  const std::string_view held = texts_.keep(id);
  const auto n = static_cast<std::uint32_t>(ids_.size());
  ids_.push_back(held);
  lookup_.emplace(held, n);
  return n;
}

// Call after the last add: with the lookup emptied, a known id would be taken as new and get a
// second number. The list of ids by number stays.
void ScopeIds::seal() {
  lookup_ = {};
  ids_.shrink_to_fit();
}

// Each list is led by its length, as the reader has no other sign of its end. The scope's own id
// is not written; the tables keep it as a number beside the packed piece.
std::shared_ptr<const Packed<DefScope>> pack(const DefScope& d) {
  FieldWriter w;
  w.count(d.names.size());
  for (const auto& [name, entries] : d.names) {
    w.text(name);
    w.count(entries.size());
    for (const DefEntry& e : entries) {
      w.number(e.line);
      w.number(e.indent);
      w.count(e.aug ? 1 : 0);
      w.text(e.rhs);
      w.text(e.unpack);
    }
  }
  return w.done<DefScope>();
}

std::shared_ptr<const Packed<FlowScope>> pack(const FlowScope& f) {
  FieldWriter w;
  w.count(f.lines.size());
  for (const FlowEntry& e : f.lines) {
    w.number(e.line);
    w.number(e.indent);
    w.text(e.text);
  }
  return w.done<FlowScope>();
}

std::shared_ptr<const Packed<ExternalScope>> pack(const ExternalScope& x) {
  FieldWriter w;
  w.count(x.calls.size());
  for (const ExternalEntry& e : x.calls) {
    w.count(e.unresolved ? 1 : 0);
    w.number(e.line);
    w.number(e.indent);
    w.text(e.reason);
    w.text(e.name);
    w.text(e.args);
  }
  return w.done<ExternalScope>();
}

// The one layout here that starts with a text rather than a count, since the callee's name is
// shared by all sites. entry_count has to step over it.
std::shared_ptr<const Packed<Edge>> pack(const Edge& e) {
  FieldWriter w;
  w.text(callee_name(e.callee));
  w.count(e.sites.size());
  for (const Site& s : e.sites) {
    w.number(s.line);
    w.number(s.indent);
    w.text(s.args);
  }
  return w.done<Edge>();
}

namespace {

// How many entries a packed scope holds, or an edge's sites.
template <class T>
std::uint64_t entry_count(const Packed<T>& p) {
  FieldReader r(p.bytes());
  if constexpr (std::is_same_v<T, Edge>) r.text();
  return r.count();
}

// Scopes one worker assembles at a time: enough to outweigh the hand-off.
constexpr std::size_t kScopesPerBlock = 256;

// The value is the tier's priority: the highest tier of a line tags it.
enum class Tier { External = 0, Resolved = 1, Candidate = 2, Unresolved = 3 };

// The views and the pointer look into the tables, so a step must not outlive them.
struct Step {
  std::int64_t line;
  std::string_view name;
  std::string_view args;
  Tier tier;
  std::string_view reason;                        // unresolved only
  const std::vector<std::string>* candidates;     // candidate only
};

// One scope's outline in the making. text_count counts every text added, including those assemble
// leaves out, and feeds the total in the closing note.
struct Scope {
  std::string_view id;
  std::map<std::int64_t, std::vector<std::string>> texts;  // line -> statement texts
  std::size_t text_count = 0;
  std::vector<Step> calls;
  std::unordered_map<std::int64_t, std::int64_t> indents;  // the first noted wins
};

// Where a scope's entries stand in the tables, in the order the tables are
// read: defs, flow, external calls, edges, candidates, each in its order.
struct Part {
  enum Kind : std::uint8_t { Defs, Flow, External, Edge, Candidate } kind;
  std::size_t at;
};

// The scopes in the order the tables first name them, each with its parts.
// A table names a scope by holding it (defs, flow) or by holding a call
// made in it (external calls, edge and candidate sites).
struct Plan {
  std::vector<std::string_view> ids;
  std::vector<std::vector<Part>> parts;
  // Keyed by the text and not by a scope number, because candidates name their caller by text.
  std::unordered_map<std::string_view, std::size_t> index;

  void note(std::string_view id, Part::Kind kind, std::size_t at) {
    auto [it, fresh] = index.try_emplace(id, ids.size());
    if (fresh) {
      ids.push_back(id);
      parts.emplace_back();
    }
    parts[it->second].push_back({kind, at});
  }
};

// Parts are added in table order, so when sources disagree on a line's indent, a definition's wins
// over a flow line's, and that over a call's.
void note_indent(Scope& s, std::int64_t line, std::int64_t indent) { s.indents.try_emplace(line, indent); }

void add_text(Scope& s, std::int64_t line, std::string text, std::int64_t indent) {
  s.texts[line].push_back(std::move(text));
  ++s.text_count;
  note_indent(s, line, indent);
}

void add_call(Scope& s, std::int64_t line, std::string_view name, std::string_view args, Tier tier,
              std::string_view reason, const std::vector<std::string>* candidates, std::int64_t indent) {
  s.calls.push_back({line, name, args, tier, reason, candidates});
  note_indent(s, line, indent);
}

void add_defs(Scope& s, const Packed<DefScope>& d) {
  // An unpacking is one statement: shown once, as written.
  std::set<std::pair<std::int64_t, std::string_view>> unpacked;
  FieldReader r(d.bytes());
  for (std::uint64_t n = r.count(); n > 0; --n) {
    const std::string_view name = r.text();
    for (std::uint64_t m = r.count(); m > 0; --m) {
      // The reader moves forward field by field, so all five are taken even when an unpacking uses
      // just three. Each is read in its own statement, which fixes the order; the arguments of one
      // call are evaluated in no fixed order.
      const std::int64_t line = r.number();
      const std::int64_t indent = r.number();
      const bool aug = r.count() != 0;
      const std::string_view rhs = r.text();
      const std::string_view unpack = r.text();
      if (!unpack.empty()) {
        if (unpacked.emplace(line, unpack).second) add_text(s, line, std::string(unpack), indent);
        continue;
      }
      std::string text(name);
      text += aug ? " += " : " = ";
      text += rhs;
      add_text(s, line, std::move(text), indent);
    }
  }
}

void add_part(Scope& s, const Tables& t, const Part& p) {
  switch (p.kind) {
    case Part::Defs:
      add_defs(s, t.defs[p.at]);
      return;
    case Part::Flow: {
      FieldReader r(t.flow[p.at].bytes());
      for (std::uint64_t n = r.count(); n > 0; --n) {
        const std::int64_t line = r.number();
        const std::int64_t indent = r.number();
        add_text(s, line, std::string(r.text()), indent);
      }
      return;
    }
    case Part::External: {
      FieldReader r(t.external_calls[p.at].bytes());
      for (std::uint64_t n = r.count(); n > 0; --n) {
        const bool unresolved = r.count() != 0;
        const std::int64_t line = r.number();
        const std::int64_t indent = r.number();
        const std::string_view reason = r.text();
        const std::string_view name = r.text();
        const std::string_view args = r.text();
        add_call(s, line, name, args, unresolved ? Tier::Unresolved : Tier::External, reason, nullptr, indent);
      }
      return;
    }
    case Part::Edge: {
      FieldReader r(t.edges[p.at].bytes());
      const std::string_view name = r.text();
      for (std::uint64_t n = r.count(); n > 0; --n) {
        const std::int64_t line = r.number();
        const std::int64_t indent = r.number();
        add_call(s, line, name, r.text(), Tier::Resolved, {}, nullptr, indent);
      }
      return;
    }
    case Part::Candidate: {
      // Candidates are not packed. The steps of all sites share a pointer to one list of ids, so
      // that list must stay in place until the outline is made.
      const Candidate& c = t.candidates[p.at];
      for (const auto& site : c.sites)
        add_call(s, site.line, c.callee_name, site.args, Tier::Candidate, {}, &c.candidates, site.indent);
      return;
    }
  }
}

// Each tag starts with two spaces to stand apart from the step. Five candidate ids a to e give
// "[cand: 5 -> a, b, c, +2 more]"; none at all gives "[cand: 0]".
std::string tag_for(const Step& step) {
  switch (step.tier) {
    case Tier::Resolved: return "  [rslvd]";
    case Tier::External: return "  [extrn]";
    case Tier::Unresolved:
      if (step.reason.empty()) return "  [unrslvd]";
      return "  [unrslvd: " + std::string(step.reason) + "]";
    case Tier::Candidate: break;
  }
  static const std::vector<std::string> kNone;
  const auto& ids = step.candidates ? *step.candidates : kNone;
  std::string shown;
  for (std::size_t i = 0; i < ids.size() && i < 3; ++i) {
    if (i) shown += ", ";
    shown += ids[i];
  }
  if (ids.size() > 3) shown += ", +" + std::to_string(ids.size() - 3) + " more";
  const std::string count = std::to_string(ids.size());
  if (shown.empty()) return "  [cand: " + count + "]";
  return "  [cand: " + count + " -> " + shown + "]";
}

// An else branch's header alone ("else", "else:"), as opposed to "else if ...".
bool is_bare_else(std::string_view text) { return text == "else" || text == "else:"; }

using TextIt = std::map<std::int64_t, std::vector<std::string>>::const_iterator;

// Whether the scope's next line after `ln` (a statement past `text_it`, or
// the call at `call_i`) is indented deeper than `ln`: the branch opened at
// `ln` holds a step.
bool branch_holds_steps(const Scope& s, std::int64_t ln, TextIt text_it, std::size_t call_i) {
  std::optional<std::int64_t> next;
  // text_it still stands on ln, so it must step on, while call_i is already past ln's calls. The
  // nearer of the two lines is next.
  if (++text_it != s.texts.end()) next = text_it->first;
  if (call_i < s.calls.size() && (!next || s.calls[call_i].line < *next)) next = s.calls[call_i].line;
  if (!next) return false;
  const auto indent = [&](std::int64_t line) {
    auto it = s.indents.find(line);
    return it == s.indents.end() ? std::int64_t{0} : it->second;
  };
  return indent(*next) > indent(ln);
}

// Merges the statements and the calls by line number. A line with statements shows them with one
// tag for its calls; a line with calls alone shows the calls by name. The sort is stable because
// the order of calls within a line decides ties between tags and which call is shown first.
std::string assemble(Scope& s, std::optional<std::int64_t> max_steps) {
  std::stable_sort(s.calls.begin(), s.calls.end(),
                   [](const Step& a, const Step& b) { return a.line < b.line; });
  std::int64_t base = 0;
  bool any = false;
  // The smallest indent becomes the left edge, so a nested scope does not carry its own depth into
  // the outline.
  for (const auto& [line, indent] : s.indents) {
    if (!any || indent < base) base = indent;
    any = true;
  }
  auto pre = [&](std::int64_t ln) {
    auto it = s.indents.find(ln);
    const std::int64_t width = (it == s.indents.end() ? base : it->second) - base;
    return std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(width, 0, kIndentCap)), ' ');
  };
  const std::size_t total = s.calls.size() + s.text_count;

  std::vector<std::string> lines;
  std::unordered_set<std::string_view> seen;
  auto text_it = s.texts.begin();
  std::size_t call_i = 0;
  while (text_it != s.texts.end() || call_i < s.calls.size()) {
    // The next line number of either source, ascending.
    std::int64_t ln;
    if (text_it == s.texts.end()) ln = s.calls[call_i].line;
    else if (call_i == s.calls.size()) ln = text_it->first;
    else ln = std::min(text_it->first, s.calls[call_i].line);

    const std::size_t first_call = call_i;
    while (call_i < s.calls.size() && s.calls[call_i].line == ln) ++call_i;
    const std::string prefix = std::to_string(ln) + " " + pre(ln);

    if (text_it != s.texts.end() && text_it->first == ln) {
      const Step* best = nullptr;
      // The strict comparison keeps the first of equally ranked calls. An external and an
      // unresolved call on one line give the unresolved tag.
      for (std::size_t i = first_call; i < call_i; ++i)
        if (!best || s.calls[i].tier > best->tier) best = &s.calls[i];
      const std::string suffix = best ? tag_for(*best) : std::string();
      const auto& texts = text_it->second;
      for (const auto& t : texts) {
        if (is_bare_else(t) && !branch_holds_steps(s, ln, text_it, call_i)) continue;
        // A text shown inside a longer one of the same line adds nothing.
        bool inside = false;
        // With x = f(a) and f(a) on one line, only the longer is shown. Identical texts do not
        // count as inside each other, so both stay.
        for (const auto& other : texts)
          if (other != t && other.find(t) != std::string::npos) {
            inside = true;
            break;
          }
        if (!inside) lines.push_back(prefix + t + suffix);
      }
      // The statement stands for these calls, so a later line holding only a call of the same name
      // is not shown.
      for (std::size_t i = first_call; i < call_i; ++i) seen.insert(s.calls[i].name);
      ++text_it;
    } else {
      for (std::size_t i = first_call; i < call_i; ++i) {
        const Step& c = s.calls[i];
        if (!seen.insert(c.name).second) continue;
        std::string line = prefix;
        line += c.name;
        line += '(';
        line += c.args;
        line += ')';
        line += tag_for(c);
        lines.push_back(std::move(line));
      }
    }
    // Tested once per source line, after all its output, so a line's steps are not split and the
    // count may pass the cap. The note gives all the statements and calls gathered, not the lines
    // shown.
    if (max_steps && static_cast<std::int64_t>(lines.size()) >= *max_steps) {
      lines.push_back("... (" + std::to_string(total) + " steps total)");
      break;
    }
  }

  // Made at its size at once: no growing buffer is left behind between the
  // texts kept.
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const std::string& line : lines) size += line.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> build(const Tables& tables,
                                                       std::optional<std::int64_t> max_steps) {
  Plan plan;
  const ScopeIds& ids = tables.scope_ids;
  // Definitions and flow are noted without a count: a scope listed there with no entries still
  // gets an outline, an empty one.
  for (std::size_t i = 0; i < tables.defs.size(); ++i) plan.note(ids[tables.defs.scope(i)], Part::Defs, i);
  for (std::size_t i = 0; i < tables.flow.size(); ++i) plan.note(ids[tables.flow.scope(i)], Part::Flow, i);
  for (std::size_t i = 0; i < tables.external_calls.size(); ++i)
    if (entry_count(tables.external_calls[i]) != 0)
      plan.note(ids[tables.external_calls.scope(i)], Part::External, i);
  // Edges without sites must be passed over before the id lookup: tables_from_json gives them
  // kNone in place of a scope's number.
  for (std::size_t i = 0; i < tables.edges.size(); ++i)
    if (entry_count(tables.edges[i]) != 0) plan.note(ids[tables.edges.scope(i)], Part::Edge, i);
  for (std::size_t i = 0; i < tables.candidates.size(); ++i)
    if (!tables.candidates[i].sites.empty()) plan.note(tables.candidates[i].caller, Part::Candidate, i);

  // Each scope's outline is its own: gathered and assembled in blocks on a
  // few threads, each into its own slot, so the order stays the tables'.
  // The threads are the standing pool's: the texts land in heaps those
  // threads hold resident already, and give their room back to them, where
  // new threads would leave the room they used resident in heaps of their own.
  std::vector<std::pair<std::string, std::string>> out(plan.ids.size());
  // Rounds up: 600 scopes make three blocks, of 256, 256 and 88.
  const std::size_t blocks = (plan.ids.size() + kScopesPerBlock - 1) / kScopesPerBlock;
  // Blocks read the shared plan and tables, and each writes different places of out, which keeps
  // its size meanwhile; that is why no lock is needed.
  core::run_pooled(blocks, core::usable_cpus(), [&](std::size_t b) {
    const std::size_t end = std::min(plan.ids.size(), (b + 1) * kScopesPerBlock);
    for (std::size_t i = b * kScopesPerBlock; i < end; ++i) {
      Scope s{plan.ids[i], {}, 0, {}, {}};
      for (const Part& p : plan.parts[i]) add_part(s, tables, p);
      out[i] = {std::string(s.id), assemble(s, max_steps)};
    }
  });
  core::release_later_value(std::move(plan));  // its views name the caller's tables, never read again
  return out;
}

namespace {

namespace v = values;
using core::Json;

std::int64_t indent_of(const Json& entry) {
  const Json* indent = v::optional(entry, "indent");
  return indent ? v::integer_of(*indent, "indent") : 0;
}

std::string args_of(const Json& entry) {
  const Json* args = v::optional(entry, "args");
  return args ? v::text_of(*args) : std::string();
}

// A call site's line, or nothing when it records none: such a site has no
// place in an outline and is left out of it.
std::optional<std::int64_t> site_line(const Json& site) {
  const Json* line = v::optional(site, "line");
  if (line == nullptr || line->is_null()) return std::nullopt;
  return v::integer_of(*line, "line");
}

// The line is checked before the rest, so a site without one is dropped with its args and indent
// unread.
std::vector<Site> sites_of(const Json& sites) {
  std::vector<Site> out;
  for (const Json& s : v::array_of(sites, "sites"))
    if (const std::optional<std::int64_t> line = site_line(s)) out.push_back({*line, args_of(s), indent_of(s)});
  return out;
}

const Json* table(const Json& data, std::string_view key) { return v::optional(data, key); }

}  // namespace

// Each table is optional; one that is absent adds nothing. Scopes and edges are packed as soon as
// they are read, so their unpacked form is held for one at a time.
Tables tables_from_json(const Json& data, const Json* candidate_edges) {
  v::object_of(data, "the map document");
  Tables t;
  if (const Json* defs = table(data, "defs")) {
    for (const auto& [scope, names] : v::object_of(*defs, "defs").items()) {
      DefScope d{scope, {}};
      for (const auto& [name, entries] : v::object_of(names, "a scope's definitions").items()) {
        std::vector<DefEntry> list;
        for (const Json& e : v::array_of(entries, "definitions")) {
          const Json* aug = v::optional(e, "aug");
          std::string rhs = v::text_of(v::required(e, "rhs"));
          const std::int64_t line = v::integer_of(v::required(e, "line"), "line");
          const Json* unpack = v::optional(e, "unpack");
          list.push_back({line, std::move(rhs), aug && v::truthy(*aug), indent_of(e),
                          unpack && unpack->is_string() ? unpack->get<std::string>() : std::string()});
        }
        d.names.emplace_back(name, std::move(list));
      }
      t.defs.push_back(t.scope_ids.add(d.scope), pack(d));
    }
  }
  if (const Json* flow = table(data, "flow")) {
    for (const auto& [scope, entries] : v::object_of(*flow, "flow").items()) {
      FlowScope f{scope, {}};
      for (const Json& e : v::array_of(entries, "flow lines")) {
        const std::int64_t line = v::integer_of(v::required(e, "line"), "line");
        f.lines.push_back({line, v::text_of(v::required(e, "text")), indent_of(e)});
      }
      t.flow.push_back(t.scope_ids.add(f.scope), pack(f));
    }
  }
  if (const Json* ext = table(data, "external_calls")) {
    for (const auto& [scope, entries] : v::object_of(*ext, "external_calls").items()) {
      ExternalScope x{scope, {}};
      for (const Json& e : v::array_of(entries, "external calls")) {
        const Json* kind = v::optional(e, "kind");
        const bool unresolved = kind && kind->is_string() && *kind == "unresolved";
        // The reason is taken for unresolved calls alone; an absent or empty one leaves the plain
        // tag.
        std::string reason;
        if (unresolved)
          if (const Json* r = v::optional(e, "reason"); r && v::truthy(*r)) reason = v::text_of(*r);
        const std::optional<std::int64_t> line = site_line(e);
        if (!line) continue;
        std::string name = v::text_of(v::required(e, "name"));
        x.calls.push_back({unresolved, std::move(reason), *line, std::move(name), args_of(e), indent_of(e)});
      }
      t.external_calls.push_back(t.scope_ids.add(x.scope), pack(x));
    }
  }
  if (const Json* edges = table(data, "edges")) {
    for (const Json& e : v::array_of(*edges, "edges")) {
      Edge edge;
      edge.callee = v::text_of(v::required(e, "callee"));
      edge.sites = sites_of(v::required(e, "sites"));
      // A caller is required only when the edge has sites. An edge without them keeps its row in
      // the table but names no scope.
      if (!edge.sites.empty()) edge.caller = v::text_of(v::required(e, "caller"));
      const std::uint32_t caller = edge.sites.empty() ? ScopeIds::kNone : t.scope_ids.add(edge.caller);
      t.edges.push_back(caller, pack(edge));
    }
  }
  if (candidate_edges && !candidate_edges->is_null()) {
    for (const Json& c : v::array_of(*candidate_edges, "candidate_edges")) {
      const Json* sites = v::optional(c, "sites");
      // Sites are settled before caller and callee_name are required, so a candidate with nothing
      // to show is skipped even when it lacks those.
      if (!sites) continue;
      Candidate cand;
      cand.sites = sites_of(*sites);
      if (cand.sites.empty()) continue;
      cand.caller = v::text_of(v::required(c, "caller"));
      cand.callee_name = v::text_of(v::required(c, "callee_name"));
      if (const Json* ids = v::optional(c, "candidates"); ids && !ids->is_null())
        for (const Json& id : v::array_of(*ids, "candidates")) cand.candidates.push_back(v::text_of(id));
      t.candidates.push_back(std::move(cand));
    }
  }
  t.scope_ids.seal();
  return t;
}

}  // namespace refiner::skims
