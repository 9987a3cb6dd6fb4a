#include "colloquy/index/resolve.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "colloquy/index/checks.h"
#include "colloquy/index/rows.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/workers.h"
#include "terrain2/terrain2.h"

namespace colloquy::index {

namespace {

constexpr std::size_t kAmbiguousRows = 20;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Appends `norm(s)`: every backslash made "/", then lower-cased.
void append_norm(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out.append(s);
  bool ascii = true;
  for (std::size_t i = start; i < out.size(); ++i) {
    const auto u = static_cast<unsigned char>(out[i]);
    if (u == '\\') out[i] = '/';
    else if (u >= 'A' && u <= 'Z') out[i] = static_cast<char>(u - 'A' + 'a');
    else if (u >= 0x80) ascii = false;
  }
  if (ascii) return;
  // the letters of other scripts: the full mapping over the slashed text
  const std::string slashed = out.substr(start);
  out.resize(start);
  out += core::text::lower_full(slashed);
}

std::string norm(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_norm(out, s);
  return out;
}

// Whether a normal form equals the needle or ends with "/" and the needle.
bool meets(std::string_view form, std::string_view needle) {
  if (form.size() == needle.size()) return form == needle;
  return form.size() > needle.size() && form[form.size() - needle.size() - 1] == '/' && form.ends_with(needle);
}

// The length of the valid UTF-8 sequence at i, 0 when the byte starts none.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  return n != 0 && i + n <= s.size() && core::text::is_valid_utf8(s.substr(i, n)) ? n : 0;
}

}  // namespace

std::string strip_tags(std::string_view s) {
  if (s.find('#') == std::string_view::npos || core::text::is_valid_utf8(s))
    return terrain2::structure::strip_uid_tags(s);
  // Lone surrogates (kept from the host's text) are no UTF-8 for the pattern:
  // strip the valid runs between them (a tag is ASCII and never spans one).
  std::string out;
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_at(s, i);
    if (n != 0) {
      i += n;
      continue;
    }
    out += terrain2::structure::strip_uid_tags(s.substr(run, i - run));
    out.push_back(s[i]);
    run = ++i;
  }
  out += terrain2::structure::strip_uid_tags(s.substr(run));
  return out;
}

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool kind_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// strip_tags of an ASCII text into out, without the pattern: on ASCII its
// classes are these, a "#", letters and underscores, then "$" and hex
// digits or else decimal ones, each run as long as it goes.
void strip_ascii_tags(std::string& out, std::string_view s) {
  out.clear();
  std::size_t kept = 0;
  for (std::size_t at = s.find('#'); at != std::string_view::npos; at = s.find('#', at)) {
    std::size_t end = at + 1;
    while (end < s.size() && kind_char(s[end])) ++end;
    if (end == at + 1) {
      ++at;
      continue;
    }
    const std::string_view kind = s.substr(at + 1, end - at - 1);
    if (end + 1 < s.size() && s[end] == '$' && lower_hex(s[end + 1])) {
      end += 2;
      while (end < s.size() && lower_hex(s[end])) ++end;
    } else {
      while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    }
    if (terrain2::structure::is_item_kind(kind)) {
      out.append(s.substr(kept, at - kept));
      kept = end;
    }
    at = end;
  }
  out.append(s.substr(kept));
}

