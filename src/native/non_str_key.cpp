// PLACEHOLDER: the writer of non-str dict keys (int, float, bool, None, Enum, datetime,
// UUID keys under non_str_keys) is not built yet; such a key fails the call for now.
#include "native/non_str_key.h"

namespace quelm {

uint8_t* write_non_str_key(Serializer& ser, uint8_t*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "quelm: non_str_keys is not built yet");
  set_encode_error(ser, EncodeErrorKind::ExceptionPending);
  return nullptr;
}

}  // namespace quelm
