// call_default_and_write: the `default` result replaces the value, one level deeper, so a
// `default` that keeps returning something unwritable ends at the depth limit.
#include "ser/native/default_call.h"

#include "ser/value_writer.h"

namespace quelm {

uint8_t* call_default_and_write(Serializer& ser, uint8_t* cursor, PyObject* obj) {
  if (!may_open_level(ser)) return nullptr;
  // A default is only ever given with guarded mode on; fast mode must not run Python code.
  if (!ser.guarded) {
    set_encode_error(ser, EncodeErrorKind::NeedsGuardedMode);
    return nullptr;
  }
  OwnedRef held = OwnedRef::from_borrowed(obj);
  PyObject* args[2] = {nullptr, obj};
  OwnedRef result(PyObject_Vectorcall(ser.default_callable, args + 1,
                                      1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  held.reset();
  if (!result) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  ser.depth += 1;
  cursor = write_value(ser, cursor, no_separator, no_separator_len, result.get());
  ser.depth -= 1;
  return cursor;
}

}  // namespace quelm
