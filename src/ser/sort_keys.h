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

// The orders found for small dicts sorted in fast mode, a few shapes at once (records of a
// few kinds interleave): each slot holds one dict's key objects in its own order and in
// sorted order. A dict with the same key objects in the same order takes that order without
// comparing. Valid for one walk only: the keys are borrowed, and in fast mode nothing is
// freed.
struct SortShape {
  static constexpr size_t max_keys = 8;
  size_t count = 0;  // 0: nothing recorded
  bool order_known = false;  // order is worked out from sorted_keys when first needed
  PyObject* keys[max_keys];
  PyObject* sorted_keys[max_keys];
  uint8_t order[max_keys];  // sorted position -> position in the dict's own order
};

struct SortShapeCache {
  static constexpr size_t slots = 4;
  SortShape shapes[slots];
  // The slot of dicts of n keys whose first key is `first`.
  SortShape& slot_for(PyObject* first, size_t n) {
    return shapes[((reinterpret_cast<uintptr_t>(first) >> 4) ^ n) % slots];
  }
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
