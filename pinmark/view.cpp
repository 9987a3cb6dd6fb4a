/*
 * Checks JSON project records and turns them into views that point into the strings of that JSON.
 * view_of passes each file to file_view, which reads elements through read_element, then rules,
 * and for the join also the lookups. The purpose decides how much is read and therefore how much
 * is checked: under Cascade, the join's fields keep their defaults and a fault in them goes
 * unreported. The first bad value throws, so no partial view is returned.
 */
#include "pinmark/view.h"

#include "core/errors.h"
#include "pinmark/records.h"

namespace pinmark {

using core::Json;

namespace {

// The view points at the string inside the JSON value, without a copy. `what` opens the error
// text, as in "a class must be a str".
std::string_view str_of(const Json& v, const char* what) {
  if (!v.is_string()) throw core::TypeError(std::string(what) + " must be a str");
  return v.get_ref<const std::string&>();
}

// Nothing is converted: a float such as 3.0 or a bool is refused as well.
std::int64_t int_of(const Json& v, const char* what) {
  if (!v.is_number_integer()) throw core::TypeError(std::string(what) + " must be an int");
  return v.get<std::int64_t>();
}

// A value that may be absent or none.
const Json* optional_field(const Json& record, std::string_view key) {
  const Json* v = record_field(record, key);
  return v && !v->is_null() ? v : nullptr;
}

// The kinds whose name must be a string. "pseudo", which the selector parser also emits, is not
// among them.
bool names_a_handle(std::string_view kind) {
  return kind == "id" || kind == "class" || kind == "tag" || kind == "attr";
}

std::vector<TargetView> targets_of(const Json& record) {
  std::vector<TargetView> out;
  for (const Json& t : need_list(record, "targets")) {
    if (!t.is_object()) throw core::TypeError("a target must be a dict");
    const Json& kind = need_field(t, "kind");
    // Looked up before the kind is examined, so a missing name is an error even for a target that
    // names no handle.
    const Json& name = need_field(t, "name");
    if (!kind.is_string()) {
      // The empty entry keeps the list as long as the record's own; its empty kind fails
      // names_a_handle later.
      out.push_back({});
      continue;
    }
    const std::string_view k = kind.get_ref<const std::string&>();
    // With name 5, kind "class" throws, while kind "pseudo" is accepted and gets an empty name.
    out.push_back({k, names_a_handle(k) ? str_of(name, "a handle name") : std::string_view()});
  }
  return out;
}

// `what` labels both the map and its values, so a non-string value is reported under the map's
// name.
void read_pairs(const Json& map, const char* what, std::vector<std::pair<std::string_view, std::string_view>>& out) {
  if (!map.is_object()) throw core::TypeError(std::string(what) + " must be a dict");
  out.reserve(map.size());
  for (const auto& kv : map.items()) out.emplace_back(kv.key(), str_of(kv.value(), what));
}

ElementView read_element(const Json& el, ViewFor purpose) {
  if (!el.is_object()) throw core::TypeError("an element must be a dict");
  ElementView v;
  // An id of "" is kept as present but not truthy; a missing or null id leaves the optional empty.
  if (const Json* id = optional_field(el, "id")) {
    v.id = str_of(*id, "an element's id");
    v.id_truthy = !v.id->empty();
  }
  if (const Json* classes = optional_field(el, "classes")) {
    if (!classes->is_array()) throw core::TypeError("an element's classes must be a list");
    v.classes.reserve(classes->size());
    for (const Json& c : *classes) v.classes.push_back(str_of(c, "a class"));
  }
  if (const Json* tag = optional_field(el, "tag")) v.tag = str_of(*tag, "an element's tag");
  if (const Json* attrs = optional_field(el, "attrs")) read_pairs(*attrs, "an element's attrs", v.attrs);
  if (purpose == ViewFor::Join) {
    // Still unset means the tag was missing or null. The join treats both as errors, while the
    // cascade accepts an element without a tag.
    if (!v.tag) v.tag = str_of(need_field(el, "tag"), "an element's tag");
    v.line = int_of(need_field(el, "start_line"), "an element's start_line");
    const Json* eff = record_field(el, "effective");
    v.has_effective = eff && truthy(*eff);
  }
  return v;
}

}  // namespace

ElementView element_view(const Json& element) { return read_element(element, ViewFor::Cascade); }

FileView file_view(std::string_view key, const Json& record, ViewFor purpose) {
  FileView f;
  f.key = key;
  for (const Json& el : record_list(record, "elements")) f.elements.push_back(read_element(el, purpose));
  for (const Json& rule : record_list(record, "rules")) {
    if (!rule.is_object()) throw core::TypeError("a rule must be a dict");
    // The reference holds because no other rule is added until the next turn of the loop.
    RuleView& r = f.rules.emplace_back();
    const Json* ctx = record_field(rule, "at_context");
    r.in_at_rule = ctx && truthy(*ctx);
    r.selector = str_of(need_field(rule, "selector"), "a rule's selector");
    read_pairs(need_field(rule, "declarations"), "a rule's declarations", r.declarations);
    r.line = int_of(need_field(rule, "start_line"), "a rule's start_line");
    if (purpose == ViewFor::Join) r.targets = targets_of(rule);
  }
  // The cascade stops here, so js_refs is neither read nor checked for it.
  if (purpose == ViewFor::Cascade) return f;
  for (const Json& ref : record_list(record, "js_refs")) {
    if (!ref.is_object()) throw core::TypeError("a lookup must be a dict");
    RefView& r = f.refs.emplace_back();
    r.targets = targets_of(ref);
    // The first target that names a handle makes `api` and `line` required, and one is enough. A
    // lookup with only pseudo targets may lack both, and its line stays 0.
    for (const TargetView& t : r.targets) {
      if (!names_a_handle(t.kind)) continue;
      // Called just for its check that the key exists; the value is not used.
      need_field(ref, "api");
      r.line = int_of(need_field(ref, "line"), "a lookup's line");
      break;
    }
  }
  return f;
}

ProjectView view_of(const Json& files, ViewFor purpose) {
  if (!files.is_object()) throw core::TypeError("files must be a dict");
  ProjectView view;
  view.files.reserve(files.size());
  for (const auto& [key, record] : files.items()) view.files.push_back(file_view(key, record, purpose));
  return view;
}

}  // namespace pinmark
