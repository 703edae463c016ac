// The dict bodies beside the fast one of ser/fast_containers.cpp, which routes every dict:
// the guarded body, and for sort_keys the body whose text is reordered after it is written.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

// Guarded mode: entered through call_with_strong_ref, the entry count checked after every
// member.
uint8_t* write_dict_guarded(Serializer& ser, uint8_t* cursor, PyObject* dict);

// sort_keys for a dict with a key that is not a str: written in its own order by the body of
// the pass's mode, then its members reordered in place by the text of their keys.
uint8_t* write_dict_reordered(Serializer& ser, uint8_t* cursor, PyObject* dict);

}  // namespace quelm
