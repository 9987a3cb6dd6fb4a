// The native twin of one incremental state: what every step would otherwise
// read back from the state or rebuild over the whole set, kept beside the
// state between steps. Its mirrors are trusted only while the state's
// entries they came from keep their fingerprints: before a step the twin
// asks its holder for them (drop_stale) and drops every mirror whose entry
// changed outside a step; after a step it takes the fingerprints of the
// entries the step read or wrote (remember).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "terrain2/assemble/kept_map.h"
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

// The per-file maps of the state.
enum class Section { meta, frag, post, import_sig, ancestry_raw, instance_frag };
inline constexpr std::size_t kSections = 6;
// Each section's key in the state, in Section order.
inline constexpr const char* kSectionNames[kSections] = {"meta",       "frag",         "post",
                                                         "import_sig", "ancestry_raw", "instance_frag"};
inline constexpr const char* section_name(Section s) { return kSectionNames[static_cast<std::size_t>(s)]; }
// The state's entry for the class bases of the last step (no per-file map).
inline constexpr const char* kBasesKey = "class_bases_prev";

// A stored ancestry share: the file's class ids (in any order) and the
// declared bases of its classes.
struct AncestryShare {
  std::vector<std::string> class_ids;
  rs::RawExtends raw;
};

// What the twin reads of the state to tell which mirrors still hold. Only
// the ancestry_raw and instance_frag sections are asked about.
struct TwinProbe {
  virtual ~TwinProbe() = default;
  // Whether the section is the object it was at the end of the twin's last
  // step (so its entries' fingerprints compare).
  virtual bool same_section(Section s) = 0;
  // The fingerprint of the section's entry under `key`; nullopt when there
  // is none (no entry, or one of a form without a fingerprint).
  virtual std::optional<std::uint64_t> fingerprint(Section s, std::string_view key) = 0;
  // class_bases_prev: whether it is the object it was then, and its
  // fingerprint (nullopt when absent or without one).
  virtual bool same_bases() = 0;
  virtual std::optional<std::uint64_t> bases_fingerprint() = 0;
};

struct WholeSetTables;

// Its mirrors hold exactly what the state's entries convert to; a step reads
// the state only where the twin has no entry. An empty twin gives a full
// read and rebuild. After a step that failed the twin must be dropped.
struct StepTwin {
  StepTwin();
  ~StepTwin();
  StepTwin(const StepTwin&) = delete;
  StepTwin& operator=(const StepTwin&) = delete;

  // Drops the mirrors whose state entries changed since the last step.
  void drop_stale(TwinProbe& probe);
  // After a step: the fingerprints of the entries it read or wrote.
  void remember(TwinProbe& probe, const std::vector<std::string>& touched_ancestry,
                const std::vector<std::string>& touched_instance);

  // By cache key: `ancestry_raw` and `instance_frag` entries.
  std::unordered_map<std::string, AncestryShare> ancestry;
  std::unordered_map<std::string, rs::InstanceTypes> instances;
  // `class_bases_prev`; nullopt: read it from the state.
  std::optional<rs::ClassBases> prev_bases;
  // Keys whose record is not the one their cached view was read from (the
  // holder marks them before a step).
  std::unordered_set<std::string> stale_views;
  // The whole-set tables of the last step (none before the first).
  std::unique_ptr<WholeSetTables> tables;
  // The import lookup maps over the record paths `import_paths`.
  std::unique_ptr<fp::ImportMaps> import_maps;
  std::vector<std::string> import_paths;
  // The map's merged places and the rows of the last step.
  KeptMap kept;
  KeptRows inheritance;

 private:
  // The fingerprints the mirrors' entries had after the last step.
  std::unordered_map<std::string, std::uint64_t> ancestry_fp_, instance_fp_;
  std::optional<std::uint64_t> bases_fp_;
};

// What the holder of a twin over a state held in any tree view keeps of
// the state between steps: the entries the twin's checks compare (the
// ancestry and typed-local sections and the previous class bases), as the
// last step left them, and (cache key, record) of that step's walk.
// `key_of(key)` gives the state's key value of a cache key; Tree::same
// tells a value the view kept from another one.
template <class Tree>
class TwinWatch {
 public:
  using Value = typename Tree::Value;

  // Before a step: the twin's stale mirrors dropped, and the views of the
  // records `pristine` no longer holds marked stale.
  template <class KeyOf>
  void drop_stale(StepTwin& twin, const Value& state, const Value& pristine, KeyOf&& key_of) const {
    Probe<KeyOf> probe(*this, state, key_of);
    twin.drop_stale(probe);
    for (const auto& [key, rec] : records_) {
      const Value now = Tree::is_map(pristine) ? Tree::find_at(pristine, key) : Value();
      if (!Tree::same(now, rec)) twin.stale_views.insert(Tree::text_of(key));
    }
  }

  // After a step over the walk's `keys` and `records`, which read or wrote
  // the entries of the touched keys.
  template <class KeyOf>
  void remember(StepTwin& twin, const Value& state, KeyOf&& key_of, const std::vector<std::string>& touched_ancestry,
                const std::vector<std::string>& touched_instance, const std::vector<Value>& keys,
                const std::vector<Value>& records) {
    Probe<KeyOf> probe(*this, state, key_of);
    twin.remember(probe, touched_ancestry, touched_instance);
    for (std::size_t k = 0; k < kWatched.size(); ++k) seen_[k] = Tree::map_field(state, kWatched[k]);
    records_.clear();
    records_.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) records_.emplace_back(keys[i], records[i]);
  }

 private:
  static constexpr std::array<const char*, 3> kWatched = {section_name(Section::ancestry_raw),
                                                          section_name(Section::instance_frag), kBasesKey};
  static constexpr std::size_t kBases = 2;
  static std::size_t watched(Section s) { return s == Section::ancestry_raw ? 0 : 1; }

  // The state as the twin's checks read it, its watched entries read once.
  template <class KeyOf>
  class Probe final : public TwinProbe {
   public:
    Probe(const TwinWatch& w, const Value& state, KeyOf& key_of) : w_(w), key_of_(key_of) {
      for (std::size_t k = 0; k < kWatched.size(); ++k) now_[k] = Tree::map_field(state, kWatched[k]);
    }
    bool same_section(Section s) override {
      const Value& now = now_[watched(s)];
      return Tree::is_present(now) && Tree::same(now, w_.seen_[watched(s)]) && Tree::is_map(now);
    }
    std::optional<std::uint64_t> fingerprint(Section s, std::string_view key) override {
      const Value& in = now_[watched(s)];
      if (!Tree::is_present(in) || !Tree::is_map(in)) return std::nullopt;
      const Value v = Tree::find_at(in, key_of_(key));
      return Tree::is_present(v) ? Tree::fingerprint(v) : std::nullopt;
    }
    bool same_bases() override { return Tree::same(now_[kBases], w_.seen_[kBases]); }
    std::optional<std::uint64_t> bases_fingerprint() override {
      return Tree::is_present(now_[kBases]) ? Tree::fingerprint(now_[kBases]) : std::nullopt;
    }

   private:
    const TwinWatch& w_;
    KeyOf& key_of_;
    std::array<Value, 3> now_{};
  };

  std::array<Value, 3> seen_{};
  std::vector<std::pair<Value, Value>> records_;
};

}  // namespace terrain2::assemble::incremental
