/*
 * Collects a file's raw facts in one walk of its syntax tree, then files each fact under the
 * structure item that holds its first byte. walk_facts runs first and fills WalkedFacts;
 * per_scope_facts consumes that, adds the mentions, and turns start bytes into scope names through
 * one SpanIndex. Calls and mentions name the innermost function, bindings and flow lines take the
 * innermost item of either kind, and field writes go to an owning container. Definitions and flow
 * lines gather in OrderedIndex maps that become JSON at the end, so scopes keep first-use order.
 */
#include "terrain2/filepass/scope_facts.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/text.h"
#include "terrain2/constants.h"
#include "terrain2/extract/assignments.h"
#include "terrain2/extract/calls.h"
#include "terrain2/extract/css.h"
#include "terrain2/extract/flow.h"
#include "terrain2/extract/mentions.h"
#include "terrain2/extract/walk.h"
#include "terrain2/structure/items.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

namespace {

using core::Json;

// Says that no item of the asked kind holds the offset; negative because 0 is a valid position in
// the flat list.
constexpr std::ptrdiff_t kNone = -1;

// The three innermost-item lookups (function, type, any) for a batch of byte
// offsets, answered by one sweep over the offsets in order instead of a scan
// of every item per fact. Among the items holding an offset
// (start_byte <= offset < end_byte) the one with the smallest span wins, the
// earliest in the flat list on ties, exactly as the per-offset scan picks.
class SpanIndex {
 public:
  // Example with function F [0,100), class C [10,50) and method M [20,30): offset 25 gives
  // function M, type C, any M. At offset 40 M has ended, so function is F, type is C, and any is C
  // because its span of 40 beats F's 100.
  SpanIndex(const std::vector<Json*>& flat, std::vector<std::int64_t> offsets) : flat_(flat) {
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    if (offsets.empty()) return;
    struct Span {
      std::int64_t s, e;
      int kind;  // 0 function, 1 other
    };
    std::vector<Span> spans;
    spans.reserve(flat.size());
    for (const Json* item : flat) {
      const Json& t = st::need(*item, "type");
      // The string check comes first because get_ref throws on another JSON type; an item whose
      // type is not a string counts as a non-function.
      const bool fn = t.is_string() && (t.get_ref<const std::string&>() == "Function" ||
                                        t.get_ref<const std::string&>() == "Method");
      spans.push_back({st::need_int(*item, "start_byte"), st::need_int(*item, "end_byte"), fn ? 0 : 1});
    }
    // Positions are sorted rather than the spans themselves, so an index into spans stays an index
    // into flat, which qual() relies on.
    std::vector<std::size_t> by_start(spans.size());
    for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](std::size_t a, std::size_t b) { return spans[a].s < spans[b].s; });
    // Active items ordered by (size, flat index); one set per kind, the
    // "any" answer is the better head of the two.
    using Key = std::pair<std::int64_t, std::size_t>;
    std::set<Key> active[2];
    std::multimap<std::int64_t, std::size_t> ends;  // end_byte -> item
    std::size_t next = 0;
    for (const std::int64_t off : offsets) {
      while (next < by_start.size() && spans[by_start[next]].s <= off) {
        const std::size_t i = by_start[next++];
        // Offsets ascend, so an item that has ended by this one cannot hold a later one and is
        // never entered.
        if (spans[i].e > off) {
          active[spans[i].kind].insert({spans[i].e - spans[i].s, i});
          ends.emplace(spans[i].e, i);
        }
      }
      // Runs after the admissions and before the answer. The end is exclusive: an item ending at
      // 30 is dropped for offset 30. The key is rebuilt from the same span values so that erase
      // finds exactly the entry inserted.
      while (!ends.empty() && ends.begin()->first <= off) {
        const std::size_t i = ends.begin()->second;
        active[spans[i].kind].erase({spans[i].e - spans[i].s, i});
        ends.erase(ends.begin());
      }
      Answer a;
      if (!active[0].empty()) a.function = static_cast<std::ptrdiff_t>(active[0].begin()->second);
      if (!active[1].empty()) a.type = static_cast<std::ptrdiff_t>(active[1].begin()->second);
      // With one kind absent the other is the answer; with both absent this leaves any at kNone.
      if (a.function == kNone) a.any = a.type;
      else if (a.type == kNone) a.any = a.function;
      else a.any = *active[0].begin() < *active[1].begin() ? a.function : a.type;
      answers_.emplace(off, a);
    }
  }

  // Tagged qualified name of the innermost function or method, or "<module>".
  std::string caller_key(std::int64_t off) const { return qual(find(off).function); }
  // Tagged qualified name of the innermost item of any kind, or "<module>".
  std::string scope_key(std::int64_t off) const { return qual(find(off).any); }
  // The innermost non-function item, when there is one.
  std::ptrdiff_t type_at(std::int64_t off) const { return find(off).type; }
  std::string qual(std::ptrdiff_t i) const {
    return i == kNone ? std::string("<module>") : st::need_str(*flat_[static_cast<std::size_t>(i)], "qualified_name");
  }

 private:
  struct Answer {
    std::ptrdiff_t function = kNone, type = kNone, any = kNone;
  };
  // at() throws for an offset that was not given to the constructor, so a new kind of fact must
  // add its start bytes to that list before it can ask for a scope.
  const Answer& find(std::int64_t off) const { return answers_.at(off); }

  // Held by reference: the vector and the items it points to must stay in place for as long as
  // names are looked up.
  const std::vector<Json*>& flat_;
  std::unordered_map<std::int64_t, Answer> answers_;
};

