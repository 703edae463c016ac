// write_dict_sorted and str_key_less. The pairs of a dict being written live in a per-thread
// stack of entries (nested dicts push above them and pop before returning), addressed by
// index since a nested push may move the storage; so a sorted dict costs no allocation once
// the stack has grown. An entry of a 1-byte key carries its first 8 bytes as a big-endian
// word, so most comparisons read no str object.
#include "ser/sort_keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ser/container_bodies.h"
#include "ser/dict_entries.h"
#include "ser/str_access.h"
#include "ser/value_writer.h"

namespace quelm {
namespace {

struct SortEntry {
  uint64_t prefix;      // 1-byte keys: first min(8, length) bytes, big-endian, zero-padded
  PyObject* key;
  PyObject* value;
  const uint8_t* data;  // 1-byte keys: their characters; else null
  uint64_t length;
  // Left uninitialised when the stack grows: every entry is written before it is read.
  SortEntry() {}
};

// Members of a sorted 1-byte-kind key compare by their prefix words first, then by the
// bytes after them; other kinds by code point.
[[gnu::always_inline]] inline bool entry_less(const SortEntry& a, const SortEntry& b);

thread_local std::vector<SortEntry> entry_stack;

// Past this many entries an emptied stack gives its memory back.
constexpr size_t entry_stack_keep = 4096;

// Dicts up to this size sort their entries in the writer's own frame.
constexpr size_t local_entries = 8;
static_assert(SortShape::max_keys == local_entries);

[[gnu::tls_model("initial-exec")]] thread_local SortShapeCache* sort_shape_cache = nullptr;

struct KeyView {
  const void* data;
  uint64_t length;
  uint32_t kind;
};

inline KeyView key_view(PyObject* s) {
  return {PyUnicode_DATA(s), str_length(s), static_cast<uint32_t>(PyUnicode_KIND(s))};
}

template <typename A, typename B>
bool units_less(const A* a, uint64_t la, const B* b, uint64_t lb) {
  uint64_t m = la < lb ? la : lb;
  for (uint64_t i = 0; i < m; ++i) {
    uint32_t x = a[i], y = b[i];
    if (x != y) return x < y;
  }
  return la < lb;
}

template <typename A>
bool units_less_to(const A* a, uint64_t la, const KeyView& b) {
  switch (b.kind) {
    case PyUnicode_1BYTE_KIND: return units_less(a, la, static_cast<const uint8_t*>(b.data), b.length);
    case PyUnicode_2BYTE_KIND: return units_less(a, la, static_cast<const uint16_t*>(b.data), b.length);
    default: return units_less(a, la, static_cast<const uint32_t*>(b.data), b.length);
  }
}

bool view_less(const KeyView& a, const KeyView& b) {
  if (a.kind == PyUnicode_1BYTE_KIND && b.kind == PyUnicode_1BYTE_KIND) {
    uint64_t m = a.length < b.length ? a.length : b.length;
    int c = m != 0 ? std::memcmp(a.data, b.data, m) : 0;
    if (c != 0) return c < 0;
    return a.length < b.length;
  }
  switch (a.kind) {
    case PyUnicode_1BYTE_KIND: return units_less_to(static_cast<const uint8_t*>(a.data), a.length, b);
    case PyUnicode_2BYTE_KIND: return units_less_to(static_cast<const uint16_t*>(a.data), a.length, b);
    default: return units_less_to(static_cast<const uint32_t*>(a.data), a.length, b);
  }
}

// Short keys whose characters start 8-byte aligned (compact strs) are read as the whole
// aligned word, which cannot cross a page; bytes past the key are masked off.
[[gnu::no_sanitize_address]] inline uint64_t byte_prefix(const uint8_t* data, uint64_t length) {
  uint64_t word = 0;
  if (length >= 8) {
    std::memcpy(&word, data, 8);
    return __builtin_bswap64(word);
  }
  if ((reinterpret_cast<uintptr_t>(data) & 7) == 0) {
    std::memcpy(&word, data, 8);
    word &= (uint64_t{1} << (8 * length)) - 1;  // length < 8
    return __builtin_bswap64(word);
  }
  for (uint64_t i = 0; i < length; ++i) word |= static_cast<uint64_t>(data[i]) << (56 - 8 * i);
  return word;
}

inline bool entry_less(const SortEntry& a, const SortEntry& b) {
  if (a.data != nullptr && b.data != nullptr) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    uint64_t m = a.length < b.length ? a.length : b.length;
    if (m > 8) {
      int c = std::memcmp(a.data + 8, b.data + 8, m - 8);
      if (c != 0) return c < 0;
    }
    return a.length < b.length;
  }
  return str_key_less(a.key, b.key);
}

// The key fields of an entry, from a ready str.
[[gnu::always_inline]] inline void set_entry_key(SortEntry& e, PyObject* key) {
  e.key = key;
  e.length = str_length(key);
  if (PyUnicode_KIND(key) == PyUnicode_1BYTE_KIND) {
    e.data = static_cast<const uint8_t*>(PyUnicode_DATA(key));
    e.prefix = byte_prefix(e.data, e.length);
  } else {
    e.data = nullptr;
    e.prefix = 0;
  }
}

enum class KeyOrder { ascending, unsorted, not_all_str };

// One pass over a combined table: are the keys all str and already in ascending order (then
// the dict's own order is the sorted one)? Stops at the first key out of order, leaving the
// rest to the collecting path; a str not yet ready (3.10, 3.11) is left to it as well.
KeyOrder table_key_order(const DictEntryTable& table) {
  const char* entry = table.entries + table.key_at;
  SortEntry entries[2];
  SortEntry* prev = nullptr;
  SortEntry* cur = &entries[0];
  for (Py_ssize_t i = 0; i < table.count; ++i, entry += table.stride) {
    if (*reinterpret_cast<PyObject* const*>(entry + sizeof(void*)) == nullptr) continue;
    PyObject* key = *reinterpret_cast<PyObject* const*>(entry);
    if (!PyType_FastSubclass(Py_TYPE(key), Py_TPFLAGS_UNICODE_SUBCLASS))
      return KeyOrder::not_all_str;
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(key)) return KeyOrder::unsorted;
#endif
    set_entry_key(*cur, key);
    if (prev != nullptr && entry_less(*cur, *prev)) return KeyOrder::unsorted;
    prev = cur;
    cur = cur == &entries[0] ? &entries[1] : &entries[0];
  }
  return KeyOrder::ascending;
}

