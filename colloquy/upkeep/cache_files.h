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

// Writes `data` as the whole file (created owner-only, or truncated) and
// syncs it; OSError naming the path on failure.
void write_whole(const std::string& path, std::string_view data);

// Writes `data` to the temporary file, then moves it over `path` in one
// rename (then the folder synced), so a reader sees the old file or the new
// one whole, and a crash leaves one of them. A failure raises OSError and
// leaves `path` as it was.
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

// The flows of the two files over any tree view, a session being a host
// object whose attributes are read and set. Host: call(name, args...) and
// value(name), the agent's function and value; text_of(v), the host's str()
// of a value; ensure_dir(root), the project's state directory made;
// read_sealed(path_of), the opened content of the file at path_of() (an
// absent value when the file is absent, unreadable, foreign or damaged);
// write_sealed(path, value, moved), a value sealed and written whole (moved
// into place: written beside, then renamed over); quiet(f), f with a
// file-system error ending it quietly; without_collector(f); now(), the
// clock's time, and seconds(v), a time read as seconds.

// Writes the session's parse cache, sealed, over the project's cache file:
// nothing without a cache or an index's source root.
template <class Tree, class Host>
void save_incremental_cache(const typename Tree::Value& session, Host& host) {
  using Value = typename Tree::Value;
  const Value none = Tree::none();
  Value cache = Tree::read_attr(session, "_parse_cache", none);
  Value index = Tree::read_attr(session, "index", none);
  Value root = Tree::is_none(index) ? none : Tree::read_attr(index, "source_root", none);
  if (Tree::is_none(cache) || Tree::is_none(root)) return;
  host.quiet([&] {
    // The packed value is a great many containers that live only until its
    // text is written: made and let go with the collector off, no young
    // collection walks them.
    host.without_collector([&] {
      Value packed = host.call("_pack_incremental_cache", cache);
      Value root_text = host.text_of(root);
      host.ensure_dir(root_text);
      host.write_sealed(host.call("_incremental_cache_path", root_text), packed, true);
    });
  });
}

// The parse cache stored for root, or None.
template <class Tree, class Host>
typename Tree::Value load_incremental_cache(const typename Tree::Value& root, Host& host) {
  typename Tree::Value decoded = host.read_sealed([&] { return host.call("_incremental_cache_path", root); });
  if (!Tree::is_present(decoded)) return Tree::none();
  return host.without_collector([&] { return host.call("_unpack_incremental_cache", decoded); });
}

// Saves an edit session's parse cache when a checkpoint is due, the attempt
// noted on the session first.
template <class Tree, class Host>
void maybe_save_incremental_cache(typename Tree::Value session, Host& host) {
  if (!Tree::truthy(Tree::read_attr(session, "edit_config", Tree::none()))) return;
  typename Tree::Value now = host.now();
  typename Tree::Value last = Tree::read_attr(session, "_last_cache_save", Tree::number(0));
  const double now_s = host.seconds(now);
  if (!checkpoint_due(now_s, host.seconds(last))) return;
  Tree::set_attr(session, "_last_cache_save", now);
  host.call("save_incremental_cache", session);
}

template <class Tree, class Host>
typename Tree::Value load_orientation_cache(const typename Tree::Value& root, const typename Tree::Value& model,
                                            const typename Tree::Value& sig, Host& host) {
  typename Tree::Value record = host.read_sealed([&] { return host.call("_orientation_cache_path", root); });
  if (!Tree::is_present(record)) return Tree::none();
  typename Tree::Value answer =
      orientation_answer<Tree>(record, sig, model, [&] { return host.value("CHAT_KICKOFF"); });
  return Tree::is_present(answer) ? answer : Tree::none();
}

template <class Tree, class Host>
void save_orientation_cache(const typename Tree::Value& root, const typename Tree::Value& model,
                            const typename Tree::Value& sig, const typename Tree::Value& answer,
                            const typename Tree::Value& selection, Host& host) {
  host.quiet([&] {
    typename Tree::Value path = host.call("_orientation_cache_path", root);
    host.ensure_dir(root);
    host.write_sealed(path, orientation_record<Tree>(sig, model, answer, selection, host.value("CHAT_KICKOFF")), false);
  });
}

}  // namespace colloquy::upkeep
