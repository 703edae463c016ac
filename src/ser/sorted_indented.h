// The driver of every dumps-family call with indent or sort_keys: compact UTF-8 bytes first
// (dict members sorted by the dict writers), then, with indent, the layout pass; dumps_str
// decodes the result into its str.
#pragma once
#include <Python.h>

#include "ser/dumps_options.h"
#include "ser/serializer.h"
#include "core/call_wrapper.h"

namespace quelm {

// result_kind: output_kind_bytes or output_kind_str.
BodyOutcome serialize_sorted_or_indented(PyObject* obj, uint8_t result_kind,
                                         const DumpsOptions& options);
// dumps(obj, indent=indent) (0 to max_indent) with no other option: the result, or null with
// the exception set.
PyObject* serialize_indented_bytes(PyObject* obj, uint32_t indent);

}  // namespace quelm
