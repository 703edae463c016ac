// The bodies of the module functions: the arguments are checked here, at the edge, and the
// engines of the reader and the writer are entered with the checked values.
#pragma once
#include <Python.h>

#include "core/call_wrapper.h"

namespace quelm {

BodyOutcome loads_impl(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames);
BodyOutcome dumps_impl(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames);
BodyOutcome dumps_str_impl(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                           PyObject* kwnames);

}  // namespace quelm
