// What the cascade and the anchor join read of a project's per-file
// records, as views into text that the caller keeps alive: a JSON `files`
// map, or the host's own record objects. Both front ends check the records
// the same way, so the two computations see one model.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace pinmark {

// A selector or lookup target. `kind` is empty when the record's kind is not
// a string (such a target names no handle).
struct TargetView {
  std::string_view kind, name;
};

struct ElementView {
  std::optional<std::string_view> id;  // a str id ("" included); none otherwise
  bool id_truthy = false;              // an id that gives the element winners
  std::vector<std::string_view> classes;
  std::optional<std::string_view> tag;
  std::vector<std::pair<std::string_view, std::string_view>> attrs;
  std::int64_t line = 0;               // start_line (read for the join)
  bool has_effective = false;          // a non-empty `effective` (read for the join)
};

struct RuleView {
  std::string_view selector;
  std::vector<std::pair<std::string_view, std::string_view>> declarations;
  bool in_at_rule = false;  // a non-empty at_context
  std::int64_t line = 0;
  std::vector<TargetView> targets;  // read for the join
};

struct RefView {
  std::vector<TargetView> targets;
  std::int64_t line = 0;  // read only when a target names a handle
};

struct FileView {
  std::string_view key;
  std::vector<ElementView> elements;
  std::vector<RuleView> rules;
  std::vector<RefView> refs;
};

struct ProjectView {
  std::vector<FileView> files;
  std::deque<std::string> arena;  // text a front end had to convert
};

// Which fields a front end must read: the cascade's, or also the join's.
enum class ViewFor { Cascade, Join };

// The view of a JSON `files` map. Missing required keys raise KeyError,
// values of the wrong kind TypeError.
ProjectView view_of(const core::Json& files, ViewFor purpose);
// The view of one file's record under `key`, checked the same way.
FileView file_view(std::string_view key, const core::Json& record, ViewFor purpose);
// One element record, every key optional (the matcher's reading).
ElementView element_view(const core::Json& element);

}  // namespace pinmark
