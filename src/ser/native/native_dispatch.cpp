// Values none of the basic writers takes: datetime, date and time, uuid.UUID (exact types),
// Enum members and dataclass instances go to their native writers unless the call's
// passthrough flags send them on; what is left goes to `default`, else it is unsupported.
// The recognised types come from the type cache, which is refreshed while it is incomplete
// so that a module imported later is still found.
#include "ser/native/native_dispatch.h"

#include "ser/native/dataclass_writer.h"
#include "ser/native/datetime_writer.h"
#include "ser/native/default_call.h"
#include "ser/native/enum_writer.h"
#include "ser/native/type_cache.h"
#include "ser/native/uuid_writer.h"
#include "ser/dumps_options.h"

namespace quelm {

namespace {

// True when a native writer took obj; *cursor is then its result.
[[gnu::always_inline]] inline bool try_native_writers(Serializer& ser, uint8_t** cursor,
                                                      PyObject* obj) {
  PyTypeObject* t = Py_TYPE(obj);
  const uint32_t p = ser.passthrough;
  const TypeCache& c = type_cache;
  if (c.datetime_type != nullptr && (p & PASSTHROUGH_DATETIME) == 0) {
    if (t == c.datetime_type) {
      *cursor = write_datetime(ser, *cursor, obj);
      return true;
    }
    if (t == c.date_type) {
      *cursor = write_date(ser, *cursor, obj);
      return true;
    }
    if (t == c.time_type) {
      *cursor = write_time(ser, *cursor, obj);
      return true;
    }
  }
  if ((p & PASSTHROUGH_UUID) == 0 && reinterpret_cast<PyObject*>(t) == c.uuid_type &&
      c.uuid_type != nullptr) {
    *cursor = write_uuid(ser, *cursor, obj);
    return true;
  }
  if ((p & PASSTHROUGH_ENUM) == 0 && is_enum_member_type(t)) {
    *cursor = write_enum_member(ser, *cursor, obj, t);
    return true;
  }
  if ((p & PASSTHROUGH_DATACLASS) == 0) {
    uint32_t flags = type_info_flags(t, PlainEnumTest::skip);
    if (flags & type_flag_dataclass_fields) {
      *cursor = write_dataclass(ser, *cursor, obj, t, flags);
      return true;
    }
  }
  return false;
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
  bool refreshed = false;
  if (!type_cache.complete && !known_native_type(Py_TYPE(obj))) {
    refresh_type_cache(Refresh::when_modules_changed);
    refreshed = true;
  }
  if (try_native_writers(ser, &cursor, obj)) return cursor;
  if (!type_cache.complete) {
    // A refresh just made (no Python code ran since) would find nothing new.
    if (!refreshed) refresh_type_cache(Refresh::when_modules_changed);
    if (!type_cache.complete && force_may_find_type() && force_refresh_type_cache()) {
      if (!type_cache.complete) refresh_type_cache(Refresh::when_modules_changed);
      if (try_native_writers(ser, &cursor, obj)) return cursor;
    }
  }
  if (ser.default_callable != nullptr) return call_default_and_write(ser, cursor, obj);
  set_encode_error_with_object(ser, EncodeErrorKind::UnsupportedType, obj);
  return nullptr;
}

}  // namespace quelm
