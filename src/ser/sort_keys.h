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

// While the scope lasts (the driver's walk), write_dict_sorted on this thread remembers the
// orders of the dicts it sorts in fast mode, when `remember` is set, and takes them for
// later dicts of the same key objects (at once in the same walk, after a check of the keys
// in another). The memory of the orders is the thread's, kept for its next walks.
struct SortShapeCache;

class SortShapeScope {
 public:
  explicit SortShapeScope(bool remember);
  ~SortShapeScope();
  SortShapeScope(const SortShapeScope&) = delete;
  SortShapeScope& operator=(const SortShapeScope&) = delete;

 private:
  SortShapeCache* previous_;
};

}  // namespace quelm
