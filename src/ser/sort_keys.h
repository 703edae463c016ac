// sort_keys for dicts whose keys are all str: the (key, value) pairs are collected, sorted by
// the keys' code points and written once in that order. Dicts with other keys are written in
// their own order and reordered afterwards (ser/kernels/sort_written_members.h).
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

struct SortedDictOutcome {
  bool not_all_str;  // a key is not a str: nothing written, held or recorded
  uint8_t* cursor;   // otherwise: after the object, or nullptr after recording an error

  static SortedDictOutcome written(uint8_t* cursor) { return {false, cursor}; }
  static SortedDictOutcome error_recorded() { return {false, nullptr}; }
  static SortedDictOutcome keys_not_all_str() { return {true, nullptr}; }
};

SortedDictOutcome write_dict_sorted(Serializer& ser, uint8_t* cursor, PyObject* dict);

// True when a sorts strictly before b by code point (str or str subclass instances).
bool str_key_less(PyObject* a, PyObject* b);

// The orders found for dicts sorted in fast mode, several shapes at once (records of a few
// kinds interleave): each slot holds one dict's key objects in its own order and the
// permutation that sorts them. A dict whose table holds the same key objects in the same
// order, without deleted entries, takes that order without comparing. Valid for one walk
// only: the keys are borrowed, and in fast mode nothing is freed.
struct SortShape {
  static constexpr uint32_t inline_keys = 8;
  static constexpr uint32_t max_keys = 4096;  // larger dicts are sorted every time
  uint32_t count;      // 0: nothing recorded
  uint32_t pins;       // dicts being written in this order: not replaced meanwhile
  bool identity;       // the dict's own order is the sorted one
  PyObject** keys;     // the dict's own order
  uint32_t* order;     // sorted position -> position in the dict's own order
  PyObject* own_keys[inline_keys];
  uint32_t own_order[inline_keys];
  void* heap;  // keys and order of more than inline_keys (valid when the slot's bit is set)
  uint32_t heap_keys;
};

struct SortShapeCache {
  static constexpr size_t slots = 16;
  bool ready = false;        // slots cleared (on the first dict, not for every walk)
  uint16_t heap_slots = 0;   // slots owning a heap block
  SortShape shapes[slots];
  // The slot of dicts of n keys whose first key is `first`.
  SortShape& slot_for(PyObject* first, size_t n) {
    uintptr_t a = reinterpret_cast<uintptr_t>(first);
    return shapes[((a >> 4) ^ (a >> 8) ^ n) % slots];
  }
  SortShapeCache() {}
  ~SortShapeCache();
  SortShapeCache(const SortShapeCache&) = delete;
  SortShapeCache& operator=(const SortShapeCache&) = delete;
};

// Makes `cache` the one write_dict_sorted consults on this thread while the scope lasts
// (the driver's walk), restoring the previous one after it.
class SortShapeScope {
 public:
  explicit SortShapeScope(SortShapeCache* cache);
  ~SortShapeScope();
  SortShapeScope(const SortShapeScope&) = delete;
  SortShapeScope& operator=(const SortShapeScope&) = delete;

 private:
  SortShapeCache* previous_;
};

}  // namespace quelm
