// The whole-run call and reference passes over a caller's records held in
// any tree view: the passes run over the records' core values, and what they
// change of a record is written onto the caller's own record in place (the
// call records' marks, the mentions they take), also what was done before a
// failure. `run(pass)` runs a pass (a host's binding: without its lock).
#pragma once
#include <cstddef>
#include <exception>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "terrain2/resolve/records.h"
#include "terrain2/resolve/references.h"
#include "terrain2/resolve/resolver.h"

namespace terrain2::resolve {

// Writes the marks onto the record's call records: `resolved` true, or the
// `ambiguous` candidates.
template <class Tree>
void write_call_marks(typename Tree::Value& record, const std::vector<CallMark>& marks) {
  if (marks.empty()) return;
  Tree::with_field(record, "calls", [&](typename Tree::Value& calls) {
    for (const CallMark& m : marks)
      Tree::with_at(calls, m.index, [&](typename Tree::Value& call) {
        if (m.ambiguous.is_null()) Tree::set(call, "resolved", Tree::boolean(true));
        else Tree::set(call, "ambiguous", Tree::of_core(m.ambiguous));
      });
  });
}

// The map's call edges over `recs` (the records' core values), every record
// marked as the pass marked its core value.
template <class Tree, class Run>
core::Json call_edges_marking(typename Tree::Value& results, core::Json& recs, Run&& run) {
  std::vector<std::vector<CallMark>> marks;
  core::Json edges;
  std::exception_ptr err;
  run([&] {
    try {
      edges = resolve_call_edges(recs, &marks);
    } catch (...) {
      err = std::current_exception();
    }
  });
  std::size_t i = 0;
  Tree::each_mut(results, [&](typename Tree::Value& r) {
    if (i < marks.size()) write_call_marks<Tree>(r, marks[i++]);
  });
  if (err) std::rethrow_exception(err);
  return edges;
}

// One record's mentions moved into its core value `rec`: the caller's
// record gives them up before they convert.
template <class Tree>
void take_mentions(typename Tree::Value& record, core::Json& rec) {
  if (!Tree::is_map(record)) throw core::TypeError("a record must be a dict, not " + Tree::type_name(record));
  const typename Tree::Value v = Tree::map_field(record, "mentions");
  if (!Tree::is_present(v)) return;
  Tree::remove(record, "mentions");
  rec["mentions"] = Tree::as_json(v);
}

// The map's references over `recs` (the records' core values without their
// mentions): each record's mentions join its core value in record order (a
// value that does not convert stops there), and the records the pass read
// give theirs up; the one whose mentions did not convert does too, once its
// path reads, as if its turn had come. Later records keep theirs.
template <class Tree, class Run>
core::Json references_taking_mentions(typename Tree::Value& results, core::Json& recs, Run&& run) {
  std::exception_ptr convert_err, err;
  std::size_t count = 0;
  Tree::each(results, [&](const typename Tree::Value& r) {
    if (convert_err) return;
    if (Tree::is_map(r))
      if (auto v = Tree::map_field(r, "mentions"); Tree::is_present(v)) {
        try {
          recs[count]["mentions"] = Tree::as_json(v);
        } catch (...) {
          convert_err = std::current_exception();
          return;
        }
      }
    ++count;
  });
  core::Json refs;
  run([&] {
    try {
      refs = resolve_references(recs, count);
    } catch (...) {
      err = std::current_exception();
    }
  });
  std::size_t taken = count;
  if (!err && convert_err) {
    try {
      records::need_str(recs[count], "path");
      taken = count + 1;
      err = convert_err;
    } catch (...) {
      err = std::current_exception();
    }
  }
  // A core value without mentions gave them up.
  std::size_t i = 0;
  Tree::each_mut(results, [&](typename Tree::Value& r) {
    if (i >= taken) return;
    const core::Json& j = recs[i++];
    if (j.is_object() && j.contains("mentions")) return;
    if (Tree::is_map(r) && Tree::is_present(Tree::map_field(r, "mentions"))) Tree::remove(r, "mentions");
  });
  if (err) std::rethrow_exception(err);
  return refs;
}

}  // namespace terrain2::resolve
