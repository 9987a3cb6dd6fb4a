/*
 * Reads the text of a symbol, a binding or a plain file from disk, limited to a window of lines.
 * read_source tries the name as a binding, then as a symbol, and last as a file below the root.
 * Binding and symbol reads go through span_slice, which picks the file, fits the window to the
 * target and adds the text to the row. It and read_raw_file both rely on read_lines, which streams
 * the file in chunks and holds only the lines asked for. A windowed read passes over the file
 * twice, first to count its lines and then to collect them.
 */
#include "colloquy/index/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>

#include "colloquy/index/binding_queries.h"
#include "colloquy/index/bindings_lookup.h"
#include "colloquy/index/checks.h"
#include "colloquy/index/resolve.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"

namespace colloquy::index {

namespace {

constexpr std::int64_t kToEnd = std::numeric_limits<std::int64_t>::max();

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): the two bytes C3 A9 count as
// one.
std::size_t cp_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Splits decoded text into lines across chunk boundaries, keeping only the
// lines in [lo, hi] while they fit within max_chars.
class LineSplitter {
 public:
  // Keeps a reference to out and numbers lines from out.count, so out must outlive the splitter
  // and start empty.
  LineSplitter(std::int64_t lo, std::int64_t hi, std::size_t max_chars, LineSlice& out)
      : lo_(lo), hi_(hi), max_(max_chars), out_(out) {}

  // t must not end inside a multi-byte character, as the boundary test looks only within t. Kept
  // text is copied, so t may be a temporary. A line may spread over several calls: the part after
  // the last boundary is taken now and the line stays open.
  void feed(std::string_view t) {
    std::size_t seg = 0, i = 0;
    const std::size_t n = t.size();
    while (i < n) {
      const auto b = static_cast<unsigned char>(t[i]);
      // The CR already ended its line, so an LF right after it is skipped, even when the two fall
      // in different chunks; without this, "a\r\nb" would count three lines instead of two.
      if (pending_cr_) {
        pending_cr_ = false;
        if (b == '\n') {
          seg = ++i;
          continue;
        }
      }
      const std::size_t len = break_length(t, i);
      if (len == 0) {
        ++i;
        continue;
      }
      take(t.substr(seg, i - seg));
      end_line();
      pending_cr_ = b == '\r';
      i += len;
      seg = i;
    }
    take(t.substr(seg));
  }

  // Closes a last line that has no terminator: "a\nb" and "a\nb\n" both count two lines, and an
  // empty file none.
  void finish() {
    if (open_) end_line();
  }

 private:
  // The byte length of the line boundary at t[i], 0 when there is none.
  static std::size_t break_length(std::string_view t, std::size_t i) {
    const auto b = static_cast<unsigned char>(t[i]);
    // LF, VT, FF, CR, then FS, GS, RS; with U+0085, U+2028 and U+2029 below, this is the set
    // Python's str.splitlines breaks on.
    if (b < 0x80) return (b >= 0x0A && b <= 0x0D) || (b >= 0x1C && b <= 0x1E) ? 1 : 0;
    auto at = [&](std::size_t k) { return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0; };
    if (b == 0xC2 && at(1) == 0x85) return 2;
    if (b == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) return 3;
    return 0;
  }

  // out_.count holds the finished lines, so the line being read is count + 1. Once cut is set
  // nothing more is kept, though counting goes on.
  bool keeping() const {
    const std::int64_t line = out_.count + 1;
    return !out_.cut && line >= lo_ && line <= hi_;
  }

  // Adds one for the newline that will join this line to those before it. With a limit of 10,
  // lines of 4 and 5 characters use 4 + 1 + 5 = 10 and fit; a further line of 1 character would
  // need 12.
  std::size_t budget_used(std::size_t line_chars) const {
    return used_ + (out_.lines.empty() ? 0 : 1) + line_chars;
  }

  void take(std::string_view piece) {
    if (piece.empty()) return;
    // Set before the range test, so that an unterminated last line outside [lo, hi] is still
    // counted by finish.
    open_ = true;
    if (!keeping() || over_) return;
    chars_ += cp_count(piece);
    if (budget_used(chars_) > max_) {
      over_ = true;  // the line cannot fit: stop holding its text
      current_.clear();
      return;
    }
    current_.append(piece);
  }

  // A line is kept whole or not at all: the first that does not fit sets cut, which ends keeping
  // for the rest of the file.
  void end_line() {
    if (keeping()) {
      if (over_) {
        out_.cut = true;
      } else {
        used_ = budget_used(chars_);
        out_.lines.push_back(std::move(current_));
      }
    }
    // A moved-from string has no specified value, so it is cleared before reuse.
    current_.clear();
    chars_ = 0;
    over_ = false;
    open_ = false;
    ++out_.count;
  }

