// The list and tuple bodies of guarded mode, entered through call_with_strong_ref. They
// write the fast bodies' text; the list body follows a list that Python code changes.
#include "ser/guarded_containers.h"

#include "ser/container_bodies.h"

namespace quelm {

uint8_t* write_list_guarded(Serializer& ser, uint8_t* cursor, PyObject* list) {
  return write_container(ser, cursor, Py_SIZE(list), '[', ']',
                         [&](uint8_t* c) { return write_list_items(ser, c, list); });
}

uint8_t* write_tuple_guarded(Serializer& ser, uint8_t* cursor, PyObject* tuple) {
  Py_ssize_t n = Py_SIZE(tuple);
  return write_container(ser, cursor, n, '[', ']',
                         [&](uint8_t* c) { return write_tuple_items(ser, c, tuple, n); });
}

}  // namespace quelm
