// Turning the error kind a failed walk recorded into the exception the call raises.
#pragma once
#include <Python.h>

#include <string>

#include "core/pending_error.h"
#include "ser/serializer.h"

namespace quelm {

// The exception of `kind`, built from the Serializer's error fields. Never fails: every path
// yields some exception. Does not change the Serializer.
PendingError make_encode_error(const Serializer& ser, EncodeErrorKind kind);

// "module.Qualname" of the object's type ("Qualname" alone for builtins and __main__), the
// type's __name__ when that cannot be read, "unknown" when neither can. Never raises.
std::string type_name_for_message(PyObject* obj);

}  // namespace quelm
