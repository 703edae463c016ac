// Argument checking for loads and the dumps family, with the module's exact messages.
#pragma once
#include <Python.h>

#include <cstdint>

#include "core/pending_error.h"
#include "ser/dumps_options.h"

namespace quelm {

// function_name: "dumps" (dumps and dumps_bytes) or "dumps_str". nargs has the vectorcall
// offset flag cleared. On success *obj is args[0] (borrowed).
bool parse_dumps_args(const char* function_name, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** obj, DumpsOptions* options,
                      PendingError* error);

bool parse_loads_args(Py_ssize_t nargs, PyObject* const* args, PyObject* kwnames,
                      uint8_t* lenient, PendingError* error);

}  // namespace quelm
