// The native writers picked by a value's exact type alone, shared by the value dispatch and
// the non-str key writer so both route datetime, date, time and UUID the same way.
#pragma once
#include <Python.h>

#include "ser/dumps_options.h"
#include "ser/native/datetime_writer.h"
#include "ser/native/type_cache.h"
#include "ser/native/uuid_writer.h"
#include "ser/serializer.h"

namespace quelm {

// The writers chosen by the exact type alone, for values and non-str keys alike: datetime,
// date and time, and uuid.UUID, unless the call's passthrough flags exclude them. True when
// one took obj; *cursor is then its result.
[[gnu::always_inline]] inline bool write_by_exact_native_type(Serializer& ser, uint8_t** cursor,
                                                              PyObject* obj, PyTypeObject* t) {
  const uint32_t p = ser.options.passthrough;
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
  if ((p & PASSTHROUGH_UUID) == 0 && c.uuid_type != nullptr &&
      reinterpret_cast<PyObject*>(t) == c.uuid_type) {
    *cursor = write_uuid(ser, *cursor, obj);
    return true;
  }
  return false;
}

}  // namespace quelm
