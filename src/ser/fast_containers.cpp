// Fast mode: dicts, lists and tuples written from borrowed references, and the route for
// instances of subclasses of the JSON types. Each writer first hands over to its guarded or
// with-options form when the Serializer's mode says so.
#include "ser/native/native_values.h"
#include "ser/container_bodies.h"
#include "ser/dict_options.h"
#include "ser/guarded_containers.h"

namespace quelm {

uint8_t* write_dict(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  if (ser.dict_with_options) return write_dict_with_options(ser, cursor, dict);
  Py_ssize_t size = PyDict_GET_SIZE(dict);
  return write_container(ser, cursor, size, '{', '}', [&](uint8_t* c) {
    return write_dict_members<false>(ser, c, dict, size);
  });
}

uint8_t* write_list(Serializer& ser, uint8_t* cursor, PyObject* list) {
  if (ser.guarded) return call_with_strong_ref(ser, cursor, list, write_list_guarded);
  return write_container(ser, cursor, Py_SIZE(list), '[', ']',
                         [&](uint8_t* c) { return write_list_items<true>(ser, c, list); });
}

// Out of line: entered once per list whose numeric run stopped early.
[[gnu::noinline]] uint8_t* write_list_items_from(Serializer& ser, uint8_t* cursor, PyObject* list,
                                                 Py_ssize_t start) {
  return write_list_items(ser, cursor, list, start);
}

uint8_t* write_tuple(Serializer& ser, uint8_t* cursor, PyObject* tuple) {
  if (ser.guarded) return call_with_strong_ref(ser, cursor, tuple, write_tuple_guarded);
  Py_ssize_t n = Py_SIZE(tuple);
  return write_container(ser, cursor, n, '[', ']',
                         [&](uint8_t* c) { return write_tuple_items(ser, c, tuple, n); });
}

uint8_t* dispatch_subclass_value(Serializer& ser, uint8_t* cursor, PyObject* obj) {
  PyTypeObject* t = Py_TYPE(obj);
  if (PyType_FastSubclass(t, Py_TPFLAGS_UNICODE_SUBCLASS)) return write_str(ser, cursor, obj);
  if (PyType_FastSubclass(t, Py_TPFLAGS_LONG_SUBCLASS)) return write_int(ser, cursor, obj);
  if (PyType_FastSubclass(t, Py_TPFLAGS_DICT_SUBCLASS)) return write_dict(ser, cursor, obj);
  if (PyType_FastSubclass(t, Py_TPFLAGS_LIST_SUBCLASS)) return write_list(ser, cursor, obj);
  if (PyType_FastSubclass(t, Py_TPFLAGS_TUPLE_SUBCLASS)) return write_tuple(ser, cursor, obj);
  if (t == &PyFloat_Type || PyType_IsSubtype(t, &PyFloat_Type))
    return write_float(ser, cursor, no_separator, no_separator_len, obj);
  return dispatch_native_value(ser, cursor, obj);
}

}  // namespace quelm
