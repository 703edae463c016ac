// The engines of quelm.dumps / dumps_bytes (shared) and quelm.dumps_str, entered with
// checked arguments.
#pragma once
#include <Python.h>

#include "core/call_wrapper.h"
#include "ser/dumps_options.h"

namespace quelm {

// obj: the checked argument (borrowed); options: the checked keywords.
BodyOutcome dumps_document(PyObject* obj, const DumpsOptions& options);
BodyOutcome dumps_str_document(PyObject* obj, const DumpsOptions& options);
// dumps(obj) with the default options: the result, or null with the exception set. The
// module boundary itself: a C++ exception is turned into the interpreter's here.
PyObject* dumps_plain(PyObject* obj);
// dumps(obj, sort_keys=True), likewise.
PyObject* dumps_sorted_plain(PyObject* obj);
// dumps(obj, indent=indent) with 0 <= indent <= max_indent, likewise.
PyObject* dumps_indented_plain(PyObject* obj, uint32_t indent);

}  // namespace quelm
