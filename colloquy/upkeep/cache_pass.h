// One walk over a session's parse cache, shared by both reindex generations
// and written once over any tree view (the cache's tables are changed in
// place, their values shared by identity): a changed file is analyzed again
// (while the analyzer's classify is its own, the changed files are
// classified ahead on its workers), every walked file is listed, and the
// inventory keys of the map are made from the lists.
#pragma once
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colloquy/upkeep/cache_rules.h"
#include "colloquy/upkeep/generation2.h"
#include "colloquy/upkeep/reindex.h"
#include "terrain2/terrain2.h"

namespace colloquy::upkeep {

// The pass of either generation: the second gives the state's own stat
// table, where each code file whose stat pair differs is marked changed.
//
// WalkHost: the analyzer's walk (next(), key(): the walked path key, path():
// its file-system path), and for the tables' stat values stat_value(pair)
// and stat_read(value) (nullopt for anything but a stat pair);
// own_classify(), whether the analyzer's classify is its own; classify(key),
// the analyzer's (status, payload) outcome; unlocked(f), f run while other
// threads may use the host.
template <class Tree, class WalkHost>
class CachePassOf final : public SecondPassTables {
  using Value = typename Tree::Value;
  using Key = typename Tree::Key;

 public:
  CachePassOf(WalkHost& walk, std::string root, const CacheTablesOf<Tree>& tables, Value sig2 = {})
      : walk_(walk), root_(std::move(root)), t_(tables), sig2_(std::move(sig2)) {}

  bool next() override {
    if (!walk_.next()) return false;
    key_ = walk_.key();
    Tree::add(seen_, key_);
    walked_.push_back(key_);
    paths_.push_back(walk_.path());
    return true;
  }
  const std::string& path() const override { return walk_.path(); }
  void revisit(std::size_t n) override {
    at_ = n;
    key_ = walked_[n];
  }
  StatPair status() const override {
    if constexpr (requires { walk_.status(); })
      return walk_.status();
    else
      return stat_pair(walk_.path());
  }
  // The first changed file starts at once, beside the rest of the walk; the
  // others once the walk is done. A classify the host replaced is called
  // file by file.
  void found_changed(std::size_t n) override {
    if (first_changed_ != kNone) return;
    first_changed_ = n;
    if (walk_.own_classify()) early_ = ClassifiedAhead::start_one(paths_, n, root_);
  }
  void will_analyze(const std::vector<std::size_t>& changed) override {
    if (!walk_.own_classify()) return;
    std::vector<std::size_t> rest;
    rest.reserve(changed.size());
    for (const std::size_t n : changed)
      if (!early_ || n != first_changed_) rest.push_back(n);
    ahead_ = ClassifiedAhead::start(paths_, rest, root_);
    if (ahead_) made_ahead(rest);
  }
  std::optional<StatPair> recorded() const override { return walk_.stat_read(Tree::find_at(t_.sig, key_)); }
  std::size_t recorded_count() const override { return Tree::length(t_.sig); }

  void analyze(StatPair pair, const std::string& rel) override {
    Value status, payload;
    if (!take_ahead(status, payload)) {
      const Value outcome = walk_.classify(key_);
      status = Tree::nth(outcome, 0);
      payload = Tree::nth(outcome, 1);
    }
    record_outcome<Tree>(t_, key_, status, payload, walk_.stat_value(pair), rel);
  }

  std::optional<StatPair> recorded_for_state() const override { return walk_.stat_read(Tree::find_at(sig2_, key_)); }
  void mark_changed(StatPair pair) override {
    Tree::add(changed_, key_);
    Tree::put(sig2_, key_, walk_.stat_value(pair));
  }
  void listed_code(StatPair pair) override {
    if (Tree::is_present(sig2_)) SecondPassTables::listed_code(pair);
  }

  bool has_record() const override { return Tree::has_key(t_.results, key_); }

  void list_code() override {
    Tree::append(records_, Tree::item_of(t_.results, key_));
    Tree::append(keys_, key_);
    Tree::add(listed_, key_);
  }

  void list_other(const std::string& rel) override {
    other_.push_back(rel);
    Tree::append(rows_, other_row<Tree>(t_, key_, rel));
  }

  void forget_unwalked() override {
    for (Value* table : {&t_.results, &t_.unindexed, &t_.sig}) Tree::drop_outside(*table, seen_);
  }

