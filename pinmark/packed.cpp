/*
 * Packs scanned records into a compact form, later writes the whole project as one JSON document,
 * and separately encodes a JSON value as a byte tape. Packing copies the viewed texts into one
 * block and deflates the serialized elements, rules and lookups, so the record can be dropped.
 * Writing inflates one file at a time, splices the cascade's winners into its elements, then emits
 * the anchor cards. The plan names files, rules and elements by index, so the project must keep
 * their order.
 */
#include "pinmark/packed.h"

#include <cassert>
#include <cstring>
#include <utility>

#include <zlib.h>

#include "core/errors.h"

#include "pinmark/cascade.h"
#include "pinmark/driver.h"

namespace pinmark {

using core::Json;

namespace {

// Every text view of a packed file, in one fixed order.
template <typename F>
void for_each_text(PackedFile& p, F&& f) {
  // Views are passed by reference so that the callback can repoint them. A text view missing from
  // this walk would still point into the record after own_texts.
  FileView& v = p.view;
  f(v.key);
  for (ElementView& el : v.elements) {
    if (el.id) f(*el.id);
    for (std::string_view& c : el.classes) f(c);
    if (el.tag) f(*el.tag);
    for (auto& [name, value] : el.attrs) {
      f(name);
      f(value);
    }
  }
  for (RuleView& r : v.rules) {
    f(r.selector);
    for (auto& [prop, value] : r.declarations) {
      f(prop);
      f(value);
    }
    for (TargetView& t : r.targets) {
      f(t.kind);
      f(t.name);
    }
  }
  for (RefView& r : v.refs)
    for (TargetView& t : r.targets) {
      f(t.kind);
      f(t.name);
    }
  for (std::string_view& s : p.rule_context) f(s);
  for (std::string_view& s : p.ref_api) f(s);
}

// The views, which point into the record, moved into the file's own block.
void own_texts(PackedFile& p) {
  // Sizes are summed first because the block cannot grow once views hold addresses inside it. The
  // extra byte keeps a trailing empty view's pointer within the block.
  std::size_t total = 0;
  for_each_text(p, [&](std::string_view& s) { total += s.size(); });
  p.text = std::make_unique<char[]>(total + 1);
  char* at = p.text.get();
  for_each_text(p, [&](std::string_view& s) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    s = std::string_view(at, s.size());
    at += s.size();
  });
}

// The result points into the JSON string itself, so it lasts only as long as the record. Absent
// and non-string values both come out empty.
std::string_view str_or_empty(const Json* v) {
  if (!v || !v->is_string()) return {};
  return v->get_ref<const std::string&>();
}

const Json* field(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::string deflated(std::string_view text) {
  // compressBound gives the largest possible output, so the buffer cannot be too small; compress2
  // then replaces size with the bytes used.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  // The fastest level: the text is written out soon, and it deflates well anyway.
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), 1) != Z_OK)
    throw core::RuntimeError("zlib compression failed");
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

// uncompress needs a large enough buffer up front, hence the stored length. A shorter result also
// throws, since the stored offsets would no longer fit the text.
void inflate_into(const PackedFile& p, std::string& out) {
  out.resize(p.written_size);
  uLongf size = p.written_size;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(p.written.data()),
                 static_cast<uLong>(p.written.size())) != Z_OK ||
      size != p.written_size)
    throw core::RuntimeError("zlib decompression failed");
}

}  // namespace

