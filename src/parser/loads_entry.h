// The body of quelm.loads.
#pragma once
#include <Python.h>

#include "module/call_wrapper.h"

namespace quelm {

BodyOutcome loads_impl(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames);

}  // namespace quelm
