// Values none of the basic writers takes: datetime, date and time, uuid.UUID (exact types),
// Enum members and dataclass instances go to their native writers unless the call's
// passthrough flags send them on; what is left goes to `default`, else it is unsupported.
// The recognised types come from the type cache, which is refreshed while it is incomplete
// so that a module imported later is still found.
#include "ser/native/native_values.h"

#include "core/owned_ref.h"
#include "ser/native/dataclass_writer.h"
#include "ser/native/default_call.h"
#include "ser/native/enum_writer.h"
#include "ser/native/exact_type_writers.h"
#include "ser/native/type_cache.h"
#include "ser/dumps_options.h"

namespace quelm {

namespace {

// True when a native writer took obj; *cursor is then its result.
[[gnu::always_inline]] inline bool try_native_writers(Serializer& ser, uint8_t** cursor,
                                                      PyObject* obj) {
  PyTypeObject* t = Py_TYPE(obj);
  const uint32_t p = ser.passthrough;
  if (write_by_exact_native_type(ser, cursor, obj, t)) return true;
  if ((p & PASSTHROUGH_ENUM) == 0 && is_enum_member_type(t)) {
    *cursor = write_enum_member(ser, *cursor, obj, t);
    return true;
  }
  if ((p & PASSTHROUGH_DATACLASS) != 0) return false;
  if (ser.guarded) {
    // Classifying may run a type-dict key's __eq__ here, which could reassign obj's class
    // and drop the last reference to this type (obj is held by the caller).
    OwnedRef held_type = OwnedRef::from_borrowed(reinterpret_cast<PyObject*>(t));
    uint32_t flags = type_info_flags(t, PlainEnumTest::skip, ClassifyIn::guarded_walk);
    if ((flags & type_flag_dataclass_fields) == 0) return false;
    *cursor = write_dataclass(ser, *cursor, obj, t, flags);
    return true;
  }
  uint32_t flags = type_info_flags(t, PlainEnumTest::skip, ClassifyIn::fast_walk);
  if (flags & type_flag_needs_guarded) {
    set_encode_error(ser, EncodeErrorKind::NeedsGuardedMode);
    *cursor = nullptr;
    return true;
  }
  if ((flags & type_flag_dataclass_fields) == 0) return false;
  *cursor = write_dataclass(ser, *cursor, obj, t, flags);
  return true;
}

// A type the cache already knows: a refresh could only add types, which cannot change
// what such a value is written as, so the refresh before the first try is skipped for it.
[[gnu::always_inline]] inline bool known_native_type(PyTypeObject* t) {
  const TypeCache& c = type_cache;
  return (c.datetime_type != nullptr &&
          (t == c.datetime_type || t == c.date_type || t == c.time_type)) ||
         (c.uuid_type != nullptr && reinterpret_cast<PyObject*>(t) == c.uuid_type) ||
         is_enum_member_type(t);
}

}  // namespace

uint8_t* dispatch_native_value(Serializer& ser, uint8_t* cursor, PyObject* obj) {
  // In the guarded walk a classification may run Python code (a type-dict key's __eq__)
  // that drops the last other reference to obj, which `default` may still be handed.
  OwnedRef held;
  if (ser.guarded) held = OwnedRef::from_borrowed(obj);
  bool refreshed = false;
  if (!type_cache.complete && !known_native_type(Py_TYPE(obj))) {
    refresh_type_cache(Refresh::when_modules_changed);
    refreshed = true;
  }
  if (try_native_writers(ser, &cursor, obj)) return cursor;
  if (refresh_after_native_miss(refreshed, Py_TYPE(obj)) &&
      try_native_writers(ser, &cursor, obj))
    return cursor;
  if (ser.default_callable != nullptr) return call_default_and_write(ser, cursor, obj);
  set_encode_error_with_object(ser, EncodeErrorKind::UnsupportedType, obj);
  return nullptr;
}

}  // namespace quelm