// The tables of node positions [from, to), made on one worker.
ResolveTables tables_part(const CodeIndex& ix, std::size_t from, std::size_t to) {
  ResolveTables part;
  part.form_ends.reserve((to - from) * 2 + 1);
  part.tagged.reserve(to - from);
  part.qualified_at.reserve(to - from);
  part.last_bytes.reserve((to - from) * 2);
  part.form_ends.push_back(0);
  std::string lowered, tag_free;
  for (std::size_t i = from; i < to; ++i) {
    const std::string& id = ix.node_order[i];
    append_norm(part.forms, id);
    part.form_ends.push_back(part.forms.size());
    bool tagged = false;
    if (id.find('#') != std::string::npos) {
      if (is_ascii(id)) strip_ascii_tags(tag_free, id);
      else tag_free = strip_tags(id);
      tagged = tag_free.size() != id.size();
      if (tagged) append_norm(part.forms, tag_free);
    }
    part.form_ends.push_back(part.forms.size());
    part.tagged.push_back(tagged);
    const std::string_view full = part.full(i - from), tag_free = part.stripped(i - from);
    const std::size_t sep = tag_free.find("::");
    part.qualified_at.push_back(sep == std::string_view::npos ? 0 : sep + 2);
    part.last_bytes.push_back(full.empty() ? '\0' : full.back());
    part.last_bytes.push_back(tag_free.empty() ? '\0' : tag_free.back());
    const auto label = ix.map.symbols[i].member("label");
    if (!label || !label->is_string()) continue;
    lower_into(lowered, label->text());
    part.labels += lowered;
    part.label_ends.push_back(part.labels.size());
    part.label_nodes.push_back(i);
  }
  return part;
}

// Appends a part's entries, its offsets moved past what `to` holds.
void append_part(ResolveTables& to, const ResolveTables& part) {
  const std::size_t forms_at = to.forms.size(), labels_at = to.labels.size();
  to.forms += part.forms;
  for (std::size_t k = 1; k < part.form_ends.size(); ++k) to.form_ends.push_back(forms_at + part.form_ends[k]);
  to.tagged.insert(to.tagged.end(), part.tagged.begin(), part.tagged.end());
  to.qualified_at.insert(to.qualified_at.end(), part.qualified_at.begin(), part.qualified_at.end());
  to.last_bytes.insert(to.last_bytes.end(), part.last_bytes.begin(), part.last_bytes.end());
  to.labels += part.labels;
  for (std::size_t end : part.label_ends) to.label_ends.push_back(labels_at + end);
  to.label_nodes.insert(to.label_nodes.end(), part.label_nodes.begin(), part.label_nodes.end());
}

// The ids per worker's part: the forms cost a tag pattern and a fold per id.
constexpr std::size_t kTablesPart = 2048;

ResolveTables make_resolve_tables(const CodeIndex& ix) {
  const std::size_t n = ix.node_order.size();
  const std::size_t parts = (n + kTablesPart - 1) / kTablesPart;
  std::vector<ResolveTables> made(parts);
  core::run_parallel(parts, core::usable_cpus(), [&](std::size_t k) {
    made[k] = tables_part(ix, k * kTablesPart, std::min(n, (k + 1) * kTablesPart));
  });
  ResolveTables out;
  out.form_ends.reserve(n * 2 + 1);
  out.tagged.reserve(n);
  out.qualified_at.reserve(n);
  out.last_bytes.reserve(n * 2);
  out.form_ends.push_back(0);
  for (ResolveTables& part : made) {
    append_part(out, part);
    part = ResolveTables();
  }
  return out;
}

// One call of `resolve` over the index's tables.
class Resolution {
 public:
  Resolution(const CodeIndex& ix, const ResolveTables& t) : ix_(ix), t_(t) {}

  // `_short_id_hits`: the ids one of whose forms meets a needle.
  std::vector<std::string> short_id_hits(std::string_view text) { return std::move(short_id_hits_each({text}).front()); }

  // The same for several texts in one pass over the forms: per text, its hits.
  std::vector<std::vector<std::string>> short_id_hits_each(const std::vector<std::string_view>& texts) {
    struct Needles {
      std::string first, second;
      bool two;
      std::optional<char> last;  // the last byte both needles end with, when they do
    };
    std::vector<Needles> needles;
    needles.reserve(texts.size());
    for (std::string_view text : texts) {
      std::string first = norm(text), second = norm(strip_tags(text));
      const bool two = second != first;
      std::optional<char> last;
      if (!first.empty() && !second.empty() && first.back() == second.back()) last = first.back();
      needles.push_back({std::move(first), std::move(second), two, last});
    }
    std::vector<std::vector<std::string>> hits(texts.size());
    for (std::size_t i = 0; i < ix_.node_order.size(); ++i) {
      const char f_last = t_.full_last(i), t_last = t_.stripped_last(i);
      for (std::size_t k = 0; k < needles.size(); ++k) {
        const Needles& n = needles[k];
        // A form meets a needle only when it ends with it: most ids end otherwise.
        if (n.last && *n.last != f_last && *n.last != t_last) continue;
        const std::string_view f = t_.full(i), t = t_.stripped(i);
        if (meets(f, n.first) || (n.two && meets(f, n.second)) || meets(t, n.first) || (n.two && meets(t, n.second)))
          hits[k].push_back(ix_.node_order[i]);
      }
    }
    return hits;
  }

