// Dataclass instances written as JSON objects: from the instance dict, or for classes with
// their own __slots__, with a public field in a slot of a base, or without a usable dict,
// from the true fields of __dataclass_fields__.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

// `flags` is the TypeInfo flag word the dispatch used for `type`.
uint8_t* write_dataclass(Serializer& ser, uint8_t* cursor, PyObject* obj, PyTypeObject* type,
                         uint32_t flags);
// Guarded mode only; the caller holds `dict`.
uint8_t* write_instance_dict(Serializer& ser, uint8_t* cursor, PyObject* dict);
// A str (or str subclass instance) whose first character is '_'. Runs no Python code.
bool is_private_name(PyObject* o);

}  // namespace quelm
