// datetime.date, datetime.time and datetime.datetime of exactly those types, written as
// ISO 8601 JSON strings (quotes included), for values and for non-str keys alike.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

uint8_t* write_date(Serializer& ser, uint8_t* cursor, PyObject* date);
// Fails with EncodeErrorKind::TimeWithTzinfo for a time with a tzinfo other than None.
uint8_t* write_time(Serializer& ser, uint8_t* cursor, PyObject* time);
// The offset rounded to the minute; fast mode stops (NeedsGuardedMode) before a utcoffset
// call on a tzinfo that is neither datetime.timezone nor the trusted ZoneInfo.
uint8_t* write_datetime(Serializer& ser, uint8_t* cursor, PyObject* datetime);

}  // namespace quelm
