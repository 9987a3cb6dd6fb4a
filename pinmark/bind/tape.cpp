// A record's tape (pinmark/packed.h) read into host objects: the record keys
// are the interned ones, and short texts come from the run's shared table.
#include <algorithm>
#include <cstring>

#include "core/depth.h"
#include "core/errors.h"
#include "core/py/layout.h"
#include "pinmark/bind/records.h"
#include "pinmark/packed.h"

namespace pinmark::bind {

namespace {

// Turns the null of a failed Python call into a C++ exception that carries the pending Python
// error, so a caller can use the result at once.
PyObject* checked(PyObject* o) {
  if (!o) throw py::error_already_set();
  return o;
}

// One forward cursor over the tape: value() reads a tag byte, then its payload, and calls itself
// for nested items, while take() is the one place that advances and checks the end. A null share
// turns off both value sharing and shared key tables.
class TapeReader {
 public:
  TapeReader(std::string_view tape, TapeShare* share)
      : p_(reinterpret_cast<const unsigned char*>(tape.data())), end_(p_ + tape.size()), share_(share) {
    static_assert(TAPE_KEYS.size() < 256);
    for (std::size_t i = 0; i < TAPE_KEYS.size(); ++i) keys_[i] = core::py::shared_text(TAPE_KEYS[i]);
  }
  ~TapeReader() {
    for (PyObject* k : keys_) Py_XDECREF(k);
  }
  TapeReader(const TapeReader&) = delete;
  TapeReader& operator=(const TapeReader&) = delete;

  bool done() const { return p_ == end_; }

  // A new reference to the next value.
  PyObject* value() {
    switch (tag()) {
      case TapeTag::Null: Py_INCREF(Py_None); return Py_None;
      case TapeTag::True: Py_INCREF(Py_True); return Py_True;
      case TapeTag::False: Py_INCREF(Py_False); return Py_False;
      case TapeTag::Int: {
        const std::uint64_t z = varint();
        // Undoes zigzag coding, where the lowest bit holds the sign: 4 gives 2 ^ 0 = 2, and 3
        // gives 1 ^ all ones = -2. The arithmetic stays unsigned until the cast, so negating the
        // bit cannot overflow.
        return checked(PyLong_FromLongLong(static_cast<long long>((z >> 1) ^ (~(z & 1) + 1))));
      }
      case TapeTag::Uint: return checked(PyLong_FromUnsignedLongLong(varint()));
      case TapeTag::Float: {
        double d;
        std::memcpy(&d, take(sizeof d), sizeof d);
        return checked(PyFloat_FromDouble(d));
      }
      case TapeTag::Str: return text();
      case TapeTag::List: {
        core::DepthGuard guard;
        const auto n = static_cast<Py_ssize_t>(varint());
        auto out = py::reinterpret_steal<py::object>(checked(PyList_New(n)));
        // An item that fails leaves the rest empty, which the list's release allows.
        for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(out.ptr(), i, value());
        return out.release().ptr();
      }
      case TapeTag::Tuple: {
        core::DepthGuard guard;
        const auto n = static_cast<Py_ssize_t>(varint());
        auto out = py::reinterpret_steal<py::object>(checked(PyTuple_New(n)));
        for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(out.ptr(), i, value());
        return out.release().ptr();
      }
      case TapeTag::Dict: {
        core::DepthGuard guard;
        const auto n = static_cast<Py_ssize_t>(varint());
        // Short dicts (every record's) are gathered on the stack.
        constexpr Py_ssize_t kOnStack = 16;
        py::object on_stack[2 * kOnStack];
        std::vector<py::object> on_heap(n > kOnStack ? 2 * static_cast<std::size_t>(n) : 0);
        py::object* items = n > kOnStack ? on_heap.data() : on_stack;  // key, value, key, value, ...
        for (Py_ssize_t i = 0; i < n; ++i) {
          // Remembers where the key starts, since entry_value() looks at its raw tag and index
          // byte. key() has to run first: it rejects an index outside TAPE_KEYS, which
          // entry_value() then uses as it stands.
          const unsigned char* at = p_;
          items[2 * i] = py::reinterpret_steal<py::object>(key());
          items[2 * i + 1] = py::reinterpret_steal<py::object>(entry_value(at));
        }
        return dict_of(items, static_cast<std::size_t>(n));
      }
      case TapeTag::Key: break;
    }
    throw core::RuntimeError("a record's tape is damaged");
  }

