// Skims: the one-level body outline of each scope, built from the map's
// definition, flow, external-call and call-edge tables (and any dispatch
// candidates), one step per line with its source line, nesting and a tag
// saying how sure the analyzer is of each call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text_arena.h"

namespace refiner::skims {

inline constexpr std::int64_t kMaxSteps = 40;
// The most spaces of indentation a skim line gets.
inline constexpr std::int64_t kIndentCap = 16;

// The tables a skim reads, in gathering order, texts already in text form.
struct DefEntry {
  std::int64_t line;
  std::string rhs;
  bool aug;
  std::int64_t indent;
  std::string unpack;  // the statement as written, when it binds several names
};
struct DefScope {
  std::string scope;
  std::vector<std::pair<std::string, std::vector<DefEntry>>> names;
};
struct FlowEntry {
  std::int64_t line;
  std::string text;
  std::int64_t indent;
};
struct FlowScope {
  std::string scope;
  std::vector<FlowEntry> lines;
};
struct ExternalEntry {
  bool unresolved;
  std::string reason;  // empty: none
  std::int64_t line;
  std::string name;
  std::string args;
  std::int64_t indent;
};
struct ExternalScope {
  std::string scope;
  std::vector<ExternalEntry> calls;
};
struct Site {
  std::int64_t line;
  std::string args;
  std::int64_t indent;
};
struct Edge {
  std::string caller;  // unused when there are no sites
  std::string callee;
  std::vector<Site> sites;
};
struct Candidate {
  std::string caller;
  std::string callee_name;
  std::vector<std::string> candidates;
  std::vector<Site> sites;
};
// A table piece packed in one buffer, its fields in the order written:
// numbers as zigzag varints, texts as a varint length and their bytes. The
// pieces hold no scope id (the table holds it, see Pieces: a scope's id, an
// edge's caller); an edge holds of its callee only the name an outline
// shows. T is the
// open form it was packed from. Made by make() only: the bytes follow the
// size in the same block as the pointer's count (one allocation a piece).
template <class T>
class Packed {
 public:
  static std::shared_ptr<const Packed> make(std::string_view bytes) {
    const std::size_t words = 1 + (bytes.size() + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    std::shared_ptr<std::uint64_t[]> block = std::make_shared_for_overwrite<std::uint64_t[]>(words);
    auto* piece = new (block.get()) Packed(bytes.size());
    if (!bytes.empty()) std::memcpy(piece + 1, bytes.data(), bytes.size());
    return std::shared_ptr<const Packed>(std::move(block), piece);
  }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(this + 1), size_}; }

 private:
  explicit Packed(std::uint64_t size) : size_(size) {}
  std::uint64_t size_;
};

// Reads a packed piece's fields in the order they were written.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  std::uint64_t count() {
    std::uint64_t v = 0;
    for (int shift = 0; at_ < end_; shift += 7) {
      const auto b = static_cast<unsigned char>(*at_++);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
    return v;
  }
  std::int64_t number() {
    const std::uint64_t z = count();
    return static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
  }
  std::string_view text() {
    const auto n = static_cast<std::size_t>(count());
    const std::string_view out(at_, n);
    at_ += n;
    return out;
  }

 private:
  const char* at_;
  const char* end_;
};

std::shared_ptr<const Packed<DefScope>> pack(const DefScope& d);
std::shared_ptr<const Packed<FlowScope>> pack(const FlowScope& f);
std::shared_ptr<const Packed<ExternalScope>> pack(const ExternalScope& x);
std::shared_ptr<const Packed<Edge>> pack(const Edge& e);

// How many sites an edge's piece holds.
inline std::uint64_t site_count(const Packed<Edge>& p) {
  FieldReader r(p.bytes());
  r.text();
  return r.count();
}

// The scope ids a set of tables names, each text held once (a scope is
// named by up to three tables), numbered in the order first added. The
// texts sit in blocks that never move, so views of them stay good as more
// are added and when the set is moved.
class ScopeIds {
 public:
  // No id: an edge without sites has no caller to name.
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // The number of `id`: the same for the same text.
  std::uint32_t add(std::string_view id);
  std::string_view operator[](std::uint32_t n) const { return ids_[n]; }
  std::size_t size() const { return ids_.size(); }
  // Drops what add() looks ids up by: add() is not called again.
  void seal();

 private:
  core::TextArena texts_;
  std::vector<std::string_view> ids_;
  std::unordered_map<std::string_view, std::uint32_t> lookup_;
};

// A table's pieces, each packed and held by pointer: tables read from maps
// that share records share the pieces read from them. Each piece's scope
// id (a scope's own, an edge's caller) is held beside it, as its number in
// the tables' ScopeIds.
template <class T>
class Pieces {
 public:
  using Piece = std::shared_ptr<const Packed<T>>;
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(std::size_t n) { items_.reserve(n); }
  const Packed<T>& operator[](std::size_t i) const { return *items_[i]; }
  const Piece& piece(std::size_t i) const { return items_[i]; }
  void push_back(std::uint32_t scope, Piece p) {
    keys_.reserve(items_.capacity());
    items_.push_back(std::move(p));
    keys_.push_back(scope);
  }
  std::uint32_t scope(std::size_t i) const { return keys_[i]; }

 private:
  std::vector<Piece> items_;
  std::vector<std::uint32_t> keys_;
};

struct Tables {
  ScopeIds scope_ids;  // of the pieces' scopes and edges' callers
  Pieces<DefScope> defs;
  Pieces<FlowScope> flow;
  Pieces<ExternalScope> external_calls;
  Pieces<Edge> edges;
  std::vector<Candidate> candidates;
};

// Scope id and skim, scopes in the order the tables first name them. No
// cap when max_steps is empty; a capped skim ends with a marker line.
std::vector<std::pair<std::string, std::string>> build(const Tables& tables,
                                                       std::optional<std::int64_t> max_steps);

// The tables of a map document and an optional candidate list (null or
// nullptr: none). Missing required keys raise KeyError naming the key.
Tables tables_from_json(const core::Json& data, const core::Json* candidate_edges);

}  // namespace refiner::skims
