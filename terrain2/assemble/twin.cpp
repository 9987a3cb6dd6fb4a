/*
 * Keeps cached conversions of state entries in step with that state by comparing fingerprints. The
 * check before a step discards what no longer matches, and the one after it records fingerprints
 * for the entries the step touched. Between them, a mirror and its fingerprint table are left
 * holding the same keys.
 */
#include "terrain2/assemble/twin.h"

#include "terrain2/assemble/layer.h"

namespace terrain2::assemble::incremental {

namespace {

template <class Mirror>
void drop_changed(TwinProbe& probe, Section s, std::unordered_map<std::string, std::uint64_t>& fps, Mirror& mirror) {
  if (!probe.same_section(s)) {
    mirror.clear();
    fps.clear();
    return;
  }
  for (auto e = fps.begin(); e != fps.end();) {
    const auto now = probe.fingerprint(s, e->first);
    if (now && *now == e->second) {
      ++e;
      continue;
    }
    // The mirror is erased first because its key is read from the fingerprint entry that the next
    // line destroys.
    mirror.erase(e->first);
    e = fps.erase(e);
  }
  // Entries read or made by a step always have a fingerprint.
  for (auto m = mirror.begin(); m != mirror.end();) m = fps.count(m->first) ? std::next(m) : mirror.erase(m);
}

template <class Mirror>
void take_fingerprints(TwinProbe& probe, Section s, std::unordered_map<std::string, std::uint64_t>& fps, Mirror& mirror,
                       const std::vector<std::string>& touched) {
  for (const auto& key : touched) {
    // A touched key without a mirror gets no fingerprint; the closing loop removes an old one.
    if (!mirror.count(key)) continue;
    if (const auto fp = probe.fingerprint(s, key)) {
      fps.insert_or_assign(key, *fp);
    } else {
      fps.erase(key);
      mirror.erase(key);
    }
  }
  for (auto e = fps.begin(); e != fps.end();) e = mirror.count(e->first) ? std::next(e) : fps.erase(e);
}

}  // namespace

void StepTwin::drop_stale(TwinProbe& probe) {
  drop_changed(probe, Section::ancestry_raw, ancestry_fp_, ancestry);
  drop_changed(probe, Section::instance_frag, instance_fp_, instances);
  // Two absent fingerprints compare equal here, which is harmless since remember() has already
  // reset the bases in that case.
  if (!probe.same_bases() || probe.bases_fingerprint() != bases_fp_) prev_bases.reset();
}

void StepTwin::remember(TwinProbe& probe, const std::vector<std::string>& touched_ancestry,
                        const std::vector<std::string>& touched_instance) {
  take_fingerprints(probe, Section::ancestry_raw, ancestry_fp_, ancestry, touched_ancestry);
  take_fingerprints(probe, Section::instance_frag, instance_fp_, instances, touched_instance);
  bases_fp_ = probe.bases_fingerprint();
  if (!bases_fp_) prev_bases.reset();
}

}  // namespace terrain2::assemble::incremental
