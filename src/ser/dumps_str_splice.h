// dumps_str: the document is written as an ASCII skeleton into a compact ASCII str, with
// every non-ASCII string left as an empty pair of quotes and recorded; the skeleton is the
// result when nothing was deferred, else the deferred strings are spliced in, escaped where
// needed, in a new str of the widest kind they need. With indent the skeleton is laid out
// first, and the strings spliced into the laid-out text.
#pragma once
#include <Python.h>

#include "ser/dumps_options.h"
#include "core/call_wrapper.h"

namespace quelm {

BodyOutcome serialize_to_str(PyObject* obj, const DumpsOptions& options);
// The same with sort_keys or indent: the skeleton's objects sorted by the dict writers, and
// with indent laid out before the splice. A surrogate code point fails the call with the
// interpreter's UnicodeEncodeError, as in bytes output.
BodyOutcome serialize_sorted_or_indented_to_str(PyObject* obj, const DumpsOptions& options);

}  // namespace quelm
