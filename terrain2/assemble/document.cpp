#include "terrain2/assemble/document.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/packed.h"
#include "terrain2/assemble/keyed.h"
#include "terrain2/assemble/layer.h"
#include "terrain2/assemble/parallel.h"

namespace terrain2::assemble {

void write_map_core(MapWriter& out, MapCore core) {
  out.put("schema", MAP_SCHEMA);
  const std::pair<const char*, std::optional<core::Json>*> sections[] = {
      {"root", &core.root},     {"files", &core.files},
      {"edges", &core.edges},   {"references", &core.references},
      {"inheritance", &core.inheritance}, {"external_calls", &core.external_calls},
      {"defs", &core.defs},     {"flow", &core.flow},
      {"third_party", &core.third_party}};
  for (const auto& [key, value] : sections) {
    if (*value) {
      out.put(key, std::move(**value));
    } else {
      out.put_held(key);
    }
  }
}

void JsonMapWriter::put(const char* key, core::Json value) { append_key(doc_, key, std::move(value)); }

void JsonMapWriter::put_held(const char* key) {
  throw core::RuntimeError(std::string("map section '") + key + "' has no value");
}

}  // namespace terrain2::assemble

// ---- streaming the document's text ----

namespace terrain2::assemble {

namespace {

using core::Json;

// A run of a top-level section's items, or (items null) the glue between.
struct Piece {
  const Json* items = nullptr;  // the section: an array or an object
  std::size_t begin = 0, end = 0;
  std::string text;  // the glue, or the laid-out run once written
};

// The items of a section held as packed rows.
std::size_t rows_count(const Json& v) { return core::RowsView(v).size(); }

// A section worth cutting into runs: an array or plain object of two items
// or more, or packed rows of two or more.
bool is_cut(const Json& v) {
  if (v.is_array()) return v.size() > 1;
  if (core::is_rows(v)) return rows_count(v) > 1;
  return v.is_object() && v.size() > 1 && !core::is_tuple(v) && !core::is_set(v) && !core::is_big_int(v);
}

// Runs per large section: enough to keep every worker busy and the text
// the window holds small, few enough that a run is worth a hand-over.
constexpr std::size_t kRunsPerSection = 512;

class DocumentText {
 public:
  DocumentText(const Json& doc, const core::DumpOptions& opt) : opt_(opt) { plan(doc); }

  std::vector<Piece>& pieces() { return pieces_; }

  // The laid-out items [begin, end) of a section, each at nesting 2, as the
  // one-piece writer lays them out.
  void write_run(Piece& p) const {
    std::string& out = p.text;
    if (core::is_rows(*p.items)) return write_rows(p);
    const bool object = p.items->is_object();
    const auto* members = object ? &p.items->get_ref<const Json::object_t&>() : nullptr;
    for (std::size_t i = p.begin; i < p.end; ++i) {
      if (i > 0) out += opt_.item_sep;
      newline(out, 2);
      if (object) {
        const auto& kv = *(members->begin() + static_cast<std::ptrdiff_t>(i));
        core::write_json_string(out, kv.first, opt_.ensure_ascii);
        out += opt_.key_sep;
        core::dump_append(out, kv.second, opt_, 2);
      } else {
        core::dump_append(out, (*p.items)[i], opt_, 2);
      }
    }
  }

 private:
  void write_rows(Piece& p) const {
    std::string& out = p.text;
    const core::RowsView rows(*p.items);
    for (std::size_t i = p.begin; i < p.end; ++i) {
      if (i > 0) out += opt_.item_sep;
      newline(out, 2);
      const core::RowsView::Row row = rows.row(i);
      if (rows.object()) {
        core::write_json_string(out, row.key, opt_.ensure_ascii);
        out += opt_.key_sep;
      }
      core::dump_row(out, row, opt_, 2);
    }
  }

  void newline(std::string& out, int level) const {
    if (opt_.indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(opt_.indent) * level, ' ');
  }

  Piece& glue() {
    if (pieces_.empty() || pieces_.back().items) pieces_.emplace_back();
    return pieces_.back();
  }

