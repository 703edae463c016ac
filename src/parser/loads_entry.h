// The engine of quelm.loads, entered with checked arguments.
#pragma once
#include <Python.h>

#include "core/call_wrapper.h"

namespace quelm {

// obj: the checked argument (borrowed); lenient: the checked keyword.
BodyOutcome loads_document(PyObject* obj, uint8_t lenient);

// The usual call, one argument and no keywords: the result, or null with the exception set.
// The module boundary itself: a C++ exception (std::bad_alloc while an error is built) is
// turned into the interpreter's here, so the module function can jump straight in.
PyObject* loads_plain(PyObject* obj);

}  // namespace quelm
