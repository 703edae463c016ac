// The date, time and datetime writers. Fields come straight from the interpreter's packed
// layouts (datetime.h); only a tzinfo of a datetime can need an interpreter call, and the
// offsets of recent datetime.timezone objects are remembered (TimezoneOffsetCache) so a
// run of values sharing one timezone asks once.
#include "ser/native/datetime_writer.h"

#include <datetime.h>

#include <array>
#include <cstring>

#include "core/owned_ref.h"
#include "core/startup_records.h"
#include "ser/native/type_cache.h"

namespace quelm {

namespace {

// The last datetime.timezone object whose offset was computed (a strong reference), so a run
// of values sharing one timezone asks once. Replaced, never cleared.
struct TimezoneOffsetCache {
  PyObject* tz = nullptr;
  int64_t seconds = 0;
};
TimezoneOffsetCache timezone_offset_cache;

// "00".."99", two ASCII bytes each.
constexpr std::array<uint16_t, 100> make_two_digits() {
  std::array<uint16_t, 100> t{};
  for (int i = 0; i < 100; ++i) t[i] = static_cast<uint16_t>(('0' + i / 10) | (('0' + i % 10) << 8));
  return t;
}
constexpr std::array<uint16_t, 100> two_digits = make_two_digits();

[[gnu::always_inline]] inline void put2(uint8_t* p, uint32_t v) {
  std::memcpy(p, &two_digits[v], 2);
}

[[gnu::always_inline]] inline void put4(uint8_t* p, uint32_t v) {
  put2(p, v / 100);
  put2(p + 2, v % 100);
}

// YYYY-MM-DD at p (10 bytes).
[[gnu::always_inline]] inline void put_date(uint8_t* p, PyObject* o) {
  put4(p, static_cast<uint32_t>(PyDateTime_GET_YEAR(o)));
  p[4] = '-';
  put2(p + 5, static_cast<uint32_t>(PyDateTime_GET_MONTH(o)));
  p[7] = '-';
  put2(p + 8, static_cast<uint32_t>(PyDateTime_GET_DAY(o)));
}

// +HH:MM / -HH:MM: rounded to the nearest minute (half a minute up), capped at 23:59.
void put_offset(uint8_t* p, int64_t seconds) {
  p[0] = seconds < 0 ? '-' : '+';
  uint64_t a = static_cast<uint64_t>(seconds < 0 ? -seconds : seconds);
  uint64_t h = a / 3600;
  uint64_t r = a % 3600;
  uint64_t m;
  if (r >= 3570) {
    h += 1;
    m = 0;
  } else {
    m = (r + 30) / 60;
  }
  if (h >= 24) {
    h = 23;
    m = 59;
  }
  put2(p + 1, static_cast<uint32_t>(h));
  p[3] = ':';
  put2(p + 4, static_cast<uint32_t>(m));
}

// The offset of a datetime whose tzinfo is tz (not None), in seconds. False after
// recording the kind; *has_offset false when utcoffset gave None.
[[gnu::noinline]] bool find_offset(Serializer& ser, PyObject* dt, PyObject* tz,
                                   int64_t* seconds, bool* has_offset) {
  TypeCache& c = type_cache;
  PyTypeObject* tz_type = Py_TYPE(tz);
  bool is_timezone = tz_type == c.timezone_type;
  if (is_timezone && timezone_offset_cache.tz == tz) {
    *seconds = timezone_offset_cache.seconds;
    *has_offset = true;
    return true;
  }
  bool is_zoneinfo = c.zoneinfo_type != nullptr &&
                     reinterpret_cast<PyObject*>(tz_type) == c.zoneinfo_type;
  if (!is_timezone && !is_zoneinfo && !ser.guarded) {
    set_encode_error(ser, EncodeErrorKind::NeedsGuardedMode);
    return false;
  }
  // Held to the end: tz lives through dt, and the cache below takes tz.
  OwnedRef held = OwnedRef::from_borrowed(dt);
  OwnedRef result;
  if (is_zoneinfo && c.zoneinfo_utcoffset != nullptr) {
    PyObject* args[2] = {tz, dt};
    result.reset(PyObject_Vectorcall(c.zoneinfo_utcoffset, args, 2, nullptr));
  } else {
    PyObject* args[1] = {dt};
    result.reset(PyObject_VectorcallMethod(interned_names.utcoffset, args,
                                           1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  }
  if (!result) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return false;
  }
  if (result.get() == Py_None) {
    *has_offset = false;
    return true;
  }
  if (Py_TYPE(result.get()) != c.timedelta_type) {
    result.reset();
    PyErr_SetString(PyExc_TypeError, "utcoffset() must return a timedelta");
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return false;
  }
  // The written offset drops the microseconds (it is rounded to the minute from whole
  // seconds, floor), but the range is that of the whole offset: strictly within a day.
  int64_t s = int64_t(PyDateTime_DELTA_GET_DAYS(result.get())) * 86400 +
              int64_t(PyDateTime_DELTA_GET_SECONDS(result.get()));
  int64_t us = PyDateTime_DELTA_GET_MICROSECONDS(result.get());
  result.reset();
  // With 0 <= us < 10^6: whole offset <= -1 day, or >= 1 day (s alone cannot overflow).
  if (s < -86400 || (s == -86400 && us == 0) || s > 86399) {
    PyErr_SetString(PyExc_ValueError, "utcoffset() out of range");
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return false;
  }
  if (is_timezone) {
    TimezoneOffsetCache& c = timezone_offset_cache;
    PyObject* old = c.tz;
    Py_INCREF(tz);
    c.tz = tz;
    c.seconds = s;
    Py_XDECREF(old);
  }
  *seconds = s;
  *has_offset = true;
  return true;
}

[[gnu::always_inline]] inline uint32_t put_time_of_day(uint8_t* area, uint32_t start, uint32_t hour,
                                                  uint32_t minute, uint32_t second,
                                                  uint32_t microsecond) {
  uint8_t* p = area + start;
  put2(p, hour);
  p[2] = ':';
  put2(p + 3, minute);
  p[5] = ':';
  put2(p + 6, second);
  if (microsecond == 0) return start + 8;
  p[8] = '.';
  put2(p + 9, microsecond / 10000);
  put2(p + 11, microsecond / 100 % 100);
  put2(p + 13, microsecond % 100);
  return start + 15;
}

}  // namespace

uint8_t* write_date(Serializer& ser, uint8_t* cursor, PyObject* date) {
  cursor = ensure_room(ser, cursor, 12);
  if (cursor == nullptr) return nullptr;
  cursor[0] = '"';
  put_date(cursor + 1, date);
  cursor[11] = '"';
  return cursor + 12;
}

uint8_t* write_time(Serializer& ser, uint8_t* cursor, PyObject* time) {
  if (PyDateTime_TIME_GET_TZINFO(time) != Py_None) {
    set_encode_error(ser, EncodeErrorKind::TimeWithTzinfo);
    return nullptr;
  }
  // Written in place: the quote, at most 15 characters, the quote.
  cursor = ensure_room(ser, cursor, 17);
  if (cursor == nullptr) return nullptr;
  cursor[0] = '"';
  uint32_t end = put_time_of_day(cursor, 1, static_cast<uint32_t>(PyDateTime_TIME_GET_HOUR(time)),
                                 static_cast<uint32_t>(PyDateTime_TIME_GET_MINUTE(time)),
                                 static_cast<uint32_t>(PyDateTime_TIME_GET_SECOND(time)),
                                 static_cast<uint32_t>(PyDateTime_TIME_GET_MICROSECOND(time)));
  cursor[end] = '"';
  return cursor + end + 1;
}

uint8_t* write_datetime(Serializer& ser, uint8_t* cursor, PyObject* dt) {
  // Every field is read before the offset: its utcoffset call may drop the last other
  // reference to dt, and it is the only part that can fail (nothing is written then).
  const uint32_t year = static_cast<uint32_t>(PyDateTime_GET_YEAR(dt));
  const uint32_t month = static_cast<uint32_t>(PyDateTime_GET_MONTH(dt));
  const uint32_t day = static_cast<uint32_t>(PyDateTime_GET_DAY(dt));
  const uint32_t hour = static_cast<uint32_t>(PyDateTime_DATE_GET_HOUR(dt));
  const uint32_t minute = static_cast<uint32_t>(PyDateTime_DATE_GET_MINUTE(dt));
  const uint32_t second = static_cast<uint32_t>(PyDateTime_DATE_GET_SECOND(dt));
  const uint32_t microsecond = static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(dt));
  int64_t seconds = 0;
  bool has_offset = false;
  PyObject* tz = PyDateTime_DATE_GET_TZINFO(dt);
  if (tz != Py_None && !find_offset(ser, dt, tz, &seconds, &has_offset)) return nullptr;
  // In place: the quote, 19 + 7 + 6 characters at most, the quote.
  cursor = ensure_room(ser, cursor, 34);
  if (cursor == nullptr) return nullptr;
  cursor[0] = '"';
  put4(cursor + 1, year);
  cursor[5] = '-';
  put2(cursor + 6, month);
  cursor[8] = '-';
  put2(cursor + 9, day);
  cursor[11] = 'T';
  uint32_t end = put_time_of_day(cursor, 12, hour, minute, second, microsecond);
  if (has_offset) {
    put_offset(cursor + end, seconds);
    end += 6;
  }
  cursor[end] = '"';
  return cursor + end + 1;
}

}  // namespace quelm
