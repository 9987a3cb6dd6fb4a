// One walk over the session's parse cache, shared by both reindex
// generations: a changed file is analyzed again through the analyzer's
// `classify_and_analyze` (looked up once per pass; while it is the analyzer's
// own, the changed files are classified ahead on its workers), every walked
// file is listed, and the inventory keys of the map are made from the lists.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colloquy/bind/upkeep/upkeep.h"
#include "colloquy/upkeep/cache_rules.h"
#include "colloquy/upkeep/generation2.h"
#include "core/py/args.h"
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "core/py/host_tree.h"
#include "core/py/own.h"
#include "terrain2/terrain2.h"

namespace colloquy::bind::upkeep {

// The pass of either generation: the second gives the state's own stat
// table, where each code file whose stat pair differs is marked changed.
class CachePass final : public up::SecondPassTables {
 public:
  CachePass(py::module_& m, const std::string& root, const CacheTables& tables, py::object sig2 = {})
      : walk_(m, root),
        classify_(m.attr("terrain2").attr("classify_and_analyze")),
        root_(root),
        base_(core::py::fs_str(root)),
        t_{tables.results, tables.sig, tables.unindexed},
        sig2_(std::move(sig2)) {}

  bool next() override {
    if (!walk_.next()) return false;
    core::py::add(seen_, walk_.key());
    walked_.push_back(walk_.key());
    paths_.push_back(walk_.path());
    key_ = walk_.key();
    return true;
  }
  const std::string& path() const override { return walk_.path(); }
  void revisit(std::size_t n) override {
    at_ = n;
    key_ = walked_[n];
  }
  // A classify_and_analyze the host replaced is called file by file.
  void will_analyze(const std::vector<std::size_t>& changed) override {
    if (core::py::is_own_function(classify_, "terrain2", "classify_and_analyze"))
      ahead_ = up::ClassifiedAhead::start(paths_, changed, root_);
  }
  std::optional<up::StatPair> recorded() const override { return stat_of(core::py::lookup(t_.sig, key_)); }
  std::size_t recorded_count() const override { return static_cast<std::size_t>(PyDict_Size(t_.sig.ptr())); }

  void analyze(up::StatPair pair, const std::string& rel) override {
    namespace cp = core::py;
    py::object outcome = taken_ahead();
    if (!outcome) outcome = classify_(key_, base_);
    py::object status = cp::get_item(outcome, py::int_(0));
    py::object payload = cp::get_item(outcome, py::int_(1));
    up::record_outcome<cp::HostTree>(t_, key_, status, payload, stat_tuple(pair), rel);
  }

  std::optional<up::StatPair> recorded_for_state() const override { return stat_of(core::py::lookup(sig2_, key_)); }
  void mark_changed(up::StatPair pair) override {
    core::py::add(changed_, key_);
    core::py::set_item(sig2_, key_, stat_tuple(pair));
  }
  void listed_code(up::StatPair pair) override {
    if (sig2_) SecondPassTables::listed_code(pair);
  }

  bool has_record() const override { return core::py::contains(t_.results, key_); }

  void list_code() override {
    core::py::append(records_, core::py::get_item(t_.results, key_));
    core::py::append(keys_, key_);
  }

  void list_other(const std::string& rel) override {
    other_.push_back(rel);
    core::py::append(rows_, up::other_row<core::py::HostTree>(t_, key_, rel));
  }

  void forget_unwalked() override {
    for (const py::object& table : {t_.results, t_.unindexed, t_.sig})
      core::py::drop_keys_outside(py::reinterpret_borrow<py::dict>(table), seen_);
  }

  // Keeps each record classified ahead as the core value the cache's record
  // was made from, for an analyzer's own step to take (see GivenRecords).
  void keep_given() { keep_given_ = true; }
  terrain2::GivenRecords& given() { return given_; }

  const py::object& key() const { return key_; }
  const py::list& records() const { return records_; }
  const py::list& keys() const { return keys_; }
  const std::vector<std::string>& other() const { return other_; }
  const py::list& rows() const { return rows_; }
  const py::set& changed() const { return changed_; }

 private:
  // The current file's outcome when it was classified ahead, as the host's
  // classify_and_analyze gives it.
  py::object taken_ahead() {
    if (!ahead_) return {};
    std::optional<terrain2::filepass::ClassifyOutcome> out;
    {
      py::gil_scoped_release nogil;
      out = ahead_->take(at_);
    }
    if (!out) return {};
    py::tuple outcome = py::make_tuple(py::str(out->status), core::py::to_python(out->payload));
    if (keep_given_ && out->status == "ok")
      given_.insert_or_assign(core::py::name_arg(key_, "a cache key"), std::move(out->payload));
    return outcome;
  }

  HostWalk walk_;
  py::object classify_;
  std::string root_;
  py::str base_;
  std::vector<py::object> walked_;  // every walked path key, in walk order
  std::vector<std::string> paths_;  // and its file-system path
  py::object key_;                  // the current file's
  std::size_t at_ = 0;              // its walk position
  std::unique_ptr<up::ClassifiedAhead> ahead_;
  bool keep_given_ = false;
  terrain2::GivenRecords given_;
  up::CacheTablesOf<core::py::HostTree> t_;  // the cache's tables
  py::set seen_;
  py::list records_;  // the cache's own records, in walk order
  py::list keys_;     // their path keys
  std::vector<std::string> other_;
  py::list rows_;
  py::object sig2_;
  py::set changed_;
};

// The inventory keys of the map (see up::add_inventory) through the
// analyzer's helpers looked up at this call.
void add_inventory(py::module_& m, py::dict& doc, py::handle session, const std::string& root,
                   const std::vector<std::string>& other, const py::list& rows);

}  // namespace colloquy::bind::upkeep