 private:
  const unsigned char* take(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) throw core::RuntimeError("a record's tape is damaged");
    const unsigned char* at = p_;
    p_ += n;
    return at;
  }

  TapeTag tag() { return static_cast<TapeTag>(*take(1)); }

  // Keys that recur in one order share one key table; any other dict is
  // grown from empty, so that its str keys keep the compact entry form,
  // which a presized dict does not.
  PyObject* dict_of(const py::object* items, std::size_t n) {
    constexpr std::size_t kLaidOut = 16;
    if (share_ && n > 0 && n <= kLaidOut) {
      PyObject* keys[kLaidOut];
      PyObject* values[kLaidOut];
      for (std::size_t i = 0; i < n; ++i) {
        keys[i] = items[2 * i].ptr();
        values[i] = items[2 * i + 1].ptr();
      }
      if (const core::py::DictLayout* layout = share_->layout({keys, n})) return layout->make(values);
    }
    // Reached for an empty or longer dict, without a share, or while layout() has no table for
    // these keys. PyDict_SetItem takes its own references, so the items keep and later release
    // theirs; a repeated key ends with its last value.
    auto out = py::reinterpret_steal<py::object>(checked(PyDict_New()));
    for (std::size_t i = 0; i < n; ++i)
      if (PyDict_SetItem(out.ptr(), items[2 * i].ptr(), items[2 * i + 1].ptr()) != 0) throw py::error_already_set();
    return out.release().ptr();
  }

  // The value of the entry whose key begins at `key_at`: under a shared key,
  // the one object of its equal values (a target list's items too).
  PyObject* entry_value(const unsigned char* key_at) {
    if (!share_ || static_cast<TapeTag>(*key_at) != TapeTag::Key) return value();
    const std::string_view name = TAPE_KEYS[key_at[1]];
    if (name == "targets") return shared_value(true);
    if (name == "declarations" || name == "classes" || name == "inline_style") return shared_value(false);
    return value();
  }

  // The value's tape bytes serve as its cache key, so skip() first finds where they end. On a hit
  // the cursor already stands past the value; on a miss it goes back and the value is built. Later
  // equal bytes get the same object, so changing it in place shows wherever it is used.
  PyObject* shared_value(bool items_shared) {
    const unsigned char* at = p_;
    skip();
    const std::string_view bytes(reinterpret_cast<const char*>(at), static_cast<std::size_t>(p_ - at));
    if (PyObject* o = share_->get(bytes)) return o;
    p_ = at;
    PyObject* o = items_shared && static_cast<TapeTag>(*at) == TapeTag::List ? shared_items() : value();
    // Stored only after the value was read in full, so bytes that fail to read never become an
    // entry. put() takes its own reference, and the one in o goes to the caller.
    share_->put(bytes, o);
    return o;
  }

  PyObject* shared_items() {
    take(1);
    const auto n = static_cast<Py_ssize_t>(varint());
    auto out = py::reinterpret_steal<py::object>(checked(PyList_New(n)));
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(out.ptr(), i, shared_value(false));
    return out.release().ptr();
  }

  // Past the next value, making nothing.
  void skip() {
    core::DepthGuard guard;
    switch (tag()) {
      case TapeTag::Null:
      case TapeTag::True:
      case TapeTag::False: return;
      case TapeTag::Int:
      case TapeTag::Uint: varint(); return;
      case TapeTag::Float: take(sizeof(double)); return;
      case TapeTag::Str: take(varint()); return;
      case TapeTag::List:
      case TapeTag::Tuple:
        for (std::uint64_t n = varint(); n > 0; --n) skip();
        return;
      case TapeTag::Dict:
        for (std::uint64_t n = varint(); n > 0; --n) {
          if (tag() == TapeTag::Key) take(1);
          else take(varint());
          skip();
        }
        return;
      case TapeTag::Key: break;
    }
    throw core::RuntimeError("a record's tape is damaged");
  }

  // Seven bits a byte, lowest first, with the high bit set on all but the last: AC 02 gives 44 +
  // (2 << 7) = 300. At most ten bytes are read, and a tenth that still asks for more is an error.
  std::uint64_t varint() {
    std::uint64_t n = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      const unsigned char b = *take(1);
      n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return n;
    }
    throw core::RuntimeError("a record's tape is damaged");
  }

  PyObject* text() {
    const std::size_t n = varint();
    return core::py::shared_text({reinterpret_cast<const char*>(take(n)), n});
  }

