// write_dict_sorted and str_key_less. In fast mode a dict whose table holds the key objects
// of a dict sorted before, in the same order, is written in the order found then (the shape
// cache, ser/sort_shape_cache.h): within one walk at once, across walks once the keys, read
// afresh, are seen to be in that order. Others are collected and sorted: up to 8 short
// 1-byte keys packed into one word each, other tables and dicts into entries. The pairs of a
// dict being sorted live in a per-thread stack of entries (nested dicts push above them and
// pop before returning), addressed by index since a nested push may move the storage; so a
// sorted dict costs no allocation once the stack has grown. An entry of a 1-byte key carries
// its first 8 bytes as a big-endian word, so most comparisons read no str object.
#include "ser/sort_keys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ser/container_bodies.h"
#include "ser/dict_entries.h"
#include "ser/dict_options.h"
#include "ser/sort_shape_cache.h"
#include "ser/str_access.h"
#include "ser/value_writer.h"

namespace quelm {
namespace {

struct SortedDictOutcome {
  bool not_all_str;  // a key is not a str: nothing written, held or recorded
  uint8_t* cursor;   // otherwise: after the object, or nullptr after recording an error

  static SortedDictOutcome written(uint8_t* cursor) { return {false, cursor}; }
  static SortedDictOutcome error_recorded() { return {false, nullptr}; }
  static SortedDictOutcome keys_not_all_str() { return {true, nullptr}; }
};

struct SortEntry {
  uint64_t prefix;      // 1-byte keys: first min(8, length) bytes, big-endian, zero-padded
  PyObject* key;
  PyObject* value;
  const uint8_t* data;  // 1-byte keys of at most 2^32 - 1 characters: those; else null
  uint32_t length;      // with data: the key's length
  uint32_t index;       // position in the dict's own order (fast-mode table collection)
  // Left uninitialised when the stack grows: every entry is written before it is read.
  SortEntry() {}
};

thread_local std::vector<SortEntry> entry_stack;

// Past this many entries an emptied stack gives its memory back.
constexpr size_t entry_stack_keep = 4096;

// Dicts up to this size sort their entries in the writer's own frame.
constexpr size_t local_entries = 8;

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

// Entries of 1-byte-kind keys compare by their prefix words first, then by the bytes after
// them; other kinds by code point.
[[gnu::always_inline]] inline bool entry_less(const SortEntry& a, const SortEntry& b) {
  if (a.data != nullptr && b.data != nullptr) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    uint64_t m = a.length < b.length ? a.length : b.length;
    if (m > 8) {
      // Keys often share their first 8 bytes (a common stem): the next 8 as words too.
      uint64_t r = m - 8 < 8 ? m - 8 : 8;
      uint64_t x = byte_prefix(a.data + 8, r), y = byte_prefix(b.data + 8, r);
      if (x != y) return x < y;
      if (m > 16) {
        int c = std::memcmp(a.data + 16, b.data + 16, m - 16);
        if (c != 0) return c < 0;
      }
    }
    return a.length < b.length;
  }
  return view_less(key_view(a.key), key_view(b.key));
}

// The key fields of an entry, from a ready str.
[[gnu::always_inline]] inline void set_entry_key(SortEntry& e, PyObject* key) {
  e.key = key;
  uint64_t length = str_length(key);
  e.length = static_cast<uint32_t>(length);
  if (PyUnicode_KIND(key) == PyUnicode_1BYTE_KIND && length <= UINT32_MAX) {
    e.data = static_cast<const uint8_t*>(PyUnicode_DATA(key));
    e.prefix = byte_prefix(e.data, length);
  } else {
    e.data = nullptr;
    e.prefix = 0;
  }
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
    std::sort(entries, entries + n,
              [](const SortEntry& a, const SortEntry& b) { return entry_less(a, b); });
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

// Fast mode, combined table without deleted entries (n of them): fills entries from the table
// in one pass, noting whether the keys already come in ascending order.
TableCollect collect_from_table(const DictEntryTable& table, size_t n, SortEntry* entries,
                                bool* ascending) {
  const char* entry = table.entries + table.key_at;
  bool in_order = true;
  for (size_t i = 0; i < n; ++i, entry += table.stride) {
    PyObject* key = *reinterpret_cast<PyObject* const*>(entry);
    if (!PyType_FastSubclass(Py_TYPE(key), Py_TPFLAGS_UNICODE_SUBCLASS))
      return TableCollect::not_all_str;
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(key)) return TableCollect::not_ready;
#endif
    SortEntry& e = entries[i];
    set_entry_key(e, key);
    e.value = *reinterpret_cast<PyObject* const*>(entry + sizeof(void*));
    e.index = static_cast<uint32_t>(i);
    if (i != 0 && in_order && entry_less(e, entries[i - 1])) in_order = false;
  }
  *ascending = in_order;
  return TableCollect::collected;
}

// Up to 8 keys of the 1-byte kind and at most 7 characters each: every key packed into one
// word, its characters (big-endian, zero-padded) above its length and its position, so that
// the words order as the keys do (a shorter key that is a prefix of another comes first).
// False when a key is of another kind, longer, or not a ready str.
bool pack_short_keys(const DictEntryTable& table, size_t n, uint64_t* words) {
  const char* entry = table.entries + table.key_at;
  for (size_t i = 0; i < n; ++i, entry += table.stride) {
    PyObject* key = *reinterpret_cast<PyObject* const*>(entry);
    if (Py_TYPE(key) == &PyUnicode_Type && str_is_compact_ascii(key)) {
      // The usual key (compact, so ready), its characters right after the header.
      uint64_t length = str_length(key);
      if (length > 7) return false;
      words[i] = byte_prefix(compact_ascii_chars(key), length) | (length << 3) | i;
      continue;
    }
    if (!PyType_FastSubclass(Py_TYPE(key), Py_TPFLAGS_UNICODE_SUBCLASS)) return false;
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(key)) return false;
#endif
    uint64_t length = str_length(key);
    if (length > 7 || PyUnicode_KIND(key) != PyUnicode_1BYTE_KIND) return false;
    const uint8_t* data = static_cast<const uint8_t*>(PyUnicode_DATA(key));
    words[i] = byte_prefix(data, length) | (length << 3) | i;
  }
  return true;
}

