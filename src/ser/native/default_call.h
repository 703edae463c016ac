// The `default` callable: called for a value nothing else writes; its result is written in
// the value's place, one level deeper.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

uint8_t* call_default_and_write(Serializer& ser, uint8_t* cursor, PyObject* obj);

}  // namespace quelm
