// The engine of quelm.loads, entered with checked arguments.
#pragma once
#include <Python.h>

#include "core/call_wrapper.h"

namespace quelm {

// obj: the checked argument (borrowed); lenient: the checked keyword.
BodyOutcome loads_document(PyObject* obj, uint8_t lenient);

// The usual call, one argument and no keywords: the result, or null with the exception set.
// Only building an error may throw (std::bad_alloc); callers stop it at the module boundary.
PyObject* loads_plain(PyObject* obj);

}  // namespace quelm
