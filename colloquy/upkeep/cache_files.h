// The map upkeep's two on-disk caches in the per-project state directory:
// their names, the checkpoint's interval, and whole-file reads and writes.
// What goes into a file (the encrypted container) is the caller's.
#pragma once
#include <string>
#include <string_view>

#include "core/errors.h"

namespace colloquy::upkeep {

inline constexpr std::string_view INCREMENTAL_CACHE_NAME = "incremental_cache.json";
inline constexpr std::string_view ORIENTATION_CACHE_NAME = "orientation_cache.json";
// Least number of seconds between two checkpoint saves of one session.
inline constexpr int INCREMENTAL_CACHE_SAVE_INTERVAL_S = 900;
// The version of the packed parse cache inside the incremental cache file.
inline constexpr int INCREMENTAL_CACHE_VERSION = 3;

// Whether a checkpoint is due at `now`, the last attempt made at `last`
// (seconds since the epoch). A clock set back waits for the interval again.
bool checkpoint_due(double now, double last);

// The temporary file a save writes before moving it over `path`.
std::string temporary_name(std::string_view path);

// Writes `data` as the whole file (created owner-only, or truncated); OSError
// naming the path on failure.
void write_whole(const std::string& path, std::string_view data);

// Writes `data` to the temporary file, then moves it over `path` in one
// rename, so a reader sees the old file or the new one whole. A failure
// raises OSError and leaves `path` as it was.
void write_then_move(const std::string& path, std::string_view data);

// The orientation cache's record of an answer, written over any tree view.
template <class Tree>
typename Tree::Value orientation_record(const typename Tree::Value& sig, const typename Tree::Value& model,
                                        const typename Tree::Value& answer, const typename Tree::Value& selection,
                                        const typename Tree::Value& kickoff) {
  typename Tree::Value record = Tree::new_map();
  Tree::set(record, "sig", sig);
  Tree::set(record, "model", model);
  Tree::set(record, "answer", answer);
  Tree::set(record, "selection", selection);
  Tree::set(record, "kickoff", kickoff);
  return record;
}

// The answer a record holds when its signature, model and kickoff text
// (kickoff(), read only when the first two match) all equal the given ones,
// else an absent value; TypeError when the record is no map.
template <class Tree, class Kickoff>
typename Tree::Value orientation_answer(const typename Tree::Value& record, const typename Tree::Value& sig,
                                        const typename Tree::Value& model, Kickoff&& kickoff) {
  if (!Tree::is_map(record)) throw core::TypeError("the orientation cache holds no map");
  if (!Tree::equal(Tree::find(record, "sig"), sig) || !Tree::equal(Tree::find(record, "model"), model) ||
      !Tree::equal(Tree::find(record, "kickoff"), kickoff()))
    return {};
  return Tree::find(record, "answer");
}

}  // namespace colloquy::upkeep