  // Keeps each record classified ahead as the core value the cache's record
  // was made from, for an analyzer's own step to take (see GivenRecords).
  void keep_given() { keep_given_ = true; }
  terrain2::GivenRecords& given() { return given_; }

  const CacheTablesOf<Tree>& tables() const { return t_; }
  const Value& records() const { return records_; }  // the cache's own records, in walk order
  const Value& keys() const { return keys_; }        // their path keys
  const Value& listed() const { return listed_; }    // the same as a set
  const std::vector<std::string>& other() const { return other_; }
  const Value& rows() const { return rows_; }
  const Value& changed() const { return changed_; }
  const Value& sig2() const { return sig2_; }

 private:
  // An outcome classified ahead, its host values made.
  struct Made {
    Value status, payload;
    std::optional<core::Json> core_payload;  // an ok record's, while keep_given
    std::exception_ptr error;                // what its analysis or its making raised
  };

  // The outcome's host values, keeping the core record of an ok one that an
  // own step may take.
  Made made_of(terrain2::filepass::ClassifyOutcome out) const {
    Made m{Tree::text(out.status), Tree::json(out.payload), std::nullopt, nullptr};
    if (keep_given_ && out.status == "ok") m.core_payload = std::move(out.payload);
    return m;
  }

  // The host values of the files classified ahead are made while the
  // workers still classify the rest, in the order they are likely to be
  // done; each is handed out (or its error raised) at its file's turn.
  void made_ahead(const std::vector<std::size_t>& rest) {
    std::vector<std::size_t> order;
    order.reserve(rest.size() + 1);
    if (early_) order.push_back(first_changed_);
    for (const std::size_t n : likely_finish_order(paths_, rest)) order.push_back(n);
    for (const std::size_t n : order) {
      ClassifiedAhead* from = early_ && n == first_changed_ ? early_.get() : ahead_.get();
      try {
        std::optional<terrain2::filepass::ClassifyOutcome> out = walk_.unlocked([&] { return from->take(n); });
        if (out) made_.emplace(n, made_of(std::move(*out)));
      } catch (...) {
        made_.emplace(n, Made{Value(), Value(), std::nullopt, std::current_exception()});
      }
    }
  }

  // The current file's outcome when it was classified ahead.
  bool take_ahead(Value& status, Value& payload) {
    Made m;
    if (const auto it = made_.find(at_); it != made_.end()) {
      m = std::move(it->second);
      made_.erase(it);
      if (m.error) std::rethrow_exception(m.error);
    } else {
      ClassifiedAhead* from = early_ && at_ == first_changed_ ? early_.get() : ahead_.get();
      if (!from) return false;
      std::optional<terrain2::filepass::ClassifyOutcome> out = walk_.unlocked([&] { return from->take(at_); });
      if (!out) return false;
      m = made_of(std::move(*out));
    }
    status = std::move(m.status);
    payload = std::move(m.payload);
    if (m.core_payload) given_.insert_or_assign(Tree::name_of(key_, "a cache key"), std::move(*m.core_payload));
    return true;
  }