// An insertion-ordered map of key -> value with hashed lookup (the ordered
// Json object finds keys by a linear scan).
template <class V>
struct OrderedIndex {
  std::vector<std::pair<std::string, V>> entries;
  std::unordered_map<std::string, std::size_t> at;
  // The returned reference lasts until the next new key, which may reallocate entries. Finish with
  // one slot before asking the same map for another.
  V& operator[](const std::string& k) {
    auto [it, fresh] = at.try_emplace(k, entries.size());
    if (fresh) entries.emplace_back(k, V{});
    return entries[it->second].second;
  }
};

using NameMap = OrderedIndex<Json>;  // name -> [DefEntry]

// An object of keys known to be unique, filled without ordered_json's
// linear key search.
template <class V, class Fill>
Json unique_keyed(std::vector<std::pair<std::string, V>>& entries, Fill&& fill) {
  Json out = Json::object();
  // The ordered object is a vector of pairs underneath, and appending through that base skips the
  // key search. It also skips the duplicate check, so a repeated key would be stored twice. fill
  // may move from each value, which leaves entries spent.
  auto& pairs = static_cast<std::vector<Json::object_t::value_type>&>(out.get_ref<Json::object_t&>());
  pairs.reserve(entries.size());
  for (auto& [k, v] : entries) pairs.emplace_back(k, fill(v));
  return out;
}

std::int64_t indent_of(const std::vector<std::int64_t>& indents, std::int64_t line) {
  if (line < 1 || line > static_cast<std::int64_t>(indents.size())) return 0;
  return indents[static_cast<std::size_t>(line - 1)];
}

bool true_under(const Json& m, std::string_view key) {
  const Json* v = st::get(m, key);
  return v && core::truthy(*v);
}

// "a::b::c" split at "::" gives "a::b". No separator and a separator at the very start both give
// an empty string, which owner_key reads as no enclosing name.
std::string before_last(const std::string& s, std::string_view sep) {
  const auto at = s.rfind(sep);
  return at == std::string::npos ? std::string() : s.substr(0, at);
}

