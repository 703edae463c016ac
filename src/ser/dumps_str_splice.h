// dumps_str: the document is written as an ASCII skeleton into a compact ASCII str, with
// every non-ASCII string left as an empty pair of quotes and recorded; the skeleton is the
// result when nothing was deferred, else the deferred strings are spliced in, escaped where
// needed, in a new str of the widest kind they need.
#pragma once
#include <Python.h>

#include "ser/dumps_options.h"
#include "core/call_wrapper.h"

namespace quelm {

BodyOutcome serialize_to_str(PyObject* obj, const DumpsOptions& options);

}  // namespace quelm
