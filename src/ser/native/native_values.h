// Values that none of the basic writers takes: the native writers, then `default`, else
// the unsupported-type error.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

// The caller has written the separator. Returns the new cursor or nullptr after an error
// has been recorded.
uint8_t* dispatch_native_value(Serializer& ser, uint8_t* cursor, PyObject* obj);

}  // namespace quelm
