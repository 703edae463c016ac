// The bodies of quelm.dumps / dumps_bytes (shared) and quelm.dumps_str.
#pragma once
#include <Python.h>

#include "module/call_wrapper.h"

namespace quelm {

BodyOutcome dumps_impl(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames);
BodyOutcome dumps_str_impl(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                           PyObject* kwnames);

}  // namespace quelm