PackedFile pack_record(std::string_view key, const Json& record, bool pretty) {
  const core::DumpOptions opt = pretty ? core::DumpOptions::indented(2, false) : core::DumpOptions::spaced(false);
  PackedFile p;
  p.view = file_view(key, record, ViewFor::Join);
  p.source = record.at("source").get<std::string>();
  // Each rule and lookup adds an entry even when its value is missing, so the record's indexes
  // also fit these lists.
  for (const Json& rule : record.at("rules")) p.rule_context.push_back(str_or_empty(field(rule, "at_context")));
  for (const Json& ref : record.at("js_refs")) p.ref_api.push_back(str_or_empty(field(ref, "api")));
  // Runs only after all the views are collected; from here on they no longer depend on the key or
  // the record.
  own_texts(p);
  std::string text;
  for (const Json& el : record.at("elements")) {
    text += open_object_text(core::dumps(el, opt), pretty);
    // Ends are cumulative: elements of 40 and 25 bytes give 40 and 65, and a 10-byte rules list
    // then gives rules_end 75. The lookups run to the end of the text.
    p.element_ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  text += core::dumps(record.at("rules"), opt);
  p.rules_end = static_cast<std::uint32_t>(text.size());
  text += core::dumps(record.at("js_refs"), opt);
  p.written_size = static_cast<std::uint32_t>(text.size());
  p.written = deflated(text);
  // Held until the document is written: no room to spare.
  p.element_ends.shrink_to_fit();
  p.view.elements.shrink_to_fit();
  p.view.rules.shrink_to_fit();
  p.view.refs.shrink_to_fit();
  return p;
}

void add_file(PackedProject& project, PackedFile file) {
  // Both vectors grow together, so one index serves for both. The moved views stay valid because
  // moving the file hands over its heap block without changing the address.
  project.view.files.push_back(std::move(file.view));
  project.files.push_back(std::move(file));
}

namespace {

class DocumentWriter {
 public:
  DocumentWriter(JsonOut& out, const PackedProject& project, const IndexPlan& plan)
      : out_(out), files_(project.files), view_(project.view), plan_(plan) {}

  void files() {
    out_.begin_object();
    for (std::size_t f = 0; f < files_.size(); ++f) file(f);
    out_.end();
  }

  void anchors() {
    out_.begin_object();
    for (const AnchorPlan::Card& c : plan_.anchors.cards) card(c);
    out_.end();
  }

 private:
  std::string_view key(std::size_t f) const { return view_.files[f].key; }

  void file(std::size_t f) {
    const PackedFile& p = files_[f];
    out_.key(key(f));
    out_.begin_object();
    out_.key("path");
    out_.str(key(f));
    out_.key("source");
    out_.str(p.source);
    out_.key("elements");
    out_.begin_array();
    // One buffer serves all files, so the slices below must be written before the next file is
    // inflated.
    inflate_into(p, text_);
    const std::string_view text = text_;
    std::size_t from = 0;
    for (std::size_t e = 0; e < p.element_ends.size(); ++e) {
      // The stored text lacks its closing brace, so effective can still be added as the last key;
      // end closes the object with or without winners.
      out_.resume_object(text.substr(from, p.element_ends[e] - from));
      from = p.element_ends[e];
      if (!plan_.winners.winners[f][e].empty()) {
        out_.key("effective");
        effective(f, e);
      }
      out_.end();
    }
    out_.end();
    out_.key("rules");
    out_.raw(text.substr(from, p.rules_end - from));
    out_.key("js_refs");
    out_.raw(text.substr(p.rules_end));
    out_.end();
  }

  // The winners of element e of file f: property to {uid, value}.
  void effective(std::size_t f, std::size_t e) {
    out_.begin_object();
    for (const CascadeWinner& w : plan_.winners.winners[f][e]) {
      // The winning rule may be in another file than the element, so its declaration and uid come
      // from the winner's file index.
      const RuleView& rule = view_.files[w.file].rules[w.rule];
      const auto& [prop, value] = rule.declarations[w.declaration];
      out_.key(prop);
      out_.begin_object();
      out_.key("uid");
      out_.str(site_uid("css", key(w.file), rule.line));
      out_.key("value");
      out_.str(value);
      out_.end();
    }
    out_.end();
  }

  void site(const AnchorPlan::Site& s) {
    using K = AnchorPlan::SiteKind;
    const FileView& file = view_.files[s.file];
    out_.begin_object();
    out_.key("uid");
    out_.str(plan_.anchors.uid_text(s, file.key));
    out_.key("file");
    out_.str(file.key);
    // The kind decides what s.record indexes: elements for Declared and UsedInElement, rules for
    // Styled and UsedInRule, refs for Grabbed.
    switch (s.kind) {
      case K::Declared: {
        const ElementView& el = file.elements[s.record];
        out_.key("tag");
        out_.str(el.tag.value_or(""));
        out_.key("line");
        out_.integer(el.line);
        break;
      }
      case K::Styled: {
        const RuleView& rule = file.rules[s.record];
        out_.key("selector");
        out_.str(rule.selector);
        out_.key("line");
        out_.integer(rule.line);
        out_.key("declarations");
        out_.begin_object();
        for (const auto& [prop, value] : rule.declarations) {
          out_.key(prop);
          out_.str(value);
        }
        out_.end();
        if (s.at_context) {
          out_.key("at_context");
          out_.str(files_[s.file].rule_context[s.record]);
        }
        break;
      }
      case K::Grabbed:
        out_.key("api");
        out_.str(files_[s.file].ref_api[s.record]);
        out_.key("line");
        out_.integer(file.refs[s.record].line);
        break;
      case K::UsedInRule:
      case K::UsedInElement:
        out_.key("via");
        out_.str(plan_.anchors.vias[static_cast<std::size_t>(s.via)]);
        out_.key("line");
        out_.integer(s.kind == K::UsedInRule ? file.rules[s.record].line : file.elements[s.record].line);
        break;
    }
    out_.end();
  }

  void sites(std::string_view name, const std::vector<AnchorPlan::Site>& list) {
    out_.key(name);
    out_.begin_array();
    for (const AnchorPlan::Site& s : list) site(s);
    out_.end();
  }

  void card(const AnchorPlan::Card& c) {
    out_.key(c.key());
    out_.begin_object();
    out_.key("name");
    out_.str(c.name);
    out_.key("kind");
    out_.str(c.kind);
    sites("declared", c.declared);
    sites("styled", c.styled);
    sites("grabbed", c.grabbed);
    // The flag places used_by before or after effective, as output is written in key order.
    // Without has_used_by the key is left out; with it, an empty list is still written.
    if (c.has_used_by && c.used_by_first) sites("used_by", c.used_by);
    if (c.effective_from) {
      out_.key("effective");
      effective(c.effective_from->first, c.effective_from->second);
    }
    if (c.has_used_by && !c.used_by_first) sites("used_by", c.used_by);
    out_.end();
  }

  JsonOut& out_;
  const std::vector<PackedFile>& files_;
  const ProjectView& view_;
  const IndexPlan& plan_;
  std::string text_;  // the file being written, inflated
};

}  // namespace

void write_document(JsonOut& out, std::string_view root, const PackedProject& project, const IndexPlan& plan) {
  DocumentWriter w(out, project, plan);
  out.begin_object();
  out.key("schema");
  out.str(SCHEMA);
  out.key("root");
  out.str(root);
  out.key("files");
  w.files();
  out.key("anchors");
  w.anchors();
  out.end();
  out.flush();
}

namespace {

class TapeWriter {
 public:
  explicit TapeWriter(std::string& out) : out_(out) {}

  void value(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: tag(TapeTag::Null); return;
      case Json::value_t::boolean: tag(v.get<bool>() ? TapeTag::True : TapeTag::False); return;
      case Json::value_t::number_integer: {
        const auto n = static_cast<std::uint64_t>(v.get<std::int64_t>());
        tag(TapeTag::Int);
        // Zigzag keeps small negatives short: 3 becomes 6, and -3 becomes 5, because the shifted
        // value is inverted when the sign is negative. The shift is done unsigned, so the full
        // 64-bit range fits.
        varint((n << 1) ^ (v.get<std::int64_t>() < 0 ? ~std::uint64_t{0} : 0));
        return;
      }
      case Json::value_t::number_unsigned:
        tag(TapeTag::Uint);
        varint(v.get<std::uint64_t>());
        return;
      case Json::value_t::number_float: {
        const double d = v.get<double>();
        tag(TapeTag::Float);
        // The bytes keep the machine's own order, so the reader must share it.
        out_.append(reinterpret_cast<const char*>(&d), sizeof d);
        return;
      }
      case Json::value_t::string: text(v.get_ref<const std::string&>()); return;
      case Json::value_t::array:
        tag(TapeTag::List);
        varint(v.size());
        for (const Json& x : v) value(x);
        return;
      case Json::value_t::object: object(v); return;
      default: throw core::TypeError("value cannot be converted to Python");
    }
  }

 private:
  void tag(TapeTag t) { out_ += static_cast<char>(t); }

  // Seven bits per byte, lowest group first, with the high bit set on all but the last: 300
  // becomes 0xAC 0x02, and zero still takes one byte.
  void varint(std::uint64_t n) {
    while (n >= 0x80) {
      out_ += static_cast<char>((n & 0x7F) | 0x80);
      n >>= 7;
    }
    out_ += static_cast<char>(n);
  }

  void text(std::string_view s) {
    tag(TapeTag::Str);
    varint(s.size());
    out_.append(s);
  }

  void key(std::string_view k) {
    // The position in TAPE_KEYS is what gets written, so reordering the table changes the tape's
    // meaning. The key "tag" takes two bytes, its Key tag and index 6.
    for (std::size_t i = 0; i < TAPE_KEYS.size(); ++i)
      if (TAPE_KEYS[i] == k) {
        tag(TapeTag::Key);
        out_ += static_cast<char>(i);
        return;
      }
    text(k);
  }

  void object(const Json& v) {
    // Tuples, sets and big ints are held as JSON objects too, so they must be recognised before
    // the dict case, which would write their inner form as ordinary keys.
    if (core::is_tuple(v)) {
      const Json& items = core::tagged_items(v);
      tag(TapeTag::Tuple);
      varint(items.size());
      for (const Json& x : items) value(x);
      return;
    }
    if (core::is_set(v) || core::is_big_int(v)) throw core::TypeError("value cannot be converted to Python");
    tag(TapeTag::Dict);
    varint(v.size());
    for (const auto& kv : v.items()) {
      key(kv.key());
      value(kv.value());
    }
  }

  std::string& out_;
};

}  // namespace

// A refused value throws through the recursion, so the caller never receives a partial tape.
std::string host_tape(const Json& value) {
  std::string out;
  TapeWriter(out).value(value);
  out.shrink_to_fit();
  return out;
}

}  // namespace pinmark
