// Enum members written as the JSON text of their "_value_".
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

uint8_t* write_enum_member(Serializer& ser, uint8_t* cursor, PyObject* member, PyTypeObject* type);

}  // namespace quelm
