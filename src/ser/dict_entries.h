// Reading a dict's entries in PyDict_Next order without a call per entry. Combined tables
// (every dict built by json.loads or a literal) are read straight from their key table; split
// tables (instance dicts sharing keys) go through PyDict_Next. The key-table header is not
// in the public headers, so it is mirrored here for the interpreter versions it is known for
// (3.10; 3.11 to 3.13); built against any other version, or free-threaded, every dict goes
// through PyDict_Next.
#pragma once
#include <Python.h>

#include <cstdint>

#include "core/known_layouts.h"

#if QUELM_KNOWN_LAYOUTS && !defined(Py_GIL_DISABLED)
#define QUELM_DIRECT_DICT_ENTRIES 1
#else
#define QUELM_DIRECT_DICT_ENTRIES 0
#endif

namespace quelm {

namespace dict_detail {

#if QUELM_DIRECT_DICT_ENTRIES
#if PY_VERSION_HEX < 0x030B0000
// 3.10: Objects/dict-common.h
struct KeysHeader {
  Py_ssize_t dk_refcnt;
  Py_ssize_t dk_size;
  void* dk_lookup;
  Py_ssize_t dk_usable;
  Py_ssize_t dk_nentries;
  char dk_indices[];
};
#else
// 3.11 to 3.13: Include/internal/pycore_dict.h (without the free-threading mutex)
struct KeysHeader {
  Py_ssize_t dk_refcnt;
  uint8_t dk_log2_size;
  uint8_t dk_log2_index_bytes;
  uint8_t dk_kind;
  uint32_t dk_version;
  Py_ssize_t dk_usable;
  Py_ssize_t dk_nentries;
  char dk_indices[];
};
#endif

// Where a combined table's entries start, and their shape.
struct EntryLayout {
  const char* entries;
  Py_ssize_t count;  // dk_nentries
  size_t stride;
  size_t key_at;
};

[[gnu::always_inline]] inline EntryLayout entry_layout(PyDictObject* mp) {
  auto* keys = reinterpret_cast<const KeysHeader*>(mp->ma_keys);
  EntryLayout l;
  l.count = keys->dk_nentries;
#if PY_VERSION_HEX < 0x030B0000
  Py_ssize_t size = keys->dk_size;
  size_t index_bytes = size <= 0xff ? 1 : size <= 0xffff ? 2 : size <= 0xffffffffLL ? 4 : 8;
  l.entries = keys->dk_indices + static_cast<size_t>(size) * index_bytes;
  l.stride = 3 * sizeof(void*);
  l.key_at = sizeof(void*);
#else
  l.entries = keys->dk_indices + (size_t{1} << keys->dk_log2_index_bytes);
  // Unicode-keyed tables store (key, value); general ones (hash, key, value).
  bool general = keys->dk_kind == 0;
  l.stride = general ? 3 * sizeof(void*) : 2 * sizeof(void*);
  l.key_at = general ? sizeof(void*) : 0;
#endif
  return l;
}
#endif  // QUELM_DIRECT_DICT_ENTRIES

}  // namespace dict_detail

// The entry array of a combined table, for a walk during which the dict cannot change (no
// Python code runs): entry i holds its key at entries + i * stride + key_at and its value
// one pointer after; a null value marks a deleted entry. False for split tables (and
// wherever the table layout is not known), which go through dict_next.
struct DictEntryTable {
  const char* entries;
  Py_ssize_t count;  // dk_nentries
  size_t stride;
  size_t key_at;
};

[[gnu::always_inline]] inline bool dict_entry_table(PyObject* dict, DictEntryTable* table) {
#if QUELM_DIRECT_DICT_ENTRIES
  auto* mp = reinterpret_cast<PyDictObject*>(dict);
  if (mp->ma_values != nullptr) return false;
  const dict_detail::EntryLayout l = dict_detail::entry_layout(mp);
  table->entries = l.entries;
  table->count = l.count;
  table->stride = l.stride;
  table->key_at = l.key_at;
  return true;
#else
  (void)dict;
  (void)table;
  return false;
#endif
}

// Same contract as PyDict_Next: borrowed key and value, *pos advanced.
[[gnu::always_inline]] inline bool dict_next(PyObject* dict, Py_ssize_t* pos, PyObject** key,
                                             PyObject** value) {
#if QUELM_DIRECT_DICT_ENTRIES
  auto* mp = reinterpret_cast<PyDictObject*>(dict);
  if (mp->ma_values != nullptr) return PyDict_Next(dict, pos, key, value);
  const dict_detail::EntryLayout l = dict_detail::entry_layout(mp);
  Py_ssize_t i = *pos;
  if (i < 0) return false;
  for (; i < l.count; ++i) {
    const char* entry = l.entries + static_cast<size_t>(i) * l.stride;
    PyObject* v = *reinterpret_cast<PyObject* const*>(entry + l.key_at + sizeof(void*));
    if (v != nullptr) {
      *key = *reinterpret_cast<PyObject* const*>(entry + l.key_at);
      *value = v;
      *pos = i + 1;
      return true;
    }
  }
  *pos = i;
  return false;
#else
  return PyDict_Next(dict, pos, key, value);
#endif
}

// True when every key of the dict is an exact str: a lookup by an exact str then compares
// texts only and runs no Python code. False when the table may hold other keys, and on any
// interpreter whose table header is not mirrored above (the caller then has to look).
// Inserting a key that is not an exact str turns a table general for good: 3.11 and later
// mark it in dk_kind (0 is general), 3.10 switches dk_lookup to its general lookup function,
// whose address is taken once from a dict holding an int key.
inline bool dict_keys_all_exact_str(PyObject* dict) {
#if QUELM_DIRECT_DICT_ENTRIES
  auto* mp = reinterpret_cast<PyDictObject*>(dict);
  if (mp->ma_values != nullptr) return true;  // split tables hold str keys only
  auto* keys = reinterpret_cast<const dict_detail::KeysHeader*>(mp->ma_keys);
#if PY_VERSION_HEX < 0x030B0000
  static void* const general_lookup = [] {
    void* fn = nullptr;
    PyObject* probe = PyDict_New();
    if (probe != nullptr && PyDict_SetItem(probe, Py_False, Py_None) == 0)
      fn = reinterpret_cast<const dict_detail::KeysHeader*>(
               reinterpret_cast<PyDictObject*>(probe)->ma_keys)->dk_lookup;
    Py_XDECREF(probe);
    if (fn == nullptr) PyErr_Clear();
    return fn;
  }();
  return general_lookup != nullptr && keys->dk_lookup != general_lookup;
#else
  return keys->dk_kind != 0;
#endif
#else
  (void)dict;
  return false;
#endif
}

}  // namespace quelm
