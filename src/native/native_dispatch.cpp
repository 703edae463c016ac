// Values none of the basic writers takes. Only the last two steps exist so far: such a
// value goes to `default` when one is given, else it is unsupported. The native writers
// (datetime, UUID, Enum members, dataclasses) and their type cache will come first here.
#include "native/native_dispatch.h"

#include "native/default_call.h"

namespace quelm {

uint8_t* dispatch_native_value(Serializer& ser, uint8_t* cursor, PyObject* obj) {
  if (ser.default_callable != nullptr) return call_default_and_write(ser, cursor, obj);
  set_encode_error_with_object(ser, EncodeErrorKind::UnsupportedType, obj);
  return nullptr;
}

}  // namespace quelm
