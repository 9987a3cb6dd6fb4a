// The parse cache's packing: its JSON-safe form for the checkpoint file and
// back, declared section by section (sets as sorted lists, tuple keys as
// rows, tuples as lists; the records stored unchanged are shared).
#include "colloquy/bind/upkeep/upkeep.h"
#include "colloquy/upkeep/cache_files.h"
#include "core/py/dict.h"
#include "core/py/stored_form.h"

namespace colloquy::bind::upkeep {

namespace {

namespace cp = core::py;
namespace sf = core::py::stored;
using sf::Field;

// Records and maps below hold the addresses of these shapes, so each shape needs static storage
// and must be declared before the table that points to it.
constexpr sf::Shape kKept = sf::kept(), kSeq = sf::seq(), kPair = sf::seq(2), kSet = sf::set();
constexpr const char* kMetaSets[] = {"def_names", "member_names", "referenced"};
constexpr sf::Shape kMetaEntry = sf::entries("meta entry", kMetaSets);
constexpr sf::Shape kEdges = sf::rows(3), kRefs = sf::rows(4);
constexpr Field kFragment[] = {
    {"edges", &kEdges}, {"refs", &kRefs}, {"external", &kKept}, {"defs", &kKept}, {"flow", &kKept}};
constexpr sf::Shape kFragmentRecord = sf::record(kFragment, true);
constexpr sf::Shape kImports = sf::seq_of(kSeq);
constexpr sf::Shape kRaw = sf::map("ancestry map", kPair);
// A two-place tuple, in this order: a set, then a map whose values are pairs.
constexpr Field kAncestryPair[] = {{"ids", &kSet}, {"raw", &kRaw}};
constexpr sf::Shape kAncestry = sf::tuple(kAncestryPair);

// kSig sits among the state's shapes but belongs to the cache's own table in kCache; the state's
// counterpart is kSig2.
constexpr sf::Shape kMeta = sf::map("meta", kMetaEntry), kFrag = sf::map("frag", kFragmentRecord),
                    kImportSig = sf::map("import_sig", kImports), kAncestryRaw = sf::map("ancestry_raw", kAncestry),
                    kBases = sf::map("class_bases_prev", kSeq), kSig2 = sf::map("sig2", kSeq),
                    kSig = sf::map("sig", kSeq);
constexpr Field kState[] = {{"meta", &kMeta},
                            {"frag", &kFrag},
                            {"post", &kKept},
                            {"import_sig", &kImportSig},
                            {"ancestry_raw", &kAncestryRaw},
                            {"instance_frag", &kKept},
                            {"class_bases_prev", &kBases},
                            {"sig2", &kSig2}};
constexpr sf::Shape kStateRecord = sf::record(kState, true);
// kCacheOrder refers to these rows by position: 3, 0, 1, 2 means v2state, results, sig, unindexed.
// Adding or moving a row means changing that order too.
constexpr Field kCache[] = {
    {"results", &kKept}, {"sig", &kSig}, {"unindexed", &kKept}, {"v2state", &kStateRecord}};
// The state is taken (and restored) before the cache's own tables.
constexpr unsigned char kCacheOrder[] = {3, 0, 1, 2};
constexpr sf::Shape kCacheRecord = sf::record(kCache, false, kCacheOrder);

constexpr const char* kPrefix = "the incremental cache's ";

// The kept sections in the result are the live cache's own objects, so changing one in place
// through the packed form changes the cache as well.
py::dict pack_incremental_cache(py::handle cache) {
  py::dict out;
  out["cache_version"] = up::INCREMENTAL_CACHE_VERSION;
  sf::store_into(out, kCacheRecord, cache);
  return out;
}

// The version is compared before any section is restored, so data of another layout never reaches
// the shapes above.
py::object unpack_incremental_cache(py::handle data) {
  sf::walked_map(data, kPrefix, "value");
  py::object version = cp::lookup(data, py::str("cache_version"));
  if (!version) return py::none();
  // The comparison follows Python equality, so a float equal to the number also matches. It gives
  // 1, 0 or -1; -1 means a Python exception is already set, which is passed on instead of being
  // taken for a match.
  const int same = PyObject_RichCompareBool(version.ptr(), py::int_(up::INCREMENTAL_CACHE_VERSION).ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  if (same == 0) return py::none();
  py::object restored = sf::restore(kCacheRecord, data, kPrefix);
  // An empty object is no Python value, so a failed restore becomes None here.
  return restored ? restored : py::none();
}

}  // namespace

void define_cache_packing(py::module_& m) {
  // Packing and unpacking read the C++ constant, so rebinding this attribute from Python changes
  // neither.
  m.attr("INCREMENTAL_CACHE_VERSION") = up::INCREMENTAL_CACHE_VERSION;
  m.def("_pack_incremental_cache", &pack_incremental_cache, py::arg("parse_cache"),
        "The JSON-safe form of a parse cache (sections stored unchanged are shared, not copied).");
  m.def("_unpack_incremental_cache", &unpack_incremental_cache, py::arg("data"),
        "The parse cache restored from its packed form, or None for another version or a malformed shape.");
}

}  // namespace colloquy::bind::upkeep
