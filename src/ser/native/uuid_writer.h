// uuid.UUID of exactly that type, written as its 8-4-4-4-12 lowercase hex JSON string.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

// Returns the position after the 38 bytes, or nullptr after recording NeedsGuardedMode
// (fast mode, the class's int is not a plain slot) or ExceptionPending.
uint8_t* write_uuid(Serializer& ser, uint8_t* cursor, PyObject* uuid);

}  // namespace quelm
