// Dict keys that are not str, written as JSON strings under non_str_keys.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

// The caller has written the separator. Returns the new cursor or nullptr after an error
// has been recorded.
uint8_t* write_non_str_key(Serializer& ser, uint8_t* cursor, PyObject* key);

}  // namespace quelm
