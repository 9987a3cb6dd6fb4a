// Binding helper: the caller's incremental state and records behind the
// step's interface, and the document the step writes. Each method takes the
// GIL for the host values it touches; the step itself runs without it.
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/workers.h"
#include "core/py/dict.h"
#include "core/py/strings.h"
#include "terrain2/assemble/document.h"
#include "terrain2/assemble/step.h"
#include "terrain2/bind/imports.h"
#include "terrain2/bind/map_sections.h"
#include "terrain2/bind/state_reads.h"
#include "terrain2/bind/layer.h"
#include "terrain2/terrain2.h"

namespace terrain2::bind::state_reads {

namespace inc = terrain2::assemble::incremental;

// The host objects of a step's cache keys, by their text (views of the
// step's input, which outlives the map).
using KeyObjects = core::py::ByText<py::object>;

// What one step read of its walk, kept for the next: the keys' and the
// records' paths' texts, and the host objects they were read from (held, so
// an object met again at the same place is the very same str).
struct Gathered {
  std::vector<std::string> ordered, rel_paths;
  std::vector<py::object> ordered_obj, path_obj;
  core::py::ByText<std::size_t> walk_pos;  // views of `ordered`
};

class PyStepState final : public inc::StepState, public assemble::MapWriter {
 public:
  PyStepState(py::handle state, py::handle pristine_by_path, py::handle root);
  // Destroy it with the GIL held.
  ~PyStepState() override;
  // What the state keeps of the map's host values between steps, used and
  // updated by this step (else it keeps nothing).
  void keep_with(host_values::HostSections& sections) { sections_ = &sections; }
  // Records the caller holds as core values (see GivenRecords): a changed
  // key's record is taken from there, with the import outcomes the step
  // wrote into the host's record written into it as well.
  void take_given(GivenRecords* given) { given_ = given; }

  // The step's keys and records, read with the GIL held; they live as long
  // as this state. The texts of keys and paths that are the objects `last`
  // read at the same place are taken from it (which is left empty).
  const inc::StepInput& gather(py::handle ordered_paths, py::handle changed_arg, py::handle deleted_arg,
                               Gathered* last = nullptr);
  // After the step: what gather read, for the next step's.
  void keep_gathered(Gathered& next);
  py::dict document() const { return doc_; }

  // What the twin needs around the step: the state, keys, records, and the
  // keys whose ancestry or typed-local entry the step read or wrote.
  py::handle state() const { return state_; }
  const std::vector<std::string>& ordered() const { return in_.ordered; }
  const std::vector<py::object>& ordered_objects() const { return ordered_obj_; }
  const std::vector<py::object>& records() const { return records_; }
  py::object key_object(std::string_view key) const;
  const std::vector<std::string>& touched_ancestry() const { return touched_ancestry_; }
  const std::vector<std::string>& touched_instance() const { return touched_instance_; }

  bool has(std::string_view key) const override;
  std::string language(std::string_view key) const override;
  bool references_any(std::string_view key, const std::vector<std::string>& names) const override;

  inc::ImportSites import_sites(std::size_t i) override;
  void write_import_outcomes(std::size_t i, const std::vector<fp::ImportOutcome>& outcomes) override;
  core::Json record_at(std::size_t i, inc::Cut cut) override;
  std::vector<std::optional<core::Json>> records_ahead(const std::vector<std::size_t>& walk, inc::Cut cut) override;
  core::Json record_of(std::string_view key) override;

  std::optional<inc::Share> entry(inc::Section section, std::string_view key) override;
  void store(std::string_view key, inc::ShareOut share) override;
  void forget(inc::Section section, std::string_view key) override;

  rs::ClassBases previous_bases() override;
  void store_bases(const rs::ClassBases& bases) override;
  void store_bases_reusing(const rs::ClassBases& bases, const std::vector<std::size_t>& same) override;

  void store_fragment(std::size_t i, const inc::FileFragment& fragment, const core::Json& post) override;
  std::vector<char> unchanged() override;
  void read_ahead(const std::vector<std::size_t>& walk) override;
  assemble::FragmentShape read(std::size_t i) override;
  // Waits, without the GIL, for the fragments read ahead.
  void settle_ahead();
  void hold_sections(const inc::KeptMap& merged) override;
  std::vector<char> inheritance_unchanged() override;
  void hold_inheritance(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                        const std::vector<std::size_t>& again) override;

  void put(const char* key, core::Json value) override;
  void put_held(const char* key) override;

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  struct MetaPeek {
    bool present;
    std::optional<std::string> language;
  };
  // Whether the meta section holds the key, and its language when that is
  // a str (read again, with the errors it raises, when it is not).
  MetaPeek peek_meta(const py::object& k);
  // The key's peek (null: none yet), and a new one.
  const MetaPeek* peek_of(std::string_view key) const;
  void set_peek(std::string_view key, MetaPeek p);
  // The key's position in the walk (its first), or npos.
  std::size_t walk_pos(std::string_view key) const;
  // The key's own text in the step's input.
  std::string_view input_key(std::string_view key) const;
  py::object key_obj(std::string_view key) const;

  // read_ahead's job, on a pool thread.
  void read_ahead_now(const std::vector<std::size_t>& walk);

  // The given record of walk record i, or null.
  core::Json* given_at(std::size_t i);

  py::handle sec(inc::Section s) const { return sections_of_state_[static_cast<std::size_t>(s)]; }
  py::handle state_, pristine_, root_;
  GivenRecords* given_ = nullptr;
  std::array<py::object, inc::kSections> sections_of_state_;  // by inc::Section
  inc::StepInput in_;
  std::vector<py::object> ordered_obj_, path_obj_, records_;
  std::vector<std::string> touched_ancestry_, touched_instance_;
  core::py::ByText<std::size_t> walk_pos_;  // views of in_.ordered
  KeyObjects other_keys_;                   // changed and deleted keys outside the walk
  std::vector<MetaPeek> walk_peek_;         // by walk position
  core::py::ByText<MetaPeek> other_peek_;   // keys as other_keys_
  mutable core::py::PyStrings strings_;
  // The delta's names, for files with fewer tokens than the delta has names;
  // the delta only grows, so a size change means new names.
  mutable std::unordered_set<std::string> delta_names_;
  bind_imports::PyRecord pending_;
  host_values::HostSections own_sections_;
  host_values::HostSections* sections_ = &own_sections_;
  std::vector<host_values::HostFile*> walk_;  // each walk file's host entries
  // Fragments read ahead, by walk position, each taken at its read while it
  // stands; the job that reads them (waited for before they are touched).
  struct ReadAhead {
    host_values::HostFile file;
    assemble::FragmentShape shape;
  };
  std::vector<std::optional<ReadAhead>> ahead_;
  std::unique_ptr<core::Beside> ahead_job_;
  host_values::HeldSections held_;
  py::dict doc_;
  py::str k_language_{"language"};
};

}  // namespace terrain2::bind::state_reads