  std::int64_t lo_, hi_;
  std::size_t max_;
  LineSlice& out_;
  std::string current_;
  std::size_t chars_ = 0, used_ = 0;
  bool over_ = false, open_ = false, pending_cr_ = false;
};

// Where a chunk's undecoded tail starts: before a last lead byte whose
// sequence the chunk does not complete (it may continue in the next one).
std::size_t complete_prefix(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // A chunk ending in E2 80 finds E2 at back 2 needing 3 bytes, so both wait for the next chunk;
  // one ending in E2 80 A8 is complete and nothing waits.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; fstat then rejects what is
// not a regular file. The caller owns the returned descriptor.
int open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw core::OSError(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
    ::close(fd);
    throw core::OSError(e, path);
  }
  return fd;
}

// Closes the descriptor on each way out of read_lines, a throw included.
struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

}  // namespace

// Returns the kept lines and the line count of the whole file, as it reads to the end even past
// hi. An empty range such as [1, 0] therefore only counts. Throws OSError when the file cannot be
// opened or read.
LineSlice read_lines(const std::string& path, std::int64_t lo, std::int64_t hi, std::size_t max_chars,
                     std::size_t chunk) {
  // c_str() would end the path at the NUL and name a different file.
  if (path.find('\0') != std::string::npos) throw core::OSError(EINVAL, path);
  const Fd file{open_regular(path)};
  LineSlice out;
  LineSplitter splitter(lo, hi, max_chars, out);
  std::string buf, carry;
  buf.resize(std::max<std::size_t>(chunk, 4));
  for (;;) {
    const ssize_t got = ::read(file.fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw core::OSError(errno, path);
    }
    if (got == 0) break;
    carry.append(buf.data(), static_cast<std::size_t>(got));
    const std::size_t whole = complete_prefix(carry);
    splitter.feed(core::text::decode_utf8(std::string_view(carry).substr(0, whole)));
    carry.erase(0, whole);
  }
  // Bytes still here at the end of the file start a character it never completes; they go to the
  // decoder as they are.
  if (!carry.empty()) splitter.feed(core::text::decode_utf8(carry));
  splitter.finish();
  return out;
}

