#include "terrain2/filepass/resolve_imports.h"

#include <algorithm>

#include "core/errors.h"
#include "core/regex.h"
#include "core/text.h"
#include "deepcall/deepcall.h"
#include "languages/languages.h"
#include "terrain2/constants.h"
#include "terrain2/filepass/import_targets.h"
#include "terrain2/filepass/layer.h"

namespace terrain2::filepass {

namespace {

namespace text = core::text;

// Directory part: before the last "/", "" without one.
std::string_view dir_part(std::string_view p) {
  const std::size_t at = p.rfind('/');
  return at == std::string_view::npos ? std::string_view() : p.substr(0, at);
}
// The directory relative targets are joined to: "." at the root.
std::string file_dir(std::string_view p) {
  return p.find('/') == std::string_view::npos ? std::string(".") : std::string(dir_part(p));
}
std::string parent_dir(std::string_view d) {
  return d.find('/') == std::string_view::npos ? std::string(".") : std::string(dir_part(d));
}
std::string_view last_component(std::string_view p) {
  const std::size_t at = p.rfind('/');
  return at == std::string_view::npos ? p : p.substr(at + 1);
}

std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

// Lexical normalisation: no empty or "." components, ".." folded into the
// component before it; "." when nothing is left.
std::string normalise(std::string_view p) {
  const bool absolute = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  for (std::string_view c : text::split(p, "/")) {
    if (c.empty() || c == ".") continue;
    if (c == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else {
      parts.push_back(c);
    }
  }
  std::string out = text::join(parts, "/");
  if (absolute) return "/" + out;
  return out.empty() ? std::string(".") : out;
}

// The last component without its final suffix; a component whose text
// before the last "." is empty or only dots is its own stem.
std::string_view stem(std::string_view p) {
  const std::string_view name = last_component(p);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return name;
  const std::string_view head = name.substr(0, dot);
  if (head.find_first_not_of('.') == std::string_view::npos) return name;
  return head;
}

// The language a path's suffix gives, as the file pass picks it.
std::string_view path_language(std::string_view p) {
  const std::string_view name = last_component(p);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string suffix(name.substr(dot));
  for (char& c : suffix)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const languages::Lang* l = languages::tables().extension_to_language.find(suffix);
  return l ? languages::lang_name(*l) : std::string_view();
}

bool is_script(std::string_view lang) { return lang == "javascript" || lang == "typescript" || lang == "tsx"; }

const core::Regex& rust_mod_decl() {
  static const core::Regex re(R"(\s*(?:pub(?:\([^)]*\))?\s+)?mod\s)");
  return re;
}
const core::Regex& path_split() {
  static const core::Regex re("[./]");
  return re;
}

class StatementResolver {
 public:
  StatementResolver(std::string_view source, std::string_view language, std::string_view path,
                    const ImportMaps& maps)
      : source_(source), lang_(language), path_(path), dir_(file_dir(path)), maps_(maps) {}

  ImportOutcome run() {
    for (const std::string& t : parse_import_targets(source_, lang_)) target(t);
    std::sort(out_.resolved.begin(), out_.resolved.end());
    out_.resolved.erase(std::unique(out_.resolved.begin(), out_.resolved.end()), out_.resolved.end());
    return std::move(out_);
  }

 private:
  bool has(const std::string& p) const { return maps_.by_path.contains(p); }
  void add(std::string p) { out_.resolved.push_back(std::move(p)); }

  // The base itself, then the base with each import suffix.
  bool add_first_suffixed(const std::string& base) {
    if (has(base)) return add(base), true;
    for (const auto& ext : IMPORT_EXT_CANDIDATES())
      if (has(base + ext)) return add(base + ext), true;
    return false;
  }

  void target(const std::string& t) {
    if (lang_ == "go") return go(t);
    if (lang_ == "rust") return rust(t);
    if (lang_ == "ruby") return ruby(t);
    if (lang_ == "python" && text::starts_with(t, ".")) return python_relative(t);
    if (lang_ == "c" || lang_ == "cpp") return c_family(t);
    if (text::starts_with(t, ".")) return relative(t);
    bare(t);
  }

  // The longest tail of the import path that is a package directory of
  // analyzed files gives every file directly in it. A directory without a
  // Go file is no Go package, so it is passed over.
  void go(const std::string& t) {
    std::vector<std::string_view> pieces;
    for (std::string_view p : text::split(t, "/"))
      if (!p.empty()) pieces.push_back(p);
    for (std::size_t from = 0; from < pieces.size(); ++from) {
      const std::string dir = text::join(std::vector<std::string_view>(pieces.begin() + from, pieces.end()), "/");
      auto it = maps_.by_dir.find(dir);
      if (it == maps_.by_dir.end()) continue;
      const auto& files = it->second;
      if (std::none_of(files.begin(), files.end(), [](const std::string& f) { return path_language(f) == "go"; }))
        continue;
      for (const auto& f : files) add(f);
      return;
    }
  }

  void rust(const std::string& t) {
    core::Match m;
    if (RUST_LOCAL_USE().match(source_, m)) {
      out_.local_intent = true;
      return;
    }
    if (!rust_mod_decl().match(source_, m)) return;
    out_.local_intent = true;
    const std::string_view s = stem(path_);
    const std::string owned = join(dir_, s);
    const bool root_file = s == "main" || s == "lib" || s == "mod";
    for (const std::string& d : root_file ? std::vector<std::string>{dir_, owned}
                                          : std::vector<std::string>{owned, dir_}) {
      const std::string flat = normalise(join(d, t + ".rs"));
      if (has(flat)) return add(flat);
      const std::string nested = normalise(join(join(d, t), "mod.rs"));
      if (has(nested)) return add(nested);
    }
  }

  void ruby(const std::string& t) {
    if (!text::starts_with(text::lstrip(source_), "require_relative")) return;
    out_.local_intent = true;
    add_first_suffixed(normalise(join(dir_, text::starts_with(t, ".") ? t : "./" + t)));
  }

  void python_relative(const std::string& t) {
    out_.local_intent = true;
    const std::size_t level = t.find_first_not_of('.') == std::string::npos ? t.size() : t.find_first_not_of('.');
    std::string rest = t.substr(level);
    std::string d = dir_;
    for (std::size_t i = 1; i < level; ++i) d = parent_dir(d);
    std::replace(rest.begin(), rest.end(), '.', '/');
    const std::string base = rest.empty() ? normalise(d) : normalise(join(d, rest));
    const std::string init = join(base, "__init__.py");
    if (has(init)) add(init);
    add_first_suffixed(base);
  }

  void c_family(const std::string& t) {
    if (source_.find('"') != std::string_view::npos) out_.local_intent = true;
    const std::string beside = normalise(join(dir_, t));
    if (has(beside)) return add(beside);
    auto it = maps_.by_name.find(std::string(last_component(t)));
    if (it != maps_.by_name.end() && it->second.first == 1) add(it->second.second);
  }

  // A path joined to the importing file's folder. A target that can only
  // name a folder (`.`, `..`, `./`, `../..`) reaches that folder's index
  // file, the root's included: the root normalises to "." and its files
  // carry no prefix.
  void relative(const std::string& t) {
    out_.local_intent = true;
    const std::string base = normalise(join(dir_, t));
    const bool root = base == ".";
    const std::string_view last = last_component(t);
    const bool folder = root || last.empty() || last == "." || last == "..";
    if ((!folder && add_first_suffixed(base)) || !is_script(lang_)) return;
    const std::string index = root ? std::string("index") : base + "/index";
    for (const auto& ext : IMPORT_EXT_CANDIDATES())
      if (has(index + ext)) return add(index + ext);
    if (text::ends_with(base, ".js")) {
      const std::string bare = base.substr(0, base.size() - 3);
      for (const char* ext : {".ts", ".tsx"})
        if (has(bare + ext)) return add(bare + ext);
    }
  }

  // A bare name matches the one analyzed file with that stem, and only a
  // file the importing language can load. A Python name has rules of its own.
  void bare(const std::string& t) {
    if (lang_ == "python") return t.find('.') != std::string::npos ? python_absolute(t) : python_module(t);
    if (is_script(lang_)) return;
    const std::vector<std::string_view> pieces = path_split().split(t);
    const std::string segment(pieces.empty() ? std::string_view() : pieces.back());
    auto it = maps_.by_stem.find(segment);
    if (it != maps_.by_stem.end() && it->second.size() == 1 && path_language(it->second.front()) == lang_)
      add(it->second.front());
  }

  // A folder is a package when it holds an __init__.py.
  bool is_package(std::string_view folder) const {
    return has(folder.empty() ? std::string("__init__.py") : std::string(folder) + "/__init__.py");
  }

  // A dot-free Python name. Python 3 has no implicit relative imports: a
  // module inside a package is importable only by its dotted name, so the
  // candidates are `N.py` and `N/__init__.py` in folders that are no
  // package. A script's own folder comes first on its path; then the root
  // or `src/`; else a single folder's candidate; else nothing is guessed.
  // Within one folder the package `N/` wins over `N.py`, as the import
  // system has it.
  void python_module(const std::string& t) {
    auto it = maps_.by_python_module.find(t);
    if (it == maps_.by_python_module.end()) return;
    struct Candidate {
      std::string_view folder;
      const std::string* path;
      bool package;
    };
    std::vector<Candidate> found;
    for (const std::string& p : it->second) {
      const bool package = last_component(p) == "__init__.py";
      const std::string_view folder = package ? dir_part(dir_part(p)) : dir_part(p);
      if (!is_package(folder)) found.push_back({folder, &p, package});
    }
    auto pick = [&](std::string_view folder) -> const std::string* {
      const std::string* module = nullptr;
      for (const Candidate& c : found)
        if (c.folder == folder) {
          if (c.package) return c.path;
          module = c.path;
        }
      return module;
    };
    const std::string_view own = dir_part(path_);
    if (!is_package(own))
      if (const std::string* hit = pick(own)) return add(*hit);
    const std::string* at_root = pick("");
    const std::string* in_src = pick("src");
    if (at_root || in_src) {
      if (!(at_root && in_src)) add(at_root ? *at_root : *in_src);
      return;
    }
    const bool one_folder = !found.empty() && std::all_of(found.begin(), found.end(), [&](const Candidate& c) {
      return c.folder == found.front().folder;
    });
    if (one_folder) add(*pick(found.front().folder));
  }

  // `a.b` is the module `a/b.py` or the package `a/b/__init__.py`, at the
  // root or below it (a source folder); only a single match across both
  // forms counts. The import's syntax proves nothing local.
  void python_absolute(const std::string& t) {
    std::string rel = t;
    std::replace(rel.begin(), rel.end(), '.', '/');
    for (std::string_view c : text::split(rel, "/"))
      if (c.empty()) return;
    std::size_t count = 0;
    const std::string* only = nullptr;
    for (const std::string& tail : {rel + ".py", rel + "/__init__.py"}) {
      auto it = maps_.by_python_tail.find(tail);
      if (it == maps_.by_python_tail.end()) continue;
      count += it->second.first;
      only = &it->second.second;
    }
    if (count == 1) add(*only);
  }

  std::string_view source_, lang_, path_;
  std::string dir_;
  const ImportMaps& maps_;
  ImportOutcome out_;
};

const core::Json& need(const core::Json& obj, const char* key) {
  if (!obj.is_object()) throw core::TypeError("a record must be a map");
  auto it = obj.find(key);
  if (it == obj.end()) throw core::KeyError(key);
  return *it;
}
const std::string& need_str(const core::Json& obj, const char* key) {
  const core::Json& v = need(obj, key);
  if (!v.is_string()) throw core::TypeError(std::string("'") + key + "' must be a string");
  return v.get_ref<const std::string&>();
}

}  // namespace

namespace {

// Counts one distinct path under its last component and, for a Python
// file, under each of its tails and the module name it gives.
void index_path(ImportMaps& maps, const std::string& path) {
  auto [named, fresh] = maps.by_name.try_emplace(std::string(last_component(path)), 0, path);
  ++named->second.first;
  if (!text::ends_with(path, ".py")) return;
  if (last_component(path) != "__init__.py")
    maps.by_python_module[std::string(stem(path))].push_back(path);
  else if (const std::string_view folder = dir_part(path); !folder.empty())
    maps.by_python_module[std::string(last_component(folder))].push_back(path);
  for (std::size_t from = 0;;) {
    auto [tail, first] = maps.by_python_tail.try_emplace(path.substr(from), 0, path);
    ++tail->second.first;
    const std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
}

}  // namespace

void ImportMaps::add(const std::string& path) {
  if (by_path.insert(path).second) index_path(*this, path);
  by_stem[std::string(stem(path))].push_back(path);
  by_dir[std::string(dir_part(path))].push_back(path);
}

void ImportMaps::index_names() {
  by_name.clear();
  by_python_tail.clear();
  by_python_module.clear();
  for (const auto& p : by_path) index_path(*this, p);
}

ImportMaps build_import_maps(const std::vector<std::string>& paths) {
  ImportMaps maps;
  for (const auto& p : paths) maps.add(p);
  return maps;
}

ImportOutcome resolve_import(std::string_view source, std::string_view language, std::string_view path,
                             const ImportMaps& maps) {
  return StatementResolver(source, language, path, maps).run();
}

std::vector<std::vector<ImportOutcome>> resolve_import_sources(const std::vector<ImportSources>& records,
                                                               const ImportMaps& maps) {
  std::vector<std::vector<ImportOutcome>> out(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    out[i].reserve(records[i].sources.size());
    for (const auto& src : records[i].sources)
      out[i].push_back(resolve_import(src, records[i].language, records[i].path, maps));
  }
  return out;
}

void resolve_imports_one(core::Json& record, const ImportMaps& maps) {
  const std::string& path = need_str(record, "path");
  const core::Json& language = need(record, "language");
  const std::string lang = language.is_string() ? language.get<std::string>() : std::string();
  need(record, "imports");
  core::Json& imports = record["imports"];
  if (!imports.is_array()) throw core::TypeError("'imports' must be a list");
  for (auto& imp : imports) {
    ImportOutcome o = resolve_import(need_str(imp, "source"), lang, path, maps);
    imp["resolved"] = o.resolved;
    imp["local_intent"] = o.local_intent;
  }
}

void write_import_outcomes(core::Json& record, const std::vector<ImportOutcome>& outcomes) {
  core::Json& imports = record["imports"];
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    core::Json& imp = imports.at(j);
    imp["resolved"] = outcomes[j].resolved;
    imp["local_intent"] = outcomes[j].local_intent;
  }
}

void resolve_imports(core::Json& records, unsigned threads) {
  if (!records.is_array()) throw core::TypeError("the records must be a list");
  std::vector<std::string> paths;
  paths.reserve(records.size());
  for (const auto& r : records) paths.push_back(need_str(r, "path"));
  const ImportMaps maps = build_import_maps(paths);
  // Each record's statements read the shared maps and change that record only.
  deepcall::parallel_for(records.size(), threads, [&](std::size_t i) { resolve_imports_one(records[i], maps); });
}

}  // namespace terrain2::filepass
