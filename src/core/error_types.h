// The two exception types, each in a once-initialised process-wide cell: JSONEncodeError is
// created here, JSONDecodeError is the json module's own. Both are filled by module execution,
// so after a successful import getting them never waits.
#pragma once
#include <Python.h>

#include "core/pending_error.h"

namespace quelm {

// Borrowed type (the cell keeps it alive for the life of the process), or null with *error set.
PyObject* get_encode_error_type(PendingError* error);
PyObject* get_decode_error_type(PendingError* error);

}  // namespace quelm