namespace {

std::int64_t int_or(const Json* v, std::int64_t fallback) {
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : fallback;
}

std::string num(std::int64_t v) { return std::to_string(v); }

struct Window {
  std::int64_t start, end;
  std::string note;
};

// The lines shown of a symbol spanning [sym_start, sym_end].
Window symbol_window(std::int64_t sym_start, std::int64_t sym_end, Line start_line, Line end_line) {
  Window w{sym_start, sym_end, {}};
  if (!start_line && !end_line) return w;
  const std::int64_t ws = start_line.value_or(sym_start), we = end_line.value_or(sym_end);
  const std::string whole = num(sym_start) + "-" + num(sym_end);
  if (ws > we) {
    w.note = "ignored window [" + num(ws) + ", " + num(we) + "] (start after end); showing the whole symbol, lines " +
             whole;
    return w;
  }
  const std::int64_t lo = std::max(ws, sym_start), hi = std::min(we, sym_end);
  if (lo > hi) {
    w.note = "requested window [" + num(ws) + ", " + num(we) + "] is outside the symbol's span (" + whole +
             "); showing the whole symbol";
    return w;
  }
  w.start = lo;
  w.end = hi;
  if (lo != ws || hi != we)
    w.note = "window clamped to the symbol's span; showing lines " + num(lo) + "-" + num(hi) + " (symbol spans " +
             whole + ")";
  return w;
}

// Compares whole path components, so "a..b/c" does not count.
bool has_dotdot(std::string_view path) {
  for (std::string_view part : core::text::split(path, "/"))
    if (part == "..") return true;
  return false;
}

// The file a node's path names, or nullopt when the read is refused: with a
// root, a file that resolves outside it; without, an absolute or ".." path.
std::optional<std::string> confined_file(const std::optional<std::string>& root, const std::string& path,
                                         std::string& shown) {
  // The map's paths are host text; the file system takes their bytes.
  const std::string bytes = core::text::fsencode(path);
  // shown is set before each refusal, because the caller puts it in the error message.
  if (!root) {
    shown = path;
    if (!path.empty() && path.front() == '/') return std::nullopt;
    if (has_dotdot(path)) return std::nullopt;
    return bytes;
  }
  const bool absolute = !path.empty() && path.front() == '/';
  // An absolute path is not joined to the root, but it must still pass the inside_root test below.
  const std::string file = absolute ? bytes : *root + "/" + bytes;
  shown = core::text::fsdecode(file);
  if (!core::paths::inside_root(file, *root)) return std::nullopt;
  return file;
}

Json not_available(Json row, const std::string& shown) {
  row["error"] = "source file not available at " + shown;
  return row;
}

// Sizes are in code points, not bytes, so a cut does not split a character. A limit equal to the
// length leaves the text whole and adds no truncated key.
void cut_to(Json& out, std::string text, std::int64_t max_chars) {
  const auto length = static_cast<std::int64_t>(core::text::cp_len(text));
  if (max_chars >= length) {
    out["source"] = std::move(text);
    return;
  }
  // A negative limit drops that many characters from the end: a length of 100 with -30 keeps 70,
  // and anything below -100 keeps none.
  const std::int64_t keep = max_chars < 0 ? std::max<std::int64_t>(0, length + max_chars) : max_chars;
  out["source"] = std::string(core::text::cp_slice(text, 0, static_cast<std::size_t>(keep)));
  out["truncated"] = "showing the first " + num(max_chars) + " characters of a " + num(length) +
                     "-character span -- narrow the line window (or read a smaller symbol) for the rest";
}

std::string joined(const std::vector<std::string>& lines) { return core::text::join(lines, "\n"); }

// A window, its missing ends filled in, that holds no line of a file of
// `count` lines: inverted, or wholly before line 1 or past the last line.
bool misses_file(std::int64_t ws, std::int64_t we, std::int64_t count) { return ws > we || we < 1 || ws > count; }

std::string window_miss(std::int64_t ws, std::int64_t we, const std::string& path, std::int64_t count) {
  std::string out = "window [" + num(ws) + ", " + num(we) + "] ";
  out += ws > we ? "starts after it ends" : "lies outside the file";
  out += " -- " + path + " has " + num(count) + (count == 1 ? " line" : " lines");
  if (count > 0) out += "; ask for lines within 1-" + num(count);
  return out;
}

// What a read shows of its target: the file (root-relative) and the lines of
// the target within it; a module spans the whole file.
struct Span {
  std::string path;
  bool module = false;
  std::int64_t start = 1, end = 1;
};

Span node_span(const CodeIndex& ix, const Json& row) {
  // The lookup is dereferenced without a test, so row must come from a successful resolve.
  const Json node = *ix.node_value(row.at("id").get<std::string>());
  Span span;
  span.path = text(required(node, "path"), "a node's path");
  span.module = is_text(optional(node, "UI_category"), "module");
  span.start = int_or(optional(node, "start_line"), 1);
  // Never before the start, so a node without end_line covers one line.
  span.end = std::max(span.start, int_or(optional(node, "end_line"), span.start));
  return span;
}

Json span_slice(const std::optional<std::string>& root, Json row, const Span& span, Line start_line, Line end_line,
                Line max_chars) {
  const std::string& path = span.path;
  std::string shown;
  const std::optional<std::string> file = confined_file(root, path, shown);
  if (!file) return not_available(std::move(row), shown);
  const bool module = span.module;
  const bool window = start_line || end_line;
  Window w;
  LineSlice slice;
  try {
    // With a window, the file's line count first: a window that misses the file is refused.
    const std::int64_t count = window ? read_lines(*file, 1, 0).count : 0;
    // For a module the span ends at the file's last line. Without a window count is 0 here, and
    // the module branch below takes the end from its own read instead.
    std::int64_t sym_start = 1, sym_end = count;
    if (!module) {
      sym_start = span.start;
      sym_end = span.end;
    }
    if (window) {
      const std::int64_t ws = start_line.value_or(sym_start), we = end_line.value_or(sym_end);
      // The file is tested before the symbol's span: in a file of 100 lines a window of 150-160 is
      // an error, while 50-60 for a symbol on 10-40 goes on to symbol_window.
      if (misses_file(ws, we, count)) {
        row["error"] = window_miss(ws, we, path, count);
        return row;
      }
      w = symbol_window(sym_start, sym_end, start_line, end_line);
      slice = read_lines(*file, w.start, w.end);
    } else if (module) {
      // One pass gives both the text and the count. An empty file ends up with start_line 1 and
      // end_line 0.
      slice = read_lines(*file, 1, kToEnd);
      w = symbol_window(1, slice.count, start_line, end_line);
    } else {
      w = symbol_window(sym_start, sym_end, start_line, end_line);
      slice = read_lines(*file, w.start, w.end);
    }
  } catch (const core::OSError&) {
    // The move into out waits until after the try, so row still has its fields here.
    return not_available(std::move(row), shown);
  }
  Json out = std::move(row);
  out["start_line"] = w.start;
  out["end_line"] = w.end;
  if (!w.note.empty()) out["window_note"] = w.note;
  cut_to(out, joined(slice.lines), max_chars.value_or(std::numeric_limits<std::int64_t>::max()));
  return out;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "\src\a.c" and "/src/a.c" both become "src/a.c", so a leading slash means the root, not the file
// system's top. A name of slashes alone becomes empty. ".." parts stay in and are left to the
// caller's inside_root test.
std::string relative_name(const std::string& name) {
  std::string rel = name;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  rel = std::string(core::text::strip(rel));
  rel.erase(0, rel.find_first_not_of('/') == std::string::npos ? rel.size() : rel.find_first_not_of('/'));
  return rel;
}

}  // namespace

// Null stands for each way of having no file to show: no root, an empty name, a path that is not a
// regular file inside the root, or an OS error while reading. read_source turns it into its
// no-match answer.
Json read_raw_file(const std::optional<std::string>& root, const std::string& name, Line start_line, Line end_line,
                   std::size_t max_chars) {
  if (!root || name.empty()) return Json();
  const std::string rel = relative_name(name);
  const std::string cand = rel.empty() ? *root : *root + "/" + core::text::fsencode(rel);
  if (cand.find('\0') != std::string::npos || !is_regular_file(cand) || !core::paths::inside_root(cand, *root))
    return Json();
  const bool window = start_line || end_line;
  std::int64_t lo = 1, hi = kToEnd;
  std::string note;
  LineSlice slice;
  try {
    if (window) {
      // The line count first: a window that misses the file is refused.
      const std::int64_t count = read_lines(cand, 1, 0).count;
      const std::int64_t w0 = start_line.value_or(1), w1 = end_line.value_or(count);
      if (misses_file(w0, w1, count)) {
        Json out = Json::object();
        out["id"] = rel;
        out["path"] = rel;
        out["error"] = window_miss(w0, w1, rel, count);
        return out;
      }
      // The window is trimmed to the file: with 100 lines, -5 to 200 becomes 1-100.
      lo = std::max<std::int64_t>(1, w0);
      slice = read_lines(cand, lo, w1, max_chars);
      hi = std::min(slice.count, w1);
    } else {
      slice = read_lines(cand, 1, kToEnd, max_chars);
      hi = slice.count;
    }
  } catch (const core::OSError&) {
    return Json();
  }
  if (slice.cut) {
    hi = lo + static_cast<std::int64_t>(slice.lines.size()) - 1;
    if (!note.empty()) note += "; ";
    note += "showing lines " + num(lo) + "-" + num(hi) + " of " + num(slice.count) +
            " -- the file is too large to return whole; pass start_line and end_line for the rest";
  }
  Json out = Json::object();
  out["id"] = rel;
  out["path"] = rel;
  out["start_line"] = lo;
  out["end_line"] = hi;
  out["kind"] = "file";
  out["not_indexed"] = true;
  out["note"] = "read as a raw file -- not in the code map (no symbols/edges for it)";
  if (!note.empty()) out["window_note"] = note;
  out["source"] = joined(slice.lines);
  return out;
}

Json read_source(const CodeIndex& ix, const std::optional<std::string>& root, const std::string& name,
                 Line start_line, Line end_line, Line max_chars) {
  if (const Binding* b = exact_binding(ix, name)) {
    // A binding's line is its span.
    Json row = binding_brief(ix, name);
    const std::optional<std::int64_t> line = binding_line(ix, *b);
    if (!line) {
      row["error"] = "the binding records no line -- get_definition lists its assignments";
      return row;
    }
    // The span is a single line, so a wider window that includes it is clamped back to it.
    return span_slice(root, std::move(row), Span{binding_path(ix, *b), false, *line, *line}, start_line, end_line,
                      max_chars);
  }
  Json resolved = resolve_one(ix, name);
  // Raw files are tried only after symbols, so a name the index knows wins over a file of that
  // name.
  if (resolved.is_null()) {
    Json raw = read_raw_file(root, name, start_line, end_line);
    if (!raw.is_null()) return raw;
    Json out = Json::object();
    out["error"] = "no symbol or file matching " + core::text::quoted(name);
    return out;
  }
  if (!is_single(resolved)) return resolved;
  const Span span = node_span(ix, resolved);
  return span_slice(root, std::move(resolved), span, start_line, end_line, max_chars);
}

}  // namespace colloquy::index