// A slot recorded in an earlier walk whose key addresses the table repeats: the objects
// there may be others now, so the order is taken only when the keys, read afresh, are all
// str and come in ascending order in it (equal keys in any order, as sorting leaves them);
// the slot then belongs to this walk.
[[gnu::noinline]] bool still_in_order(SortShapeCache& cache, SortShape& shape,
                                      const DictEntryTable& table, size_t n, uint64_t version) {
  uint64_t words[local_entries];
  if (n <= local_entries && pack_short_keys(table, n, words)) {
    // Compared without the positions, so that equal keys pass in any order.
    for (size_t k = 1; k < n; ++k) {
      if ((words[shape.order[k]] >> 3) < (words[shape.order[k - 1]] >> 3)) return false;
    }
    shape.walk = cache.walk;
    shape.version = version;
    return true;
  }
  const char* entries = table.entries + table.key_at;
  SortEntry pair[2];
  for (size_t k = 0; k < n; ++k) {
    PyObject* key = *reinterpret_cast<PyObject* const*>(entries + size_t{shape.order[k]} * table.stride);
    if (!PyType_FastSubclass(Py_TYPE(key), Py_TPFLAGS_UNICODE_SUBCLASS)) return false;
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(key)) return false;
#endif
    SortEntry& cur = pair[k & 1];
    set_entry_key(cur, key);
    if (k != 0 && entry_less(cur, pair[(k - 1) & 1])) return false;
  }
  shape.walk = cache.walk;
  shape.version = version;
  return true;
}

