// One incremental step: from the caller's state and the changed and deleted
// cache keys to the map core, resolving again only the files the change can
// reach. The state stays in its host form between steps; the step reads and
// writes it through StepState, which the state's holder implements, and
// merges the files' fragments into the map's places (merge.h), which the
// holder makes into sections of its own form. What every step would
// otherwise read back or rebuild over the whole set it keeps in a StepTwin
// beside the state (twin.h), patched with each step's changes.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/json.h"
#include "terrain2/assemble/coupling.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/incremental.h"
#include "terrain2/assemble/kept_map.h"
#include "terrain2/assemble/twin.h"
#include "terrain2/filepass/resolve_imports.h"
#include "terrain2/resolve/tables.h"
#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

// A file's imports as import resolution reads them.
struct ImportSites {
  std::string path, language;
  std::vector<std::string> sources;
};

// Per import of a record, in order, the files it resolved to.
using ImportSignature = std::vector<std::vector<std::string>>;

// A stored signature held in any tree view: a list (or tuple) of lists of
// texts; none when it is absent or does not read as one.
template <class Tree>
std::optional<ImportSignature> import_signature_in(const typename Tree::Value& stored) {
  if (!Tree::is_present(stored) || !Tree::is_list(stored)) return std::nullopt;
  ImportSignature out;
  bool reads = true;
  // A value of another form ends the reading (what follows is not read).
  Tree::each(stored, [&](const typename Tree::Value& imp) {
    if (reads) reads = Tree::is_list(imp);
    if (!reads) return;
    auto& paths = out.emplace_back();
    Tree::each(imp, [&](const typename Tree::Value& p) {
      if (reads) reads = Tree::is_text(p);
      if (reads) paths.push_back(Tree::text_of(p));
    });
  });
  if (!reads) return std::nullopt;
  return out;
}

// A stored meta's tagged names and language.
struct StoredMeta {
  std::vector<std::string> def_names, member_names;
  std::string language;
};

// How much of a record the step reads.
enum class Cut { whole, tables, instance };

// A per-file section's entry as the step reads it, and as it hands one over
// to be stored (by reference).
using Share = std::variant<ImportSignature, StoredMeta, AncestryShare, rs::InstanceTypes>;
struct AncestryOut {
  const rs::IdSet& class_ids;
  const rs::RawExtends& raw;
};
using ShareOut = std::variant<const ImportSignature*, const CouplingMeta*, AncestryOut, const rs::InstanceTypes*>;
// The section of each kind of share, in the order of both variants.
inline constexpr Section kShareSections[] = {Section::import_sig, Section::meta, Section::ancestry_raw,
                                             Section::instance_frag};

// The state and the step's records as the step reads and writes them. `i`
// indexes the walk (StepInput::ordered); a key is a cache key.
struct StepState : MetaStore, FragmentSource {
  // The pristine records.
  virtual ImportSites import_sites(std::size_t i) = 0;
  // Writes the outcomes onto the imports the last import_sites(i) read.
  virtual void write_import_outcomes(std::size_t i, const std::vector<fp::ImportOutcome>& outcomes) = 0;
  // A copy of record i of the walk, whole or cut to what the whole-set
  // tables or the typed locals read; a copy of a changed key's record.
  virtual core::Json record_at(std::size_t i, Cut cut) = 0;
  // record_at(i, cut) for each i of `walk` (ascending), read ahead where the
  // state can do so on several threads: nullopt where it could not (the
  // step then asks record_at at its turn); empty where it reads none ahead.
  virtual std::vector<std::optional<core::Json>> records_ahead(const std::vector<std::size_t>& walk, Cut cut) {
    (void)walk;
    (void)cut;
    return {};
  }
  virtual core::Json record_of(std::string_view key) = 0;

  // Entry `key` of a per-file section as its share (import_sig: an
  // ImportSignature, meta: a StoredMeta, ancestry_raw: an AncestryShare,
  // instance_frag: InstanceTypes); nullopt when there is none (a stored
  // import signature that does not read as one equals none).
  virtual std::optional<Share> entry(Section section, std::string_view key) = 0;
  // Stores a share as entry `key` of its section.
  virtual void store(std::string_view key, ShareOut share) = 0;
  template <class T>
  std::optional<T> entry_as(Section section, std::string_view key) {
    auto e = entry(section, key);
    if (!e) return std::nullopt;
    return std::get<T>(std::move(*e));
  }
  virtual void forget(Section section, std::string_view key) = 0;

  virtual rs::ClassBases previous_bases() = 0;
  virtual void store_bases(const rs::ClassBases& bases) = 0;
  // As store_bases, while the state still holds the table the last step
  // stored, unchanged: same[i] is the position in that table of an entry
  // equal to entry i of `bases` (KeptRows::npos: none), whose stored form
  // the holder may hand out again.
  virtual void store_bases_reusing(const rs::ClassBases& bases, const std::vector<std::size_t>& same) {
    (void)same;
    store_bases(bases);
  }

  // Keeps file i's fragment and its resolved (post) record (the step frees
  // its own afterwards).
  virtual void store_fragment(std::size_t i, const FileFragment& fragment, const core::Json& post) = 0;

  // The map's sections made in the holder's form from the merged places:
  // files (the post records in walk order), edges, references,
  // external_calls, defs, flow, and third_party from merged.third_party();
  // root as the caller gave it. The writer holds them (put_held).
  virtual void hold_sections(const KeptMap& merged) = 0;
  // Per row of the inheritance section the holder made at the last step of
  // this state: whether it is unchanged since.
  virtual std::vector<char> inheritance_unchanged() = 0;
  // The inheritance rows (subclass, base), in order, as views that live
  // until the document is written, and per row the position of the last
  // step's row to hand out again (KeptRows::npos: a new row); the writer
  // holds them as the section (put_held("inheritance")).
  virtual void hold_inheritance(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                                const std::vector<std::size_t>& again) = 0;
};

struct StepInput {
  std::vector<std::string> ordered;    // the walk's cache keys
  std::vector<std::string> rel_paths;  // each walk record's "path"
  std::vector<std::string> changed;    // distinct, in code-point order
  std::vector<std::string> deleted;    // distinct, in code-point order
};

// Runs the step and writes the map core into `doc` (the sections the state
// holds as held ones). The first form keeps nothing between steps.
void incremental_step(StepState& state, const StepInput& in, assemble::MapWriter& doc);
void incremental_step(StepState& state, const StepInput& in, assemble::MapWriter& doc, StepTwin& twin);

}  // namespace terrain2::assemble::incremental