  WalkHost& walk_;
  std::string root_;
  std::vector<Key> walked_;         // every walked path key, in walk order
  std::vector<std::string> paths_;  // and its file-system path
  Key key_;                         // the current file's
  std::size_t at_ = 0;              // its walk position
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t first_changed_ = kNone;     // the walk position of the first changed file
  std::unique_ptr<ClassifiedAhead> early_;  // it, when classified from the walk on
  std::unique_ptr<ClassifiedAhead> ahead_;  // the other changed files
  std::unordered_map<std::size_t, Made> made_;  // by walk position, till its turn
  bool keep_given_ = false;
  terrain2::GivenRecords given_;
  CacheTablesOf<Tree> t_;
  Value seen_ = Tree::new_set();
  Value records_ = Tree::new_list(), keys_ = Tree::new_list(), listed_ = Tree::new_set();
  std::vector<std::string> other_;
  Value rows_ = Tree::new_list();
  Value sig2_;
  Value changed_ = Tree::new_set();
};

// The reindex flows over a session (a host object whose attributes are read
// and set) and its parse cache. Host: walk(resolved), a WalkHost as above, over
// the analyzer's walk of the resolved root; resolved(root), the root argument
// made absolute; in_bulk(f), f run while the host makes a great many values;
// the inventory helpers of add_inventory; for the first generation
// rebuild(records, resolved), the map of the walk's records; for the second
// load_checkpoint(root), the checkpoint file's cache (checked only when an
// edit session has none), new_state(), find_apply() (whether the analyzer's
// step is its own) and apply(state, keys, results, changed, deleted,
// resolved, given).

// The map the session's index was built from, or an absent value.
template <class Tree>
typename Tree::Value prior_map(const typename Tree::Value& session) {
  const typename Tree::Value none = Tree::none();
  typename Tree::Value index = Tree::is_none(session) ? none : Tree::read_attr(session, "index", none);
  typename Tree::Value raw = Tree::is_none(index) ? none : Tree::read_attr(index, "raw", none);
  return Tree::truthy(raw) ? raw : typename Tree::Value();
}

// The inventory keys of a walked pass's map.
template <class Tree, class Host, class Pass>
void add_walked_inventory(typename Tree::Value& doc, const typename Tree::Value& session, const Pass& pass,
                          Host& host) {
  add_inventory<Tree>(doc, prior_map<Tree>(session), pass.other(), pass.rows(), host);
}

// The first generation's map: the walk over the session's parse cache, the
// map rebuilt from its records, and the inventory keys.
template <class Tree, class Host>
typename Tree::Value first_generation_map(typename Tree::Value session, const typename Tree::Value& root, Host& host) {
  const CacheTablesOf<Tree> tables = tables_of<Tree>(session_cache<Tree>(session));
  const std::string resolved = host.resolved(root);
  auto&& walk = host.walk(resolved);
  CachePassOf<Tree, std::remove_reference_t<decltype(walk)>> pass(walk, resolved, tables);
  host.in_bulk([&] { walk_pass(resolved, pass); });
  typename Tree::Value doc = host.rebuild(pass.records(), resolved);
  add_walked_inventory<Tree>(doc, session, pass, host);
  return doc;
}

// `mapping[name]`, stored as make() when absent or None.
template <class Tree, class Make>
typename Tree::Value item_or_new(typename Tree::Value& mapping, const char* name, Make&& make) {
  typename Tree::Value v = Tree::find(mapping, name);
  if (Tree::is_present(v)) return v;
  v = make();
  Tree::set(mapping, name, v);
  return v;
}

// The second generation's map: the walk beside the state's own stat table,
// then the analyzer's incremental step over the session's state.
template <class Tree, class Host>
typename Tree::Value second_generation_map(typename Tree::Value session, const typename Tree::Value& root, Host& host) {
  using Value = typename Tree::Value;
  // An edit session without a parse cache starts from its checkpoint file
  // when that holds a cache.
  Value cache = session_cache<Tree>(session, [&]() -> Value {
    if (Tree::is_none(session) || !Tree::truthy(Tree::read_attr(session, "edit_config", Tree::none()))) return {};
    Value loaded = host.load_checkpoint(root);
    return Tree::is_map(loaded) && Tree::length(loaded) > 0 ? loaded : Value();
  });
  const CacheTablesOf<Tree> tables = tables_of<Tree>(cache);
  Value state = item_or_new<Tree>(cache, "v2state", [&] { return host.new_state(); });

  const std::string resolved = host.resolved(root);
  Value sig2 = Tree::map_arg(item_or_new<Tree>(state, "sig2", [] { return Tree::new_map(); }), "the state's sig2");
  auto&& walk = host.walk(resolved);
  CachePassOf<Tree, std::remove_reference_t<decltype(walk)>> pass(walk, resolved, tables, sig2);
  if (host.find_apply()) pass.keep_given();
  // The records of a cold start are most of the session's host values.
  return host.in_bulk([&] {
    walk_pass(resolved, pass);
    // Code files the state still holds that this walk has no record for.
    Value state_sig2 = pass.sig2();
    const Value deleted = Tree::drop_outside(state_sig2, pass.listed());
    // A state that never took a file in starts cold: every code file changed.
    const bool cold = start_cold<Tree>(state, pass.keys(), pass.tables().sig, state_sig2);
    Value doc = Tree::map_arg(host.apply(state, pass.keys(), pass.tables().results,
                                         cold ? pass.listed() : pass.changed(), deleted, resolved, pass.given()),
                              "the incremental map");
    add_walked_inventory<Tree>(doc, session, pass, host);
    return doc;
  });
}

}  // namespace colloquy::upkeep
