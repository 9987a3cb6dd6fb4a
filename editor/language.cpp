/*
 * Picks the grammar language for a path in two steps: extension_of cuts out the lower-cased
 * suffix, and native_language looks it up.
 */
#include "editor/language.h"

#include "core/paths.h"
#include "core/unicode.h"
#include "languages/languages.h"

namespace editor {

std::string extension_of(std::string_view path) {
  const std::string name = core::paths::name(path);
  const std::size_t dot = name.rfind('.');
  // ".bashrc" gives "" because its only dot leads the name, while "a.tar.GZ" gives ".gz".
  if (dot == std::string::npos || dot == 0) return {};
  return core::text::lower_full(std::string_view(name).substr(dot));
}

std::optional<std::string> native_language(std::string_view ext) {
  if (const languages::Lang* lang = languages::tables().extension_to_language.find(ext))
    return std::string(languages::lang_name(*lang));
  for (const auto& [suffix, lang] : WEB_EXT_LANG)
    if (suffix == ext) return std::string(lang);
  return std::nullopt;
}

}  // namespace editor
