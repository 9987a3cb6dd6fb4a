// One incremental step: from the caller's state and the changed and deleted
// cache keys to the map core, resolving again only the files the change can
// reach. The state stays in its host form between steps; the step reads and
// writes it through StepState, which the host's binding implements. What
// every step would otherwise read back or rebuild over the whole set (the
// per-file ancestry and typed-local shares, the previous class bases, the
// whole-set tables and the record views they come from) it keeps in a
// StepTwin beside the state, patched with each step's changes.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "terrain2/assemble/coupling.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/incremental.h"
#include "terrain2/assemble/third_party.h"
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

// The per-file maps of the state.
enum class Section { meta, frag, post, import_sig, ancestry_raw, instance_frag };

// A file's imports as import resolution reads them.
struct ImportSites {
  std::string path, language;
  std::vector<std::string> sources;
};

// A stored meta's tagged names and language.
struct StoredMeta {
  std::vector<std::string> def_names, member_names;
  std::string language;
};

// A stored ancestry share: the file's class ids (in any order) and the
// declared bases of its classes.
struct AncestryShare {
  std::vector<std::string> class_ids;
  RawExtends raw;
};

// The state and the step's records as the step reads and writes them. `i`
// indexes the walk (StepInput::ordered); a key is a cache key.
struct StepState : MetaStore {
  // The pristine records.
  virtual ImportSites import_sites(std::size_t i) = 0;
  // Writes the outcomes onto the imports the last import_sites(i) read.
  virtual void write_import_outcomes(std::size_t i, const std::vector<ImportOutcome>& outcomes) = 0;
  // Stores the record's import signature; with `compare`, whether it differs
  // from the stored one (or none was stored).
  virtual bool refresh_import_signature(std::size_t i, bool compare) = 0;
  // A copy of a whole record: one of the walk, or a changed key's.
  virtual core::Json record_at(std::size_t i) = 0;
  virtual core::Json record_of(std::string_view key) = 0;
  // Record i of the walk, cut to what the whole-set tables read.
  virtual core::Json table_view(std::size_t i) = 0;
  // Record i cut to what the typed locals read.
  virtual core::Json instance_view(std::size_t i) = 0;

  virtual std::optional<StoredMeta> stored_meta(std::string_view key) = 0;
  virtual void store_meta(std::string_view key, const CouplingMeta& meta) = 0;
  virtual void forget(Section section, std::string_view key) = 0;

  virtual void store_ancestry_share(std::string_view key, const IdSet& class_ids, const RawExtends& raw) = 0;
  virtual std::optional<AncestryShare> ancestry_share(std::size_t i) = 0;
  virtual ClassBases previous_bases() = 0;
  virtual void store_bases(const ClassBases& bases) = 0;

  virtual std::optional<InstanceTypes> instance_share(std::size_t i) = 0;
  virtual void store_instance_share(std::size_t i, const InstanceTypes& share) = 0;

  // Keeps file i's fragment and its resolved (post) record.
  virtual void store_fragment(std::size_t i, FileFragment fragment, core::Json post) = 0;

  // Merges the post records and fragments of the walk, in walk order, into
  // the sections the state's document holds (files, edges, references,
  // external_calls, defs, flow; root as the caller gave it).
  virtual void reassemble() = 0;
  // What the external library surface reads of the merged sections: the
  // files' unresolved imports, the external calls' kinds and names (views
  // into the merged sections, or into `owned`). nullopt: the same inputs as
  // at the state's previous step, whose surface the document writer holds
  // (put_held("third_party")).
  struct ThirdPartyInputs {
    assemble::SurfaceInputs in;
    std::deque<std::string> owned;
  };
  virtual std::optional<ThirdPartyInputs> third_party_inputs() = 0;
  // The inheritance rows (subclass, base), in order, as views that live
  // until the document is written; the writer holds them as the section
  // (put_held("inheritance")).
  virtual void hold_inheritance(const std::vector<std::pair<std::string_view, std::string_view>>& rows) = 0;
};

struct StepInput {
  std::vector<std::string> ordered;    // the walk's cache keys
  std::vector<std::string> rel_paths;  // each walk record's "path"
  std::vector<std::string> changed;    // distinct, in code-point order
  std::vector<std::string> deleted;    // distinct, in code-point order
};

struct WholeSetTables;

// The native twin of one state. Its mirrors hold exactly what the state's
// entries convert to; whoever keeps a twin beside a state removes every
// mirror entry whose host entry changed outside a step (and marks the views
// of records replaced since), so that a step reads the state only where the
// twin has no entry. An empty twin gives a full read and rebuild. After a
// step that failed the twin must be dropped.
struct StepTwin {
  StepTwin();
  ~StepTwin();
  StepTwin(const StepTwin&) = delete;
  StepTwin& operator=(const StepTwin&) = delete;

  // By cache key: `ancestry_raw` and `instance_frag` entries.
  std::unordered_map<std::string, AncestryShare> ancestry;
  std::unordered_map<std::string, InstanceTypes> instances;
  // `class_bases_prev`; nullopt: read it from the state.
  std::optional<ClassBases> prev_bases;
  // Keys whose record is not the one their cached view was read from.
  std::unordered_set<std::string> stale_views;
  // The whole-set tables of the last step (none before the first).
  std::unique_ptr<WholeSetTables> tables;
  // The import lookup maps over the record paths `import_paths`.
  std::unique_ptr<ImportMaps> import_maps;
  std::vector<std::string> import_paths;
};

// Runs the step and writes the map core into `doc` (the sections the state
// holds as held ones). The first form keeps nothing between steps.
void incremental_step(StepState& state, const StepInput& in, assemble::MapWriter& doc);
void incremental_step(StepState& state, const StepInput& in, assemble::MapWriter& doc, StepTwin& twin);

}  // namespace terrain2::assemble::incremental
