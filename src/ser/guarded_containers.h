// Guarded mode: containers held by a strong reference while a body writes them, since the
// Python code that guarded mode may run can drop or change them.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

using ContainerBody = uint8_t* (*)(Serializer&, uint8_t*, PyObject*);

// Holds one extra reference on the container for the body call; records nothing itself.
[[gnu::always_inline]] inline uint8_t* call_with_strong_ref(Serializer& ser, uint8_t* cursor,
                                                            PyObject* container,
                                                            ContainerBody body) {
  Py_INCREF(container);
  uint8_t* result = body(ser, cursor, container);
  Py_DECREF(container);
  return result;
}

uint8_t* write_list_guarded(Serializer& ser, uint8_t* cursor, PyObject* list);
uint8_t* write_tuple_guarded(Serializer& ser, uint8_t* cursor, PyObject* tuple);

}  // namespace quelm
