// The backward walk's records, seen sets and chains.
#include "colloquy/index/flow_back.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace colloquy::index {

// An absent note leaves the key out instead of writing null.
Json to_json(const OriginRecord& r) {
  Json out = Json::object();
  out["kind"] = r.kind;
  out["detail"] = r.detail;
  if (r.note) out["note"] = *r.note;
  out["via"] = r.via;
  return out;
}

Json to_json(const Origins& records) {
  Json out = Json::array();
  for (const OriginRecord& r : records) out.push_back(to_json(r));
  return out;
}

SeenSet::SeenSet(std::unordered_set<std::string> base)
    : base_(std::make_shared<const std::unordered_set<std::string>>(std::move(base))) {}

// Tries the added links, newest first, then the hashed base; a null base_ counts as empty.
bool SeenSet::contains(const std::string& key) const {
  for (const Link* l = top_.get(); l != nullptr; l = l->parent.get())
    if (l->key == key) return true;
  return base_ && base_->count(key) != 0;
}

// Copies only pointers and puts one link on top, so this set is unchanged and two branches grown
// from it share their tail without seeing each other's keys.
SeenSet SeenSet::with(std::string key) const {
  SeenSet out = *this;
  out.top_ = std::make_shared<const Link>(Link{top_, std::move(key)});
  return out;
}

namespace {

// Each part prefixed by its length, so no two keys run together.
void put_part(std::string& out, std::string_view part) {
  out += std::to_string(part.size());
  out += ':';
  out += part;
}

}  // namespace

// Scope "ab" and name "c" give "n2:ab1:c", while no scope gives "n-1:c", which differs even from
// an empty scope ("n0:1:c").
std::string name_key(const Scope& scope, std::string_view name) {
  std::string out = scope ? "n" : "n-";
  if (scope) put_part(out, *scope);
  put_part(out, name);
  return out;
}

// The leading "f" keeps field keys apart from name keys, which start with "n".
std::string field_key(std::string_view container, std::string_view field) {
  std::string out = "f";
  put_part(out, container);
  put_part(out, field);
  return out;
}

// A pair may have a null scope but needs a name; a triple must start with "field" and have both
// other parts. Other tuples are dropped.
SeenSet seen_set(const std::vector<TextTuple>& members) {
  std::unordered_set<std::string> keys;
  for (const TextTuple& t : members) {
    if (t.size() == 2 && t[1]) keys.insert(name_key(t[0], *t[1]));
    else if (t.size() == 3 && t[0] == "field" && t[1] && t[2]) keys.insert(field_key(*t[1], *t[2]));
  }
  return SeenSet(std::move(keys));
}

Chain::Chain(std::vector<std::string> texts) {
  for (std::string& t : texts) *this = with(std::move(t));
}

Chain Chain::with(std::string text) const {
  Chain out;
  out.top_ = std::make_shared<const Link>(Link{top_, std::move(text)});
  out.size_ = size_ + 1;
  return out;
}

std::vector<std::string> Chain::texts() const {
  std::vector<std::string> out(size_);
  std::size_t i = size_;
  // Links run from newest to oldest, so filling from the back restores insertion order; size_ must
  // equal the number of links.
  for (const Link* l = top_.get(); l != nullptr; l = l->parent.get()) out[--i] = l->text;
  return out;
}

}  // namespace colloquy::index
