// The key cache's slots and its miss path.
#include "parser/key_cache.h"

namespace quelm {

// Static storage starts zeroed, so every slot begins empty with a null str_obj.
KeyCacheEntry key_cache[key_cache_slots];
KeyCacheTail key_cache_tails[key_cache_slots];

PyObject* key_cache_miss(Deserializer& d, size_t index, uint64_t start, const uint8_t* kb,
                         size_t n, bool non_ascii) {
  PyObject* s = finish_plain_string(d, d.pos, start, n, non_ascii);
  if (s == nullptr) return nullptr;
  // Hashing now stores the hash in the str for later lookups; a failure is cleared and the str is
  // still cached and returned.
  if (PyObject_Hash(s) == -1) PyErr_Clear();
  KeyCacheEntry& slot = key_cache[index];
  PyObject* old = slot.str_obj;
  Py_INCREF(s);
  slot.str_obj = s;
  slot.key_len = static_cast<uint32_t>(n);
  memcpy(slot.key_head, kb, n < 16 ? n : 16);
  if (n > 16) memcpy(key_cache_tails[index].bytes, kb + 16, n - 16);
  // The old str is released only after the slot holds the new one, so the slot never points at a
  // released object.
  Py_XDECREF(old);
  return s;
}

PyObject* read_long_key(Deserializer& d, uint64_t start, size_t n, bool non_ascii) {
  return finish_plain_string(d, d.pos, start, n, non_ascii);
}

}  // namespace quelm