  PyObject* key() {
    const TapeTag t = tag();
    if (t == TapeTag::Str) return text();
    const unsigned char i = *take(1);
    if (t != TapeTag::Key || i >= TAPE_KEYS.size()) throw core::RuntimeError("a record's tape is damaged");
    Py_INCREF(keys_[i]);
    return keys_[i];
  }

  const unsigned char* p_;
  const unsigned char* end_;
  TapeShare* share_;
  PyObject* keys_[TAPE_KEYS.size()] = {};
};

}  // namespace

TapeShare::~TapeShare() {
  for (auto& kv : objects_) Py_DECREF(kv.second);
}

PyObject* TapeShare::get(std::string_view bytes) {
  auto it = objects_.find(bytes);
  if (it == objects_.end()) return nullptr;
  Py_INCREF(it->second);
  return it->second;
}

// The first object stored for some bytes stays. The key is copied by kept(), because the caller's
// view points into a tape the table does not own.
void TapeShare::put(std::string_view bytes, PyObject* o) {
  if (objects_.contains(bytes)) return;
  objects_.emplace(kept(bytes), o);
  Py_INCREF(o);
}

// Packs the copies into blocks of 65,536 bytes that are never moved or resized, so views handed
// out earlier stay valid as blocks_ grows.
std::string_view TapeShare::kept(std::string_view bytes) {
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  // A larger text gets a block of its own, and the block being filled stays in use, since
  // block_at_ and block_left_ are left alone.
  if (bytes.size() > kBlock) {
    blocks_.push_back(std::make_unique<char[]>(bytes.size()));
    std::memcpy(blocks_.back().get(), bytes.data(), bytes.size());
    return {blocks_.back().get(), bytes.size()};
  }
  if (blocks_.empty() || block_left_ < bytes.size()) {
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    block_at_ = blocks_.back().get();
    block_left_ = kBlock;
  }
  std::memcpy(block_at_, bytes.data(), bytes.size());
  const std::string_view out(block_at_, bytes.size());
  block_at_ += bytes.size();
  block_left_ -= bytes.size();
  return out;
}

const core::py::DictLayout* TapeShare::layout(std::span<PyObject* const> keys) {
  // A key sequence earns its table once it recurs; the counts and tables are bounded.
  constexpr int kRecurs = 8;
  constexpr std::size_t kMaxCounted = 8192, kMaxLayouts = 1024;
  if (keys.empty()) return nullptr;
  // Records come in runs of a few shapes: the last ones found are tried first.
  for (const Layout* recent : recent_)
    if (recent && std::equal(recent->keys.begin(), recent->keys.end(), keys.begin(), keys.end()))
      return recent->layout.get();
  // Keys are identified by address and order, not by their text, so equal texts held in different
  // objects count as different sequences.
  const std::string_view id(reinterpret_cast<const char*>(keys.data()), keys.size() * sizeof(PyObject*));
  auto it = layouts_.find(id);
  if (it != layouts_.end()) {
    if (!it->second.layout) {
      // The sighting that added the entry has already returned null; each later one raises the
      // count, and the table is built once it reaches kRecurs, unless kMaxLayouts tables exist.
      if (++it->second.seen < kRecurs || layout_count_ >= kMaxLayouts) return nullptr;
      ++layout_count_;
      it->second.layout = std::make_unique<core::py::DictLayout>(keys);
    }
    // Moves the last entry to the front, where the next line overwrites it. The list holds
    // addresses of entries in layouts_, so an entry must not be erased while it is listed.
    std::rotate(recent_.begin(), recent_.end() - 1, recent_.end());
    recent_[0] = &it->second;
    return it->second.layout.get();
  }
  if (layouts_.size() < kMaxCounted) {
    // The key objects stay alive while the entry does: the table holds them.
    for (PyObject* k : keys) Py_INCREF(k);
    // The id is copied because it views the caller's array. Holding the keys also keeps their
    // addresses from being reused by other objects, which would then match this entry by mistake.
    layouts_[std::string(id)].keys.assign(keys.begin(), keys.end());
  }
  return nullptr;
}

TapeShare::Layout::~Layout() {
  for (PyObject* k : keys) Py_DECREF(k);
}

py::object value_of_tape(std::string_view tape, TapeShare* share) {
  TapeReader reader(tape, share);
  auto out = py::reinterpret_steal<py::object>(reader.value());
  // A tape holds exactly one value, so bytes left over count as damage; out already owns the value
  // and releases it on the throw.
  if (!reader.done()) throw core::RuntimeError("a record's tape is damaged");
  return out;
}

}  // namespace pinmark::bind
