// The engine of quelm.loads, entered with checked arguments.
#pragma once
#include <Python.h>

#include "core/call_wrapper.h"

namespace quelm {

// obj: the checked argument (borrowed); lenient: the checked keyword.
BodyOutcome loads_document(PyObject* obj, uint8_t lenient);

}  // namespace quelm
