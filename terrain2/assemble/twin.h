// The native twin of one incremental state: what every step would otherwise
// read back from the state or rebuild over the whole set, kept beside the
// state between steps. Its mirrors are trusted only while the state's
// entries they came from keep their fingerprints: before a step the twin
// asks its holder for them (drop_stale) and drops every mirror whose entry
// changed outside a step; after a step it takes the fingerprints of the
// entries the step read or wrote (remember).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

}  // namespace terrain2::assemble::incremental
