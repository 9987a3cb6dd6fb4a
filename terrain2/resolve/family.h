// Language families: name-based evidence never crosses them. C goes with
// C++ (headers are shared), JavaScript with TypeScript and TSX; every other
// language stands alone. A file's family follows from its path's suffix,
// as its language does.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "terrain2/resolve/layer.h"

namespace terrain2::resolve {

// The family of a language name; "" for an unknown or empty name.
std::string_view language_family(std::string_view language);
// The family a file's path gives by its suffix; "" for none.
std::string_view path_family(std::string_view path);
// The family of the file an id lies in; "" when no path prefix of the id
// has a known suffix.
std::string_view id_family(std::string_view id);
// Whether an id may be matched by name from a file of `family`: always for
// an unknown family on either side.
bool in_family(std::string_view id, std::string_view family);

// The entries of `ids` in `family`: how many (counting stops at `stop_at`)
// and the first of them.
struct FamilyCount {
  std::size_t count = 0;
  const std::string* first = nullptr;
};
FamilyCount count_in_family(const std::vector<std::string>& ids, std::string_view family, std::size_t stop_at = 2);

}  // namespace terrain2::resolve
