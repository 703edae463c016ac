// The driver of every dumps-family call with indent or sort_keys: compact UTF-8 bytes first
// (dict members sorted by the dict writers), then, with indent, the layout pass; dumps_str
// decodes the result into its str.
#pragma once
#include <Python.h>

#include "ser/dumps_options.h"
#include "core/call_wrapper.h"

namespace quelm {

BodyOutcome serialize_sorted_or_indented(PyObject* obj, bool want_str,
                                         const DumpsOptions& options);

}  // namespace quelm
