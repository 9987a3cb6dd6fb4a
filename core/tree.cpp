#include "core/tree.h"
#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/errors.h"
#include "core/text.h"
// The language layout, to count an external scanner's state restores.
#include "third_party/grammars/node_modules/tree-sitter/vendor/tree-sitter/lib/src/parser.h"

namespace core::ts {

Tree::Tree(TSTree* tree, std::string source, std::string language)
    : tree_(tree), source_(std::move(source)), language_(std::move(language)) {}

Tree::~Tree() { ts_tree_delete(tree_); }
TSNode Tree::root() const { return ts_tree_root_node(tree_); }

bool Node::operator==(const Node& o) const { return tree == o.tree && ts_node_eq(raw, o.raw); }

bool is_null(TSNode n) { return null(n); }
bool same(TSNode a, TSNode b) { return ts_node_eq(a, b); }
std::string_view type(TSNode n) { return type_name(n); }
bool is_named(TSNode n) { return ts_node_is_named(n); }
bool is_missing(TSNode n) { return ts_node_is_missing(n); }
bool is_error(TSNode n) { return ts_node_is_error(n); }
bool has_error(TSNode n) { return ts_node_has_error(n); }
uint32_t start_byte(TSNode n) { return ts_node_start_byte(n); }
uint32_t end_byte(TSNode n) { return ts_node_end_byte(n); }
TSPoint start_point(TSNode n) { return ts_node_start_point(n); }
TSPoint end_point(TSNode n) { return ts_node_end_point(n); }
unsigned start_line(TSNode n) { return ts_node_start_point(n).row + 1; }
unsigned end_line(TSNode n) { return ts_node_end_point(n).row + 1; }
uint32_t child_count(TSNode n) { return ts_node_child_count(n); }
uint32_t named_child_count(TSNode n) { return ts_node_named_child_count(n); }
TSNode child(TSNode n, uint32_t i) { return ts_node_child(n, i); }
TSNode named_child(TSNode n, uint32_t i) { return ts_node_named_child(n, i); }
TSNode parent(TSNode n) { return ts_node_parent(n); }
TSNode prev_sibling(TSNode n) { return ts_node_prev_sibling(n); }
TSNode next_sibling(TSNode n) { return ts_node_next_sibling(n); }
TSNode prev_named_sibling(TSNode n) { return ts_node_prev_named_sibling(n); }
TSNode next_named_sibling(TSNode n) { return ts_node_next_named_sibling(n); }
TSNode descendant_for_byte_range(TSNode n, uint32_t start, uint32_t end) {
  return ts_node_descendant_for_byte_range(n, start, end);
}

namespace {

// The work a parse does, in bytes: parser operations (kParseOpsPerCheck per
// progress check, each counted as one byte), source bytes handed to the lexer
// (a scanner that runs ahead re-reads them), and external-scanner state bytes
// restored (a scanner whose state grows with nesting restores it per token).
struct Budget {
  uint64_t limit;
  double deadline;  // thread CPU seconds
  uint64_t work = 0;
  bool timed_out = false;
  double next_cpu_check = 0;  // monotonic seconds
  bool over() const { return work > limit || timed_out; }
  void add(uint64_t n) { work += n; }
};

double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

thread_local Budget* active = nullptr;
thread_local uint64_t last_work = 0;

// Called by the parser every kParseOpsPerCheck operations; true cancels.
bool check_progress(TSParseState* state) {
  auto* b = static_cast<Budget*>(state->payload);
  b->add(kParseOpsPerCheck);
  // The thread's CPU clock is a system call; the monotonic clock is not. A
  // thread uses no more CPU time than the time that passes, so reading the
  // CPU clock once a millisecond overshoots the bound by at most that.
  const double now = monotonic_seconds();
  if (now >= b->next_cpu_check) {
    b->next_cpu_check = now + 1e-3;
    if (thread_cpu_seconds() > b->deadline) b->timed_out = true;
  }
  return b->over();
}

// The source goes to the lexer in fixed chunks, so every byte it walks over
// is counted; past the budget it sees the end of input, which stops a
// scanner's run ahead at once.
constexpr uint32_t kChunk = 1024;
struct Input {
  const std::string* source;
  Budget* budget;
};
const char* read_source(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
  const auto* in = static_cast<const Input*>(payload);
  if (byte >= in->source->size() || in->budget->over()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(std::min<std::size_t>(kChunk, in->source->size() - byte));
  in->budget->add(kChunk);
  return in->source->data() + byte;
}

// Grammars with an external scanner are parsed through a copy of their
// language whose state restore is counted. One slot per grammar; a template
// per slot, because the restore hook carries no user data.
constexpr int kSlots = 32;
struct Slot {
  const TSLanguage* original = nullptr;
  TSLanguage copy{};
  void (*deserialize)(void*, const char*, unsigned) = nullptr;
};
Slot slots[kSlots];
std::mutex slots_mutex;

template <int I>
void deserialize_counted(void* scanner, const char* buffer, unsigned length) {
  if (Budget* b = active) {
    b->add(length);
    if (b->over()) length = 0;  // an empty state is valid and cheap; the parse is cancelled next check
  }
  slots[I].deserialize(scanner, buffer, length);
}

template <int... I>
constexpr auto make_hooks(std::integer_sequence<int, I...>) {
  return std::array<void (*)(void*, const char*, unsigned), sizeof...(I)>{&deserialize_counted<I>...};
}
constexpr auto kHooks = make_hooks(std::make_integer_sequence<int, kSlots>{});

const TSLanguage* counted(const TSLanguage* grammar) {
  if (!grammar->external_scanner.deserialize) return grammar;
  std::lock_guard<std::mutex> lock(slots_mutex);
  for (Slot& s : slots) {
    if (s.original == grammar) return &s.copy;
    if (s.original) continue;
    s.original = grammar;
    s.copy = *grammar;
    s.deserialize = grammar->external_scanner.deserialize;
    s.copy.external_scanner.deserialize = kHooks[&s - slots];
    return &s.copy;
  }
  return grammar;  // more grammars than slots: state restore goes uncounted
}

struct Activate {
  explicit Activate(Budget* b) { active = b; }
  ~Activate() { active = nullptr; }
};

}  // namespace

uint64_t parse_budget(std::size_t source_bytes) {
  return kParseBudgetFloor + kParseBudgetPerByte * static_cast<uint64_t>(source_bytes);
}

uint64_t last_parse_work() { return last_work; }

TreePtr parse(const TSLanguage* grammar, std::string source, std::string language) {
  const uint64_t budget = parse_budget(source.size());
  return parse(grammar, std::move(source), std::move(language), budget);
}

TreePtr parse(const TSLanguage* grammar, std::string source, std::string language, uint64_t budget_bytes) {
  if (source.size() > 0xFFFFFFFFu) throw ValueError("source too large to parse");
  struct ParserHolder {
    TSParser* p = ts_parser_new();
    ~ParserHolder() { ts_parser_delete(p); }
  };
  thread_local ParserHolder holder;
  if (!ts_parser_set_language(holder.p, counted(grammar)))
    throw RuntimeError("incompatible grammar for " + language);
  const double allowed = kParseSecondsFloor + kParseSecondsPerMiB * source.size() / (1 << 20);
  Budget budget{budget_bytes, thread_cpu_seconds() + allowed};
  Input in{&source, &budget};
  const TSInput input{&in, read_source, TSInputEncodingUTF8, nullptr};
  TSTree* t;
  {
    Activate on(&budget);
    t = ts_parser_parse_with_options(holder.p, nullptr, input, TSParseOptions{&budget, check_progress});
  }
  last_work = budget.work;
  if (budget.over()) {
    if (t) ts_tree_delete(t);
    // A cancelled parse keeps its state for resuming; the next one starts afresh.
    ts_parser_reset(holder.p);
    throw ParseBudgetError("parse budget exceeded: " + language + " source of " + std::to_string(source.size()) +
                           " bytes");
  }
  if (!t) throw RuntimeError("parse failed for " + language);
  return std::make_shared<const Tree>(t, std::move(source), std::move(language));
}

std::string_view node_bytes(std::string_view source, TSNode n) {
  if (ts_node_is_null(n)) return {};
  const uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s >= source.size() || e <= s) return {};
  return source.substr(s, std::min<std::size_t>(e, source.size()) - s);
}

std::string node_text(std::string_view source, TSNode n) { return text::decode_utf8(node_bytes(source, n)); }

// Folding white space only ever appends, and the decoder never takes an ASCII
// byte into the sequence before it, so the bytes are decoded and folded in
// runs cut before an ASCII byte until more than `cap` characters are out.
std::string folded_capped(std::string_view source, TSNode n, std::size_t cap) {
  const std::string_view raw = node_bytes(source, n);
  constexpr std::size_t kRun = 512;
  std::string out;
  std::size_t chars = 0;
  bool pending = false;
  for (std::size_t pos = 0; pos < raw.size() && chars <= cap;) {
    std::size_t end = std::min(raw.size(), pos + kRun);
    while (end < raw.size() && static_cast<unsigned char>(raw[end]) >= 0x80) ++end;
    const std::string run = text::decode_utf8(raw.substr(pos, end - pos));
    pos = end;
    for (std::size_t i = 0; i < run.size() && chars <= cap;) {
      const std::size_t at = i;
      const char32_t c = text::next_cp(run, i);
      if (text::is_space(c)) {
        pending = true;
        continue;
      }
      if (pending && !out.empty()) {
        out += ' ';
        ++chars;
      }
      pending = false;
      out.append(run, at, i - at);
      ++chars;
    }
  }
  return text::cap_dots(out, cap);
}

std::vector<TSNode> children(TSNode n) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n)) return out;
  const uint32_t count = ts_node_child_count(n);
  out.reserve(count);
  if (!count) return out;
  Cursor c(n);
  if (c.first_child()) {
    do out.push_back(c.node());
    while (c.next_sibling());
  }
  return out;
}

std::vector<TSNode> named_children(TSNode n) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n) || !ts_node_child_count(n)) return out;
  Cursor c(n);
  if (c.first_child()) {
    do {
      const TSNode child = c.node();
      if (ts_node_is_named(child)) out.push_back(child);
    } while (c.next_sibling());
  }
  return out;
}

namespace {
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using FieldIds = std::unordered_map<std::string, TSFieldId, NameHash, std::equal_to<>>;
}  // namespace

TSFieldId field_id(const TSLanguage* grammar, std::string_view name) {
  if (!grammar || name.empty()) return 0;
  thread_local std::unordered_map<const TSLanguage*, FieldIds> cache;
  FieldIds& ids = cache[grammar];
  if (auto it = ids.find(name); it != ids.end()) return it->second;
  const TSFieldId id = ts_language_field_id_for_name(grammar, name.data(), static_cast<uint32_t>(name.size()));
  ids.emplace(std::string(name), id);
  return id;
}

TSNode child_by_field(TSNode n, std::string_view name) { return field(n, name); }

}  // namespace core::ts