  void plan(const Json& doc) {
    if (!doc.is_object() || doc.empty() || core::is_tuple(doc) || core::is_set(doc) || core::is_big_int(doc)) {
      core::dump_append(glue().text, doc, opt_, 0);
      return;
    }
    glue().text += '{';
    bool first = true;
    for (const auto& [key, value] : doc.get_ref<const Json::object_t&>()) {
      std::string& g = glue().text;
      if (!first) g += opt_.item_sep;
      first = false;
      newline(g, 1);
      core::write_json_string(g, key, opt_.ensure_ascii);
      g += opt_.key_sep;
      if (!is_cut(value)) {
        core::dump_append(g, value, opt_, 1);
        continue;
      }
      const bool array = core::is_rows(value) ? !core::RowsView(value).object() : value.is_array();
      g += array ? '[' : '{';
      const std::size_t n = core::is_rows(value) ? rows_count(value) : value.size();
      const std::size_t per = (n + kRunsPerSection - 1) / kRunsPerSection;
      for (std::size_t b = 0; b < n; b += per) {
        Piece run;
        run.items = &value;
        run.begin = b;
        run.end = std::min(n, b + per);
        pieces_.push_back(std::move(run));
      }
      std::string& close = glue().text;
      newline(close, 1);
      close += array ? ']' : '}';
    }
    std::string& g = glue().text;
    newline(g, 0);
    g += '}';
  }

  const core::DumpOptions& opt_;
  std::vector<Piece> pieces_;
};

// Workers lay out the runs in order of their position, at most `window`
// ahead of the piece the sink is handed; the caller's thread hands them on.
class RunPool {
 public:
  RunPool(DocumentText& text, unsigned threads) : text_(text), pieces_(text.pieces()), ready_(pieces_.size(), 0) {
    window_ = std::max<std::size_t>(4, 2 * static_cast<std::size_t>(threads));
    for (unsigned t = 0; t < threads; ++t) {
      unsigned long id = 0;
      if (!start_big_stack_thread(&RunPool::trampoline, this, &id)) break;
      threads_.push_back(static_cast<pthread_t>(id));
    }
  }
  ~RunPool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    room_.notify_all();
    for (pthread_t t : threads_) pthread_join(t, nullptr);
  }
  RunPool(const RunPool&) = delete;
  RunPool& operator=(const RunPool&) = delete;

  void stream(const std::function<void(std::string_view)>& sink) {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      Piece& p = pieces_[i];
      if (p.items && threads_.empty()) text_.write_run(p);
      if (p.items && !threads_.empty()) {
        std::unique_lock<std::mutex> lock(mu_);
        done_.wait(lock, [&] { return ready_[i] != 0; });
        if (errors_.count(i)) std::rethrow_exception(errors_[i]);
      }
      if (!p.text.empty()) sink(p.text);
      {
        std::lock_guard<std::mutex> lock(mu_);
        handed_ = i + 1;
        // A run's buffer serves a later run: no regrowing, no fresh pages.
        if (p.items) spare_.push_back(std::move(p.text));
        p.text = std::string();
      }
      room_.notify_all();
    }
  }

 private:
  static void* trampoline(void* self) {
    static_cast<RunPool*>(self)->work();
    return nullptr;
  }

  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
          while (next_ < pieces_.size() && !pieces_[next_].items) ++next_;  // the glue is the caller's
          if (stop_ || next_ >= pieces_.size()) return;
          if (next_ < handed_ + window_) break;
          room_.wait(lock);
        }
        i = next_++;
        if (!spare_.empty()) {
          pieces_[i].text = std::move(spare_.back());
          spare_.pop_back();
          pieces_[i].text.clear();
        }
      }
      std::exception_ptr error;
      try {
        text_.write_run(pieces_[i]);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (error) errors_[i] = error;
        ready_[i] = 1;
      }
      done_.notify_all();
    }
  }

  DocumentText& text_;
  std::vector<Piece>& pieces_;
  std::vector<char> ready_;
  std::map<std::size_t, std::exception_ptr> errors_;
  std::vector<std::string> spare_;
  std::vector<pthread_t> threads_;
  std::size_t window_ = 4, next_ = 0, handed_ = 0;
  bool stop_ = false;
  std::mutex mu_;
  std::condition_variable done_, room_;
};

}  // namespace

void stream_document(const Json& doc, const core::DumpOptions& opt, unsigned threads,
                     const std::function<void(std::string_view)>& sink) {
  if (opt.sort_keys) {
    sink(core::dumps(doc, opt));
    return;
  }
  DocumentText text(doc, opt);
  RunPool pool(text, std::max(1u, threads));
  pool.stream(sink);
}

}  // namespace terrain2::assemble
