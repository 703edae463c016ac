// write_dict_sorted and str_key_less. The pairs of a dict being written live in a per-thread
// stack of pair records (nested dicts push above it and pop before returning), addressed by
// index since a nested push may move the storage; so a sorted dict costs no allocation once
// the stack has grown. Each record keeps its key's kind, length, data and, for 1-byte keys,
// the first 8 bytes as a big-endian word, so most comparisons read no str object.
#include "ser/sort_keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ser/dict_entries.h"
#include "ser/str_access.h"
#include "ser/value_writer.h"

namespace quelm {
namespace {

struct SortedPair {
  PyObject* key;
  PyObject* value;
  const void* data;
  uint64_t length;
  uint64_t prefix;  // 1-byte keys: first min(8, length) bytes, big-endian, zero-padded
  uint32_t kind;
};

thread_local std::vector<SortedPair> pair_stack;

// Past this many records an emptied stack gives its memory back.
constexpr size_t pair_stack_keep = 1u << 16;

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

inline uint64_t byte_prefix(const uint8_t* data, uint64_t length) {
  uint64_t word = 0;
  if (length >= 8) {
    std::memcpy(&word, data, 8);
  } else {
    std::memcpy(&word, data, length);
  }
  return __builtin_bswap64(word);
}

inline bool pair_less(const SortedPair& a, const SortedPair& b) {
  if (a.kind == PyUnicode_1BYTE_KIND && b.kind == PyUnicode_1BYTE_KIND) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    uint64_t m = a.length < b.length ? a.length : b.length;
    if (m > 8) {
      int c = std::memcmp(static_cast<const uint8_t*>(a.data) + 8,
                          static_cast<const uint8_t*>(b.data) + 8, m - 8);
      if (c != 0) return c < 0;
    }
    return a.length < b.length;
  }
  return view_less({a.data, a.length, a.kind}, {b.data, b.length, b.kind});
}

// Pops this dict's records (and, in guarded mode, drops its references) on every path.
struct PairFrame {
  size_t base;
  size_t count = 0;
  bool held = false;
  PyObject* dict = nullptr;

  ~PairFrame() {
    if (held) {
      for (size_t k = 0; k < count; ++k) {
        Py_DECREF(pair_stack[base + k].key);
        Py_DECREF(pair_stack[base + k].value);
      }
      Py_DECREF(dict);
    }
    pair_stack.resize(base);
    if (base == 0 && pair_stack.capacity() > pair_stack_keep)
      std::vector<SortedPair>().swap(pair_stack);
  }
};

}  // namespace

bool str_key_less(PyObject* a, PyObject* b) { return view_less(key_view(a), key_view(b)); }

SortedDictOutcome write_dict_sorted(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  if (!may_open_level(ser)) return {true, nullptr};
  Py_ssize_t size = PyDict_Size(dict);
  if (size == 0) {
    cursor = ensure_room(ser, cursor, 2);
    if (cursor == nullptr) return {true, nullptr};
    cursor[0] = '{';
    cursor[1] = '}';
    return {true, cursor + 2};
  }

  PairFrame frame{pair_stack.size()};
  size_t base = frame.base;
  try {
    pair_stack.resize(base + static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return {true, nullptr};
  }
  {
    SortedPair* pairs = pair_stack.data() + base;
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    size_t n = 0;
    while (n < static_cast<size_t>(size) && dict_next(dict, &pos, &key, &value)) {
      if (!PyType_FastSubclass(Py_TYPE(key), Py_TPFLAGS_UNICODE_SUBCLASS)) return {false, nullptr};
#if PY_VERSION_HEX < 0x030C0000
      if (!PyUnicode_IS_READY(key) && _PyUnicode_Ready(key) != 0) {
        set_encode_error(ser, EncodeErrorKind::ExceptionPending);
        return {true, nullptr};
      }
#endif
      KeyView v = key_view(key);
      uint64_t prefix = v.kind == PyUnicode_1BYTE_KIND
                            ? byte_prefix(static_cast<const uint8_t*>(v.data), v.length)
                            : 0;
      pairs[n++] = SortedPair{key, value, v.data, v.length, prefix, v.kind};
    }
    frame.count = n;
    if (n >= 2) std::sort(pairs, pairs + n, pair_less);
    if (ser.guarded) {
      for (size_t k = 0; k < n; ++k) {
        Py_INCREF(pairs[k].key);
        Py_INCREF(pairs[k].value);
      }
      Py_INCREF(dict);
      frame.dict = dict;
      frame.held = true;
    }
  }

  ser.depth += 1;
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return {true, nullptr};
  *cursor++ = '{';
  for (size_t k = 0; k < frame.count; ++k) {
    // By index: a nested sorted dict may move the records.
    PyObject* key = pair_stack[base + k].key;
    PyObject* value = pair_stack[base + k].value;
    cursor = write_dict_key(ser, cursor, k != 0, key);
    if (cursor == nullptr) return {true, nullptr};
    cursor = write_value(ser, cursor, ':', 1, value);
    if (cursor == nullptr) return {true, nullptr};
    if (ser.guarded && PyDict_Size(dict) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      set_encode_error(ser, EncodeErrorKind::ExceptionPending);
      return {true, nullptr};
    }
  }
  ser.depth -= 1;
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return {true, nullptr};
  *cursor++ = '}';
  return {true, cursor};
}

}  // namespace quelm