// Writes the members in entry order between braces. `entry(k)` is re-read after every
// member, since writing a nested dict may move the entries.
template <typename EntryAt>
uint8_t* write_sorted_members(Serializer& ser, uint8_t* cursor, PyObject* dict, Py_ssize_t size,
                              size_t count, EntryAt&& entry) {
  return write_members_between(ser, cursor, '{', '}', [&](uint8_t* c) -> uint8_t* {
    for (size_t k = 0; k < count; ++k) {
      c = write_dict_member(ser, c, k != 0, entry(k).key, entry(k).value);
      if (c == nullptr) return nullptr;
      if (ser.guarded && !dict_size_unchanged(ser, dict, size)) return nullptr;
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

// Room for n entries on the per-thread stack above the frame's base; false with the error
// recorded when memory is short.
bool push_entries(Serializer& ser, StackFrame& frame, size_t n) {
  try {
    frame.stack.resize(frame.base + n);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return false;
  }
  return true;
}

// The members of a table of n entries without deleted ones, in the given order of its
// positions.
[[gnu::noinline]] uint8_t* write_table_in_order(Serializer& ser, uint8_t* cursor,
                                                const DictEntryTable& table, size_t n,
                                                const uint32_t* order) {
  const char* entries = table.entries + table.key_at;
  size_t stride = table.stride;
  return write_members_between(ser, cursor, '{', '}', [&](uint8_t* c) -> uint8_t* {
    for (size_t k = 0; k < n; ++k) {
      const char* e = entries + size_t{order[k]} * stride;
      // The values are met out of their memory order: the next one is asked for early.
      if (k + 1 < n) {
        const char* next = entries + size_t{order[k + 1]} * stride;
        __builtin_prefetch(*reinterpret_cast<PyObject* const*>(next + sizeof(void*)));
      }
      c = write_dict_member(ser, c, k != 0, *reinterpret_cast<PyObject* const*>(e),
                            *reinterpret_cast<PyObject* const*>(e + sizeof(void*)));
      if (c == nullptr) return nullptr;
    }
    return c;
  });
}

// Records the order of n sorted entries collected from a table (their index their position
// in the dict's own order), unless the slot is in use by a dict being written.
void record_sorted_entries(SortShapeCache& cache, SortShape& shape, const DictEntryTable& table,
                           const SortEntry* sorted, size_t n, bool ascending,
                           uint64_t version) {
  uint32_t* order = record_shape(cache, shape, table, n, ascending, version);
  if (order == nullptr) return;
  for (size_t k = 0; k < n; ++k) order[k] = sorted[k].index;
}

// Fast mode, a combined table of n entries without deleted ones and no shape recorded for
// it: collected, sorted, recorded and written. Not ready when a key is a str not yet ready
// (3.10, 3.11): the general path makes it so.
enum class ShapedOutcome { written, not_all_str, not_ready };

[[gnu::noinline]] ShapedOutcome write_table_collected(Serializer& ser, uint8_t** cursor,
                                                     PyObject* dict,
                                                     const DictEntryTable& table, size_t n,
                                                     SortShape& shape) {
  Py_ssize_t size = static_cast<Py_ssize_t>(n);
  bool ascending = false;
  if (n <= local_entries) {
    uint64_t words[local_entries];
    if (pack_short_keys(table, n, words)) {
      for (size_t i = 1; i < n; ++i) {
        uint64_t w = words[i];
        size_t j = i;
        for (; j > 0 && words[j - 1] > w; --j) words[j] = words[j - 1];
        words[j] = w;
      }
      uint32_t order[local_entries];
      ascending = true;
      for (size_t k = 0; k < n; ++k) {
        order[k] = static_cast<uint32_t>(words[k] & 7);
        if (order[k] != k) ascending = false;
      }
      if (uint32_t* recorded =
              record_shape(*walk_cache(), shape, table, n, ascending, dict_version(dict)))
        std::memcpy(recorded, order, n * sizeof(uint32_t));
      *cursor = write_table_in_order(ser, *cursor, table, n, order);
      return ShapedOutcome::written;
    }
    SortEntry local[local_entries];
    TableCollect got = collect_from_table(table, n, local, &ascending);
    if (got != TableCollect::collected)
      return got == TableCollect::not_all_str ? ShapedOutcome::not_all_str
                                              : ShapedOutcome::not_ready;
    if (!ascending) sort_entries(local, n);
    record_sorted_entries(*walk_cache(), shape, table, local, n, ascending, dict_version(dict));
    auto entry = [&](size_t k) -> const SortEntry& { return local[k]; };
    *cursor = write_sorted_members(ser, *cursor, dict, size, n, entry);
    return ShapedOutcome::written;
  }
  std::vector<SortEntry>& stack = entry_stack;
  StackFrame frame{stack, stack.size()};
  size_t base = frame.base;
  if (!push_entries(ser, frame, n)) {
    *cursor = nullptr;
    return ShapedOutcome::written;
  }
  TableCollect got = collect_from_table(table, n, stack.data() + base, &ascending);
  if (got != TableCollect::collected)
    return got == TableCollect::not_all_str ? ShapedOutcome::not_all_str
                                            : ShapedOutcome::not_ready;
  if (!ascending) sort_entries(stack.data() + base, n);
  if (n <= SortShape::max_keys)
    record_sorted_entries(*walk_cache(), shape, table, stack.data() + base, n, ascending,
                          dict_version(dict));
  auto entry = [&](size_t k) -> const SortEntry& { return stack[base + k]; };
  *cursor = write_sorted_members(ser, *cursor, dict, size, n, entry);
  return ShapedOutcome::written;
}

// The members of a table whose keys are those of an ascending shape, in its own order.
[[gnu::noinline]] uint8_t* write_table_in_own_order(Serializer& ser, uint8_t* cursor,
                                                    const DictEntryTable& table, size_t n) {
  const char* e = table.entries + table.key_at;
  size_t stride = table.stride;
  return write_members_between(ser, cursor, '{', '}', [&](uint8_t* c) -> uint8_t* {
    for (size_t k = 0; k < n; ++k, e += stride) {
      c = write_dict_member(ser, c, k != 0, *reinterpret_cast<PyObject* const*>(e),
                            *reinterpret_cast<PyObject* const*>(e + sizeof(void*)));
      if (c == nullptr) return nullptr;
    }
    return c;
  });
}

// Guarded mode, split tables, tables with deleted entries, legacy strs not yet ready: the
// pairs collected through dict_next and sorted, every time.
[[gnu::noinline]] SortedDictOutcome write_dict_collected(Serializer& ser, uint8_t* cursor,
                                                         PyObject* dict, Py_ssize_t size) {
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
  if (!push_entries(ser, frame, static_cast<size_t>(size)))
    return SortedDictOutcome::error_recorded();
  if (!collect_entries(ser, dict, size, stack.data() + base, &count, &failed))
    return SortedDictOutcome::keys_not_all_str();
  if (failed) return SortedDictOutcome::error_recorded();
  auto entry = [&](size_t k) -> const SortEntry& { return stack[base + k]; };
  return SortedDictOutcome::written(write_collected(ser, cursor, dict, size, count, entry));
}

// Declines (nothing written, held or recorded) when a key is not a str.
SortedDictOutcome write_dict_by_keys(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  if (!may_open_level(ser)) return SortedDictOutcome::error_recorded();
  Py_ssize_t size = PyDict_GET_SIZE(dict);
  if (size == 0) return SortedDictOutcome::written(write_empty_container(ser, cursor, '{', '}'));
  DictEntryTable table;
  // Fast mode: nothing can change the dict while it is written.
  SortShapeCache* cache = walk_cache();
  if (!ser.guarded && cache != nullptr && dict_entry_table(dict, &table) &&
      table.count == size) {
    size_t n = static_cast<size_t>(size);
    PyObject* first = *reinterpret_cast<PyObject* const*>(table.entries + table.key_at);
    if (n == 1) {
      // Already in order.
      if (!PyType_FastSubclass(Py_TYPE(first), Py_TPFLAGS_UNICODE_SUBCLASS))
        return SortedDictOutcome::keys_not_all_str();
      return SortedDictOutcome::written(write_table_in_own_order(ser, cursor, table, 1));
    }
    SortShape& shape = cache->slot_for(first, n);
    uint64_t version = dict_version(dict);
    bool known = false;
    if (shape.count == n) {
      if (shape.version == version) {
        // The dict seen last, unchanged: its keys, alive, also serve the rest of this walk.
        shape.walk = cache->walk;
        known = true;
      } else {
        known = same_keys(shape, table, n) &&
                (shape.walk == cache->walk || still_in_order(*cache, shape, table, n, version));
      }
    }
    if (known) {
      if (shape.identity)
        return SortedDictOutcome::written(write_table_in_own_order(ser, cursor, table, n));
      ShapePin pin(shape);
      return SortedDictOutcome::written(write_table_in_order(ser, cursor, table, n, shape.order));
    }
    ShapedOutcome got = write_table_collected(ser, &cursor, dict, table, n, shape);
    if (got == ShapedOutcome::written) return SortedDictOutcome::written(cursor);
    if (got == ShapedOutcome::not_all_str) return SortedDictOutcome::keys_not_all_str();
  }
  return write_dict_collected(ser, cursor, dict, size);
}

}  // namespace

bool str_key_less(PyObject* a, PyObject* b) { return view_less(key_view(a), key_view(b)); }

uint8_t* write_dict_sorted(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  SortedDictOutcome sorted = write_dict_by_keys(ser, cursor, dict);
  if (!sorted.not_all_str) return sorted.cursor;
  return write_dict_reordered(ser, cursor, dict);
}

}  // namespace quelm
