// The map side of the step's state: the fragments it stores, the shapes the
// core's merge reads of them, and the document's sections made from the
// merged places.
#include "core/py/bridge.h"
#include "core/py/dict.h"
#include "terrain2/bind/fragment_read.h"
#include "terrain2/bind/step_state.h"
#include "terrain2/bind/values.h"
#include "terrain2/bind/layer.h"

namespace terrain2::bind::state_reads {

using core::Json;
using core::py::set_item;

// Stores one file's results under its host key: the five map parts as one dict in the frag
// section, `post` separately in its own. Like the other methods here, it takes the GIL before
// touching host objects, so a caller need not hold it.
void PyStepState::store_fragment(std::size_t i, inc::FileFragment f, Json post) {
  py::gil_scoped_acquire gil;
  py::dict d;
  d["edges"] = core::py::host_dict(f.edges, strings_);
  d["refs"] = core::py::host_dict(f.refs, strings_);
  d["external"] = core::py::to_python(f.external);
  d["defs"] = core::py::to_python(f.defs);
  d["flow"] = core::py::to_python(f.flow);
  set_item(sec(inc::Section::frag), ordered_obj_[i], d);
  set_item(sec(inc::Section::post), ordered_obj_[i], core::py::to_python(post));
}

std::vector<char> PyStepState::unchanged() {
  py::gil_scoped_acquire gil;
  return host_values::unchanged_files(*sections_, in_.ordered, ordered_obj_, sec(inc::Section::frag).ptr(), sec(inc::Section::post).ptr(), walk_);
}

// Reads into a local first and moves it into the kept files only once the read has succeeded, so a
// throwing read leaves the earlier entry as it was.
assemble::FragmentShape PyStepState::read(std::size_t i) {
  py::gil_scoped_acquire gil;
  host_values::HostFile made;
  assemble::FragmentShape shape = host_values::read_fragment(sec(inc::Section::frag).ptr(), sec(inc::Section::post).ptr(), ordered_obj_[i].ptr(), made);
  host_values::HostFile& kept = sections_->files[in_.ordered[i]];
  kept = std::move(made);
  // Slots of files not read yet stay null. Each filled slot points into sections_->files, so those
  // entries must keep their addresses while walk_ is in use.
  if (walk_.size() <= i) walk_.resize(in_.ordered.size(), nullptr);
  walk_[i] = &kept;
  return shape;
}

// Uses the files gathered in walk_ and fills held_, so it has to run after the reads and before
// put_held asks for these sections.
void PyStepState::hold_sections(const inc::KeptMap& merged) {
  py::gil_scoped_acquire gil;
  host_values::make_sections(*sections_, walk_, merged, held_);
}

std::vector<char> PyStepState::inheritance_unchanged() {
  py::gil_scoped_acquire gil;
  return host_values::inheritance_unchanged(*sections_);
}

// Sets the inheritance section separately from hold_sections; it too must precede the put_held
// call for that key.
void PyStepState::hold_inheritance(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                                   const std::vector<std::size_t>& again) {
  py::gil_scoped_acquire gil;
  held_.inheritance = host_values::make_inheritance(*sections_, rows, again, strings_);
}

void PyStepState::put(const char* key, Json value) {
  py::gil_scoped_acquire gil;
  doc_[key] = core::py::to_python(value);
}

void PyStepState::put_held(const char* key) {
  py::gil_scoped_acquire gil;
  const std::pair<const char*, py::handle> held[] = {
      {"root", root_},
      {"files", held_.files},
      {"edges", held_.edges},
      {"references", held_.references},
      {"inheritance", held_.inheritance},
      {"external_calls", held_.external},
      {"defs", held_.defs},
      {"flow", held_.flow},
      {"third_party", held_.third_party}};
  // Compares the text of the names, not their pointers. The table only borrows its handles; doc_
  // takes its own reference on assignment. A key outside the table ends in the error below.
  for (const auto& [name, value] : held)
    if (std::string_view(name) == key) {
      doc_[key] = value;
      return;
    }
  throw core::RuntimeError(std::string("map section '") + key + "' has no value");
}

}  // namespace terrain2::bind::state_reads
