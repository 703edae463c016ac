// The dict writers used whenever dicts are written with options: in guarded mode (a
// `default` was given, or the restart) and with sort_keys.
#pragma once
#include <Python.h>

#include "ser/serializer.h"
#include "ser/sort_keys.h"

namespace quelm {

// The guarded or the unguarded body, its text then reordered in place with sort_keys.
uint8_t* write_dict_by_body(Serializer& ser, uint8_t* cursor, PyObject* dict);

// Inline: with sort_keys most dicts are done by write_dict_sorted, without a frame of this.
[[gnu::always_inline]] inline uint8_t* write_dict_with_options(Serializer& ser, uint8_t* cursor,
                                                               PyObject* dict) {
  if (ser.sort_keys) {
    SortedDictOutcome sorted = write_dict_sorted(ser, cursor, dict);
    if (!sorted.not_all_str) return sorted.cursor;
  }
  return write_dict_by_body(ser, cursor, dict);
}

uint8_t* write_dict_guarded(Serializer& ser, uint8_t* cursor, PyObject* dict);

}  // namespace quelm