void sort_entries(SortEntry* entries, size_t n) {
  if (n <= local_entries) {
    // Insertion sort: most dicts are small, and their keys often already in order.
    for (size_t i = 1; i < n; ++i) {
      if (!entry_less(entries[i], entries[i - 1])) continue;
      SortEntry moving = entries[i];
      size_t j = i;
      do {
        entries[j] = entries[j - 1];
        --j;
      } while (j > 0 && entry_less(moving, entries[j - 1]));
      entries[j] = moving;
    }
  } else {
    std::sort(entries, entries + n, entry_less);
  }
}

// Fills entries[0, size) from the dict in its own order. False when a key is not a str.
// Sets *failed (with the error recorded) when a legacy str cannot be made ready.
bool collect_entries(Serializer& ser, PyObject* dict, Py_ssize_t size, SortEntry* entries,
                     size_t* count, bool* failed) {
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  size_t n = 0;
  while (n < static_cast<size_t>(size) && dict_next(dict, &pos, &key, &value)) {
    if (!PyType_FastSubclass(Py_TYPE(key), Py_TPFLAGS_UNICODE_SUBCLASS)) return false;
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(key) && _PyUnicode_Ready(key) != 0) {
      set_encode_error(ser, EncodeErrorKind::ExceptionPending);
      *failed = true;
      return true;
    }
#else
    (void)ser;
    (void)failed;
#endif
    SortEntry& e = entries[n++];
    set_entry_key(e, key);
    e.value = value;
  }
  *count = n;
  sort_entries(entries, n);
  return true;
}

enum class TableCollect { collected, not_all_str, not_ready };