  // The qualified part of each tag-free form is q or ends with "." and q.
  std::vector<std::string> dotted_name_hits(const std::string& q) {
    std::vector<std::string> hits;
    for (std::size_t i = 0; i < ix_.node_order.size(); ++i) {
      if (!q.empty() && t_.stripped_last(i) != q.back()) continue;  // a hit ends with q
      const std::string_view part = t_.qualified(i);
      const bool hit = part.size() == q.size() ? part == q
                                               : part.size() > q.size() && part[part.size() - q.size() - 1] == '.' &&
                                                     part.ends_with(q);
      if (hit) hits.push_back(ix_.node_order[i]);
    }
    return hits;
  }

  // A dotted module path: the longest head that names a file wins.
  std::vector<std::string> module_path_hits(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
      const std::size_t dot = text.find('.', start);
      parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    std::vector<std::string> candidates;  // in the order they are tried
    for (std::size_t i = parts.size(); i >= 1; --i) {
      std::string head = parts[0];
      for (std::size_t k = 1; k < i; ++k) head.append("/").append(parts[k]);
      std::string tail = i == parts.size() ? "<module>" : parts[i];
      for (std::size_t k = i + 1; k < parts.size(); ++k) tail.append(".").append(parts[k]);
      for (const char* ending : {".py", "/__init__.py"}) {
        std::string candidate = head;
        candidate.append(ending).append("::").append(tail);
        candidates.push_back(std::move(candidate));
      }
    }
    std::vector<std::vector<std::string>> hits =
        short_id_hits_each(std::vector<std::string_view>(candidates.begin(), candidates.end()));
    for (std::vector<std::string>& found : hits)
      if (!found.empty()) return std::move(found);
    return {};
  }

 private:
  const CodeIndex& ix_;
  const ResolveTables& t_;
};

std::vector<std::string> ids_of(const std::vector<const std::string*>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const std::string* id : ids) out.push_back(*id);
  return out;
}

// Decimal digits as a number; a number past the 64-bit range reads as the
// largest one, which no span holds either.
std::int64_t read_line(std::string_view digits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (n > (kMax - d) / 10) return kMax;
    n = n * 10 + d;
  }
  return n;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void lower_into(std::string& out, std::string_view s) {
  out.assign(s);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      out = core::text::lower_full(s);
      return;
    }
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
}

std::string lower_text(std::string_view s) {
  std::string out;
  lower_into(out, s);
  return out;
}

const ResolveTables& CodeIndex::resolve_tables() const {
  std::call_once(resolve_tables_->once,
                 [this] { resolve_tables_->tables = std::make_shared<const ResolveTables>(make_resolve_tables(*this)); });
  return *resolve_tables_->tables;
}

void label_hits(const CodeIndex& ix, const std::string& q, std::vector<const std::string*>& exact,
                std::vector<const std::string*>& partial) {
  const ResolveTables& t = ix.resolve_tables();
  const std::vector<std::size_t>& ends = t.label_ends;
  const auto hit = [&](std::size_t k, bool whole) {
    (whole ? exact : partial).push_back(&ix.node_order[t.label_nodes[k]]);
  };
  if (q.empty()) {  // every label holds it
    for (std::size_t k = 0; k < ends.size(); ++k) hit(k, ends[k] == (k == 0 ? 0 : ends[k - 1]));
    return;
  }
  // One search through all the labels: a match is a label's when it ends
  // within it, and a label is done with at its first match.
  const std::string_view all(t.labels);
  auto label = ends.begin();
  for (std::size_t at = all.find(q); at != std::string_view::npos;) {
    label = std::upper_bound(label, ends.end(), at);  // the label holding `at`
    const std::size_t begin = label == ends.begin() ? 0 : *(label - 1), end = *label;
    if (at + q.size() <= end) hit(static_cast<std::size_t>(label - ends.begin()), at == begin && at + q.size() == end);
    at = all.find(q, end);
  }
}

