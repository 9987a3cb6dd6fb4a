/*
 * Keeps one process-wide table, keyed by module and name, whose records pair an object's address
 * with a C entry. note and offer each fill one half of a record, while is and entry read them
 * back. These four functions lock the same mutex for their whole access.
 */
#include "core/own.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace core::own {

namespace {

struct Noted {
  // Stays null when only offer has run for the name, just as entry stays null when only note has.
  const void* object = nullptr;
  Entry entry = nullptr;
};

// Never destroyed: modules may ask while the process exits.
struct Table {
  std::mutex mu;
  std::unordered_map<std::string, Noted> by_name;
};

Table& table() {
  static Table* t = new Table;
  return *t;
}

// Module "a" and name "b" give the key "a.b".
std::string key_of(std::string_view module, std::string_view name) {
  std::string key(module);
  key += '.';
  key += name;
  return key;
}

}  // namespace

void note(std::string_view module, std::string_view name, const void* object) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.by_name[key_of(module, name)].object = object;
}

bool is(std::string_view module, std::string_view name, const void* object) {
  // Without this, null would match a record that offer made alone, whose object is still null.
  if (object == nullptr) return false;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.by_name.find(key_of(module, name));
  return it != t.by_name.end() && it->second.object == object;
}

void offer(std::string_view module, std::string_view name, Entry entry) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.by_name[key_of(module, name)].entry = entry;
}

Entry entry(std::string_view module, std::string_view name) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.by_name.find(key_of(module, name));
  return it == t.by_name.end() ? nullptr : it->second.entry;
}

}  // namespace core::own
