// Dicts of one key order that share one key table: the compact form the
// host keeps for the attributes of a class's instances (a value slot per
// key, no key table of their own). Such a dict is an ordinary dict in every
// other respect: a key added or removed later works as on any dict, the
// host falling back to a table of the dict's own when it must.
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace core::py {

// A mixing hash of a text, a word at a time (the key tables' and the held strs').
inline std::uint64_t word_hash(std::string_view text) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
  }
  if (i < text.size()) {
    std::uint64_t w = 0;
    std::memcpy(&w, text.data() + i, text.size() - i);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
  }
  return h ^ h >> 31;
}

class DictLayout {
 public:
  // `keys`: distinct str objects, in the order the dicts list them. With the GIL.
  explicit DictLayout(std::span<PyObject* const> keys);
  ~DictLayout();
  DictLayout(const DictLayout&) = delete;
  DictLayout& operator=(const DictLayout&) = delete;

  std::size_t size() const { return keys_.size(); }
  // Whether the dicts made share the key table (else they are made the
  // ordinary way, equal all the same).
  bool shared() const { return template_ != nullptr; }
  // A new dict {keys[i]: values[i]} (values borrowed, size() of them).
  PyObject* make(PyObject* const* values) const;
  // The same from new references, which the call takes over (also when it
  // fails).
  PyObject* take(PyObject* const* values) const;

 private:
  std::vector<PyObject*> keys_;
  PyObject* template_ = nullptr;  // a dict of the shared form, or null where the host has none
  bool slots_ = false;            // a copy's values are written into its slots directly
};

// The layouts of the key orders that recur in one conversion, told by the
// addresses of their key objects (the conversion's shared strs, which it
// keeps alive meanwhile). An order takes a layout once it has recurred a
// few times; the layouts themselves are made once per process for each
// order of key texts (a class and its instances each) and kept, so that a
// later conversion uses them from the order's second dict. With the GIL.
class KeyOrders {
 public:
  // Orders of more keys are not laid out.
  static constexpr std::size_t kMaxKeys = 16;

  KeyOrders() = default;
  ~KeyOrders();
  KeyOrders(const KeyOrders&) = delete;
  KeyOrders& operator=(const KeyOrders&) = delete;

  // The layout of dicts with these keys in this order (borrowed strs), or
  // null: the order is new yet, has too many keys, or takes no layout.
  const DictLayout* find(std::span<PyObject* const> keys);

 private:
  struct Order {
    std::uint64_t hash;
    std::uint32_t first, size;  // its keys in keys_
    std::uint32_t seen;
    bool settled;               // the layout (or its absence) is final
    const DictLayout* layout;
  };
  static std::uint64_t hash_of(std::span<PyObject* const> keys);
  bool same(const Order& o, std::span<PyObject* const> keys) const;
  const DictLayout* seen_again(std::size_t k, std::span<PyObject* const> keys);
  void grow();

  std::vector<PyObject*> keys_;        // each order's keys, held
  std::vector<Order> orders_;
  std::vector<std::uint32_t> slots_;   // 1 + an index into orders_; 0 when free
  std::size_t last_ = SIZE_MAX;        // the order found last: records come in runs
};

// The process's layout of this order of key texts, made on first use when
// `make`; null when the order takes none (too many keys, a key that is not
// an exact str, keys the host cannot share, too many layouts made). With the GIL.
const DictLayout* process_layout(std::span<PyObject* const> keys, bool make);

// The key object (borrowed) that the process's layouts hold for this ASCII
// text, or null. A conversion that makes such a text's str takes this one
// instead, so that its keys and values of one text stay one object, laid-out
// dicts included. With the GIL.
PyObject* layout_key(std::string_view ascii);

}  // namespace core::py