std::vector<std::string> resolve(const CodeIndex& ix, const std::string& name_or_id) {
  const std::string& text = name_or_id;
  if (ix.nodes.count(text) != 0) return {text};
  Resolution r(ix, ix.resolve_tables());
  const bool has_scope = contains(text, "::");
  if (has_scope) {
    if (std::vector<std::string> hits = r.short_id_hits(text); !hits.empty()) return hits;
  }
  const std::string q = lower_text(text);
  std::vector<const std::string*> exact, partial;
  label_hits(ix, q, exact, partial);
  if (!exact.empty()) return ids_of(exact);
  if (contains(text, ".")) {
    if (std::vector<std::string> hits = r.dotted_name_hits(q); !hits.empty()) return hits;
    if (!has_scope && !contains(text, "/") && !contains(text, "\\")) {
      if (std::vector<std::string> hits = r.module_path_hits(text); !hits.empty()) return hits;
    }
  }
  if (!partial.empty()) return ids_of(partial);
  if (const HeldText* mod = ix.module_id_by_path.find(text)) return {mod->str()};
  if (std::optional<std::string> id = resolve_line_locator(ix, text)) return {*id};
  return {};
}

Json resolve_one(const CodeIndex& ix, const std::string& name_or_id) {
  const std::vector<std::string> ids = resolve(ix, name_or_id);
  if (ids.empty()) return Json();
  if (ids.size() == 1) return brief(ix, ids.front());
  Json rows = Json::array();
  for (std::size_t i = 0; i < ids.size() && i < kAmbiguousRows; ++i) rows.push_back(brief(ix, ids[i]));
  Json out = Json::object();
  out["ambiguous"] = std::move(rows);
  return out;
}

std::optional<std::string> resolve_line_locator(const CodeIndex& ix, const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view digits = std::string_view(text).substr(colon + 1);
  if (!all_digits(digits)) return std::nullopt;
  const HeldText* held_id = ix.module_id_by_path.find(text.substr(0, colon));
  const std::string* module_id = held_id == nullptr ? nullptr : &held_id->str();
  if (module_id == nullptr) return std::nullopt;
  const std::int64_t line = read_line(digits);
  const std::optional<Json> module_value = ix.node_value(*module_id);
  const Json* module = module_value ? &*module_value : nullptr;
  const Json* path = module == nullptr ? nullptr : optional(*module, "path");
  if (path == nullptr || !path->is_string()) return *module_id;
  const std::uint32_t innermost = ix.line_spans().innermost(path->get_ref<const std::string&>(), line);
  return innermost == LineSpans::kNone ? *module_id : ix.node_order[innermost];
}

std::string root_relative_name(const std::string& name, const std::optional<std::string>& root) {
  if (!root || name.empty() || name.front() != '/') return name;
  std::string path = name, suffix;
  if (const std::size_t colon = name.rfind(':'); colon != std::string::npos && colon + 1 < name.size() &&
                                                 all_digits(std::string_view(name).substr(colon + 1))) {
    path = name.substr(0, colon);
    suffix = name.substr(colon);
  }
  std::optional<std::string> rel = core::paths::relative_inside(path, *root);
  if (!rel && !suffix.empty()) {  // a file whose name ends in ":digits"
    rel = core::paths::relative_inside(name, *root);
    suffix.clear();
  }
  if (!rel) return name;
  return (*rel == "." ? std::string() : *rel) + suffix;
}

Json no_symbol_matching(const std::string& name) {
  Json out = Json::object();
  out["error"] = "no symbol matching " + core::text::quoted(name);
  return out;
}

bool is_single(const Json& resolved) { return resolved.is_object() && !resolved.contains("ambiguous"); }

}  // namespace colloquy::index
