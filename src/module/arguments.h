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

// The interned names "sort_keys" and "indent" that parse_dumps_args compares keywords with
// first, or null before its first keyword (or when interning failed). Read in place by the
// entry's shortcuts, so that their test is one load and compare.
extern PyObject* interned_sort_keys_name;
extern PyObject* interned_indent_name;

bool parse_loads_args(Py_ssize_t nargs, PyObject* const* args, PyObject* kwnames,
                      uint8_t* lenient, PendingError* error);

}  // namespace quelm