// from must not be empty, or the position would never advance. Replaced text is not scanned again:
// ":::" with "::" to ":" gives "::".
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  for (std::size_t at; (at = s.find(from, i)) != std::string_view::npos; i = at + from.size()) {
    out.append(s.substr(i, at - i));
    out.append(to);
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace

// The riders are references, so what they find stays in the caller's visitors, while the facts are
// returned by value. A null root gives empty lists without visiting anything.
WalkedFacts walk_facts(TSNode root, std::string_view src, std::string_view language, WalkRiders riders) {
  WalkedFacts out;
  if (ts_node_is_null(root)) return out;
  ex::CallVisitor calls(root, src, language);
  ex::AssignVisitor assigns(root, src, language);
  ex::FlowVisitor flows(root, src);
  if (language == "python") {
    ex::StylesheetVisitor sheets(root, src);
    ex::shared_walk(root, ts_node_parent(root), riders.types, calls, assigns, flows, sheets, riders.exprs, riders.imports);
    out.sheets = sheets.take();
  } else {
    ex::shared_walk(root, ts_node_parent(root), riders.types, calls, assigns, flows, riders.exprs, riders.imports);
  }
  out.calls = calls.take();
  out.assigns = assigns.take();
  out.flows = flows.take();
  return out;
}

ScopeFactsResult per_scope_facts(WalkedFacts walked, TSNode root, std::string_view src, std::string_view language,
                                 Json& tree, const std::vector<Json*>& flat,
                                 const std::vector<std::int64_t>& line_indents, std::string_view text) {
  ScopeFactsResult out;
  const bool python = language == "python";
  Json calls = std::move(walked.calls);
  Json mentions = ex::find_mentions(src, root, language);
  Json assigns = std::move(walked.assigns);
  Json flows = std::move(walked.flows);

  // The start bytes of all four lists are gathered before the index is built, since it answers
  // only for offsets it was given.
  std::vector<std::int64_t> offsets;
  offsets.reserve(calls.size() + mentions.size() + assigns.size() + flows.size());
  for (const Json* list : {&calls, &mentions, &assigns, &flows})
    for (const Json& rec : *list) offsets.push_back(st::need_int(rec, "start_byte"));
  const SpanIndex index(flat, std::move(offsets));

  // Calls, in their stored form.
  for (const Json& rec : calls) {
    const std::int64_t line = st::need_int(rec, "line");
    Json c = Json::object();
    // A call in a class body outside any function is filed under "<module>", because only
    // functions and methods count as callers.
    c["caller"] = index.caller_key(st::need_int(rec, "start_byte"));
    c["callee"] = st::need(rec, "callee_path");
    c["line"] = line;
    c["indent"] = indent_of(line_indents, line);
    if (const Json* args = st::get(rec, "args")) c["args"] = *args;
    if (const Json* d = st::get(rec, "_recv_dropped"); d && d->is_boolean() && d->get<bool>()) c["_recv_dropped"] = true;
    out.calls.push_back(std::move(c));
  }

  // Mentions.
  for (const Json& rec : mentions) {
    Json m = Json::object();
    for (const auto& [k, v] : rec.items())
      if (k != "start_byte") m[k] = v;
    m["scope"] = index.caller_key(st::need_int(rec, "start_byte"));
    out.mentions.push_back(std::move(m));
  }

  // Scope maps.
  OrderedIndex<NameMap> defs;
  OrderedIndex<Json> flow;
  std::unordered_set<std::string> container_quals;
  for (const Json* item : flat) {
    const Json& t = st::need(*item, "type");
    const bool fn = t.is_string() && (t.get_ref<const std::string&>() == "Function" ||
                                      t.get_ref<const std::string&>() == "Method");
    // The function test matches the one in SpanIndex, so these are the names of the items type_at
    // can return.
    if (!fn) container_quals.insert(st::need_str(*item, "qualified_name"));
  }
  // Finds the container for a field write. An enclosing non-function item wins. Otherwise the
  // scope's name is cut at its last "::", then at its last ".", and a part that names a known
  // container is taken: "Foo::bar" gives "Foo". If neither is known, the "::" part is used anyway,
  // and "<module>" when there is none.
  const auto owner_key = [&](std::int64_t byte) -> std::string {
    if (const auto t = index.type_at(byte); t != kNone) return index.qual(t);
    const std::string s = index.scope_key(byte);
    for (const std::string_view sep : {std::string_view("::"), std::string_view(".")}) {
      std::string part = before_last(s, sep);
      if (!part.empty() && container_quals.count(part)) return part;
    }
    std::string part = before_last(s, "::");
    return part.empty() ? std::string("<module>") : part;
  };
  // A slot just created by operator[] is null, and becomes an array on first use.
  const auto list_of = [](Json& slot) -> Json& {
    if (slot.is_null()) slot = Json::array();
    return slot;
  };

  // Assignments: bindings, bind-less statements as flow lines, field writes.
  for (const Json& rec : assigns) {
    const std::int64_t start = st::need_int(rec, "start_byte");
    const std::int64_t line = st::need_int(rec, "line");
    const std::string k = index.scope_key(start);
    const std::int64_t ind = indent_of(line_indents, line);
    const Json& binds = st::need(rec, "binds");
    if (!binds.empty()) {
      // This reference must not be used after the block: the field write below may add a scope to
      // defs and move its entries.
      NameMap& names = defs[k];
      for (const Json& b : binds) {
        Json e = Json::object();
        e["line"] = line;
        e["rhs"] = st::need(b, "rhs");
        e["kind"] = st::need(b, "kind");
        e["indent"] = ind;
        if (true_under(b, "aug")) e["aug"] = true;
        // One statement binding several names: each keeps the statement as written.
        if (binds.size() > 1) e["unpack"] = st::need(rec, "text");
        list_of(names[st::need_str(b, "name")]).push_back(std::move(e));
      }
    } else {
      Json e = Json::object();
      e["line"] = line;
      e["text"] = st::need(rec, "text");
      e["indent"] = ind;
      list_of(flow[k]).push_back(std::move(e));
    }
    // A field write is recorded in addition to the binding or flow line above, not instead of it.
    if (const Json* field = st::get(rec, "field"); field && field->is_object() && !field->empty()) {
      Json e = Json::object();
      e["line"] = line;
      e["rhs"] = st::need(*field, "rhs");
      e["kind"] = st::need(*field, "kind");
      e["indent"] = ind;
      // The entry is stored under the container, so the scope that makes the write has to be kept
      // here.
      e["scope"] = k;
      if (true_under(*field, "aug")) e["aug"] = true;
      list_of(defs[owner_key(start)][st::need_str(*field, "name")]).push_back(std::move(e));
    }
  }

  // Flow statements.
  for (const Json& rec : flows) {
    const std::int64_t line = st::need_int(rec, "line");
    Json e = Json::object();
    e["line"] = line;
    e["text"] = st::need(rec, "text");
    e["indent"] = indent_of(line_indents, line);
    // Flow entries from assignments are already in these lists, so on a shared line they stay
    // ahead of these after the stable sort.
    list_of(flow[index.scope_key(st::need_int(rec, "start_byte"))]).push_back(std::move(e));
  }

  // Flow lines by line (stable: statements of one line keep their order),
  // capped with one overflow entry.
  const std::size_t cap = static_cast<std::size_t>(BODY_MAX_PER_SCOPE);
  out.scope_flow = unique_keyed(flow.entries, [&](Json& list) {
    std::vector<Json> lines(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    std::stable_sort(lines.begin(), lines.end(), [](const Json& a, const Json& b) {
      return a["line"].get<std::int64_t>() < b["line"].get<std::int64_t>();
    });
    Json kept = Json::array();
    const std::size_t n = std::min(lines.size(), cap);
    for (std::size_t i = 0; i < n; ++i) kept.push_back(std::move(lines[i]));
    // With a cap of 3 and 5 lines, three are kept and a fourth entry reads "... (+2 more)". It
    // carries the line of the last dropped statement, whose value is still intact because only the
    // first cap entries were moved out.
    if (lines.size() > cap) {
      Json more = Json::object();
      more["line"] = lines.back()["line"];
      more["text"] = "... (+" + std::to_string(lines.size() - cap) + " more)";
      kept.push_back(std::move(more));
    }
    return kept;
  });

  // CSS rules of Python string literals: items after the code items and
  // one name map per rule key.
  // `flat` points into `tree`: the new items join it only at the end.
  if (python) {
    Json css_items = Json::array();
    for (const ex::EmbeddedStylesheet& sheet : walked.sheets) {
      for (const Json& rule : ex::extract_css_rules(sheet.css_text, sheet.base_line)) {
        const std::string& selector = st::need_str(rule, "selector");
        // "a::before" becomes "css::a:before", so the selector's own "::" is not mistaken for a
        // separator of qualified names.
        const std::string qual = "css::" + replace_all(selector, "::", ":");
        Json item = st::new_item(6);
        item["name"] = selector;
        item["qualified_name"] = qual;
        item["type"] = "CssRule";
        item["start_line"] = st::need(rule, "line");
        item["end_line"] = st::need(rule, "end_line");
        item["children"] = Json::array();
        css_items.push_back(std::move(item));
        // A selector that occurs twice yields two items but one name map, with the later
        // declarations appended to the same property lists.
        NameMap& names = defs[qual];
        for (const Json& d : st::need(rule, "declarations")) {
          Json e = Json::object();
          e["line"] = st::need(d, "line");
          e["rhs"] = st::need(d, "value");
          e["kind"] = "css";
          e["indent"] = 0;
          list_of(names[st::need_str(d, "property")]).push_back(std::move(e));
        }
      }
    }
    // Growing the array can move its items and invalidate the pointers in flat, which index reads
    // too, so no scope lookup may follow this.
    for (Json& item : css_items) tree.push_back(std::move(item));
  }
  (void)text;

  // Moves the lists out of defs, so this must come after the last definition is added.
  out.scope_defs = unique_keyed(defs.entries, [](NameMap& names) {
    return unique_keyed(names.entries, [](Json& list) { return std::move(list); });
  });
  return out;
}

}  // namespace terrain2::filepass