// Fast mode, combined table of at most local_entries members: fills entries from the table
// in one pass, noting whether the keys already come in ascending order.
TableCollect collect_from_table(const DictEntryTable& table, SortEntry* entries, size_t* count,
                                bool* ascending) {
  const char* entry = table.entries + table.key_at;
  size_t n = 0;
  bool in_order = true;
  for (Py_ssize_t i = 0; i < table.count && n < local_entries; ++i, entry += table.stride) {
    PyObject* value = *reinterpret_cast<PyObject* const*>(entry + sizeof(void*));
    if (value == nullptr) continue;
    PyObject* key = *reinterpret_cast<PyObject* const*>(entry);
    if (!PyType_FastSubclass(Py_TYPE(key), Py_TPFLAGS_UNICODE_SUBCLASS))
      return TableCollect::not_all_str;
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(key)) return TableCollect::not_ready;
#endif
    SortEntry& e = entries[n];
    set_entry_key(e, key);
    e.value = value;
    if (n != 0 && in_order && entry_less(e, entries[n - 1])) in_order = false;
    ++n;
  }
  *count = n;
  *ascending = in_order;
  return TableCollect::collected;
}

// The first key of a combined table with at least one member.
PyObject* first_key(const DictEntryTable& table) {
  const char* entry = table.entries + table.key_at;
  while (*reinterpret_cast<PyObject* const*>(entry + sizeof(void*)) == nullptr)
    entry += table.stride;
  return *reinterpret_cast<PyObject* const*>(entry);
}

// Fast mode, combined table: when the dict's keys are the shape's key objects in the same
// order, fills entries in sorted order from the shape and returns true.
bool entries_from_shape(SortShape& shape, const DictEntryTable& table, size_t size,
                        SortEntry* entries) {
  if (shape.count != size) return false;
  PyObject* values[local_entries];
  const char* entry = table.entries + table.key_at;
  size_t n = 0;
  for (Py_ssize_t i = 0; i < table.count; ++i, entry += table.stride) {
    PyObject* value = *reinterpret_cast<PyObject* const*>(entry + sizeof(void*));
    if (value == nullptr) continue;
    if (n == size || *reinterpret_cast<PyObject* const*>(entry) != shape.keys[n]) return false;
    values[n++] = value;
  }
  if (n != size) return false;
  if (!shape.order_known) {
    for (size_t k = 0; k < n; ++k) {
      size_t from = 0;
      while (shape.keys[from] != shape.sorted_keys[k]) ++from;  // dict keys are distinct
      shape.order[k] = static_cast<uint8_t>(from);
    }
    shape.order_known = true;
  }
  for (size_t k = 0; k < n; ++k) {
    entries[k].key = shape.keys[shape.order[k]];
    entries[k].value = values[shape.order[k]];
  }
  return true;
}

// Writes the members in entry order between braces. `entry(k)` is re-read after every
// member, since writing a nested dict may move the entries.
template <typename EntryAt>
uint8_t* write_sorted_members(Serializer& ser, uint8_t* cursor, PyObject* dict, Py_ssize_t size,
                              size_t count, EntryAt&& entry) {
  return write_members_between(ser, cursor, '{', '}', [&](uint8_t* c) -> uint8_t* {
    for (size_t k = 0; k < count; ++k) {
      PyObject* key = entry(k).key;
      PyObject* value = entry(k).value;
      c = write_dict_key(ser, c, k != 0, key);
      if (c == nullptr) return nullptr;
      c = write_value(ser, c, ':', 1, value);
      if (c == nullptr) return nullptr;
      if (ser.guarded && PyDict_Size(dict) != size) {
        PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
        set_encode_error(ser, EncodeErrorKind::ExceptionPending);
        return nullptr;
      }
    }
    return c;
  });
}

// Guarded mode holds every key and value, and the dict, while the members are written.
template <typename EntryAt>
struct HeldEntries {
  EntryAt& entry;
  size_t count = 0;
  PyObject* dict = nullptr;

  void hold(PyObject* d, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      Py_INCREF(entry(k).key);
      Py_INCREF(entry(k).value);
    }
    Py_INCREF(d);
    dict = d;
    count = n;
  }
  ~HeldEntries() {
    if (dict == nullptr) return;
    for (size_t k = 0; k < count; ++k) {
      Py_DECREF(entry(k).key);
      Py_DECREF(entry(k).value);
    }
    Py_DECREF(dict);
  }
};

template <typename EntryAt>
uint8_t* write_collected(Serializer& ser, uint8_t* cursor, PyObject* dict, Py_ssize_t size,
                         size_t count, EntryAt& entry) {
  HeldEntries<EntryAt> held{entry};
  if (ser.guarded) held.hold(dict, count);
  return write_sorted_members(ser, cursor, dict, size, count, entry);
}

