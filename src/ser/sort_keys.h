// sort_keys for dicts whose keys are all str: the (key, value) pairs are collected, sorted by
// the keys' code points and written once in that order. Dicts with other keys are written in
// their own order and reordered afterwards (write_dict_reordered, ser/dict_options.h).
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

// The sorted route of write_dict, in fast and in guarded mode.
uint8_t* write_dict_sorted(Serializer& ser, uint8_t* cursor, PyObject* dict);

// True when a sorts strictly before b by code point (str or str subclass instances).
bool str_key_less(PyObject* a, PyObject* b);

}  // namespace quelm
