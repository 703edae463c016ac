// The Enum member writer. The value is one level deeper than the member. In fast mode only
// members of plain Enum classes (generic attribute getter, no "_value_" descriptor anywhere
// in the order) are read, since their "_value_" comes from the instance dict.
#include "ser/native/enum_writer.h"

#include "core/owned_ref.h"
#include "core/startup_records.h"
#include "ser/native/type_cache.h"
#include "ser/value_writer.h"

namespace quelm {

uint8_t* write_enum_member(Serializer& ser, uint8_t* cursor, PyObject* member, PyTypeObject* type) {
  if (!may_open_level(ser)) return nullptr;
  // A type that only the guarded walk can classify has no plain_enum flag either.
  if (!ser.guarded && (type_info_flags(type, PlainEnumTest::make, ClassifyIn::fast_walk) & type_flag_plain_enum) == 0) {
    set_encode_error(ser, EncodeErrorKind::NeedsGuardedMode);
    return nullptr;
  }
  OwnedRef value;
  {
    OwnedRef held = OwnedRef::from_borrowed(member);
    value.reset(PyObject_GetAttr(member, interned_names.value));
  }
  if (!value) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  ser.depth += 1;
  cursor = write_value(ser, cursor, no_separator, no_separator_len, value.get());
  ser.depth -= 1;
  return cursor;
}

}  // namespace quelm