// Pops a large dict's entries from the per-thread stack on every path.
struct StackFrame {
  std::vector<SortEntry>& stack;
  size_t base;
  ~StackFrame() {
    stack.resize(base);
    if (base == 0 && stack.capacity() > entry_stack_keep) std::vector<SortEntry>().swap(stack);
  }
};

}  // namespace

bool str_key_less(PyObject* a, PyObject* b) { return view_less(key_view(a), key_view(b)); }

SortShapeScope::SortShapeScope(SortShapeCache* cache) : previous_(sort_shape_cache) {
  sort_shape_cache = cache;
}

SortShapeScope::~SortShapeScope() { sort_shape_cache = previous_; }

SortedDictOutcome write_dict_sorted(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  if (!may_open_level(ser)) return SortedDictOutcome::error_recorded();
  Py_ssize_t size = PyDict_GET_SIZE(dict);
  if (size == 0) return SortedDictOutcome::written(write_empty_container(ser, cursor, '{', '}'));
  DictEntryTable table;
  if (!ser.guarded && dict_entry_table(dict, &table)) {
    // Fast mode: nothing can change the dict while it is written.
    // Two keys or more than a frame's worth: a pass that only compares first, which stops
    // at the first key out of order; otherwise the pass that collects compares as well.
    KeyOrder order = KeyOrder::unsorted;
    if (size <= 2 || static_cast<size_t>(size) > local_entries) {
      order = table_key_order(table);
      if (order == KeyOrder::not_all_str) return SortedDictOutcome::keys_not_all_str();
    }
    if (order == KeyOrder::unsorted && static_cast<size_t>(size) <= local_entries) {
      SortEntry local[local_entries];
      size_t n = static_cast<size_t>(size);
      SortShape* shape =
          sort_shape_cache != nullptr ? &sort_shape_cache->slot_for(first_key(table), n) : nullptr;
      TableCollect got = TableCollect::collected;
      if (shape == nullptr || !entries_from_shape(*shape, table, n, local)) {
        bool ascending = false;
        got = collect_from_table(table, local, &n, &ascending);
        if (got == TableCollect::not_all_str) return SortedDictOutcome::keys_not_all_str();
        if (got == TableCollect::collected && shape != nullptr) {
          for (size_t k = 0; k < n; ++k) shape->keys[k] = local[k].key;
        }
        if (got == TableCollect::collected && !ascending) sort_entries(local, n);
        if (got == TableCollect::collected && shape != nullptr) {
          for (size_t k = 0; k < n; ++k) shape->sorted_keys[k] = local[k].key;
          shape->count = n;
          shape->order_known = false;
        }
      }
      if (got == TableCollect::collected) {
        auto entry = [&](size_t k) -> const SortEntry& { return local[k]; };
        return SortedDictOutcome::written(write_sorted_members(ser, cursor, dict, size, n, entry));
      }
    }
    if (order == KeyOrder::ascending) {
      return SortedDictOutcome::written(
          write_members_between(ser, cursor, '{', '}', [&](uint8_t* c) {
            return write_dict_members<false>(ser, c, dict, size);
          }));
    }
  }
  size_t count = 0;
  bool failed = false;
  if (static_cast<size_t>(size) <= local_entries) {
    SortEntry local[local_entries];
    if (!collect_entries(ser, dict, size, local, &count, &failed))
      return SortedDictOutcome::keys_not_all_str();
    if (failed) return SortedDictOutcome::error_recorded();
    auto entry = [&](size_t k) -> const SortEntry& { return local[k]; };
    return SortedDictOutcome::written(write_collected(ser, cursor, dict, size, count, entry));
  }
  std::vector<SortEntry>& stack = entry_stack;
  StackFrame frame{stack, stack.size()};
  size_t base = frame.base;
  try {
    stack.resize(base + static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return SortedDictOutcome::error_recorded();
  }
  if (!collect_entries(ser, dict, size, stack.data() + base, &count, &failed))
    return SortedDictOutcome::keys_not_all_str();
  if (failed) return SortedDictOutcome::error_recorded();
  auto entry = [&](size_t k) -> const SortEntry& { return stack[base + k]; };
  return SortedDictOutcome::written(write_collected(ser, cursor, dict, size, count, entry));
}

}  // namespace quelm
