// The guarded dict body, and the reordering route of sort_keys: the dict written by the
// guarded body in guarded mode, else by the unguarded (fast) body, then its text reordered.
#include "ser/dict_options.h"

#include "ser/container_bodies.h"
#include "ser/guarded_containers.h"
#include "ser/kernels/sort_written_members.h"

namespace quelm {

static uint8_t* write_dict_unguarded(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  Py_ssize_t size = PyDict_GET_SIZE(dict);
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

uint8_t* write_dict_reordered(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  // An offset, not a pointer: the output may move while the members are written.
  uint64_t start = static_cast<uint64_t>(cursor - ser.output.data);
  uint8_t* end = ser.guarded ? call_with_strong_ref(ser, cursor, dict, write_dict_guarded)
                             : write_dict_unguarded(ser, cursor, dict);
  if (end == nullptr) return nullptr;
  uint8_t* text = ser.output.data + start;
  if (!sort_written_members(text, static_cast<size_t>(end - text))) {
    PyErr_NoMemory();
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  return end;
}

}  // namespace quelm
