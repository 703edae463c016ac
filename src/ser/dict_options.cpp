// write_dict_with_options picks the body for a dict: the guarded body in guarded mode,
// else the unguarded (fast) body. The sorted body and the member-reordering post-pass of
// sort_keys are not built yet; the drivers refuse sort_keys before any walk starts.
#include "ser/dict_options.h"

#include "ser/container_bodies.h"
#include "ser/guarded_containers.h"

namespace quelm {

static uint8_t* write_dict_unguarded(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  Py_ssize_t size = reinterpret_cast<PyDictObject*>(dict)->ma_used;
  return write_container(ser, cursor, size, '{', '}', [&](uint8_t* c) {
    return write_dict_members<false>(ser, c, dict, size);
  });
}

uint8_t* write_dict_guarded(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  Py_ssize_t size = PyDict_Size(dict);
  return write_container(ser, cursor, size, '{', '}', [&](uint8_t* c) {
    return write_dict_members<true>(ser, c, dict, size);
  });
}

uint8_t* write_dict_with_options(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  if (ser.guarded) return call_with_strong_ref(ser, cursor, dict, write_dict_guarded);
  return write_dict_unguarded(ser, cursor, dict);
}

}  // namespace quelm
