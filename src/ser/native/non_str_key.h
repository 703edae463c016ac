// Dict keys that are not str, written as JSON strings under non_str_keys: bool, None, int,
// float (repr text, NaN/Infinity/-Infinity), str subclasses (values of Enum keys), and
// datetime, date, time, UUID and Enum keys. `default` is never called for a key.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

// `nested` is 1 when the key is the value of an Enum member being written as a key (Enum
// members are then not unwrapped again). The caller has written the separator and writes
// the colon. Returns the new cursor or nullptr after an error has been recorded.
uint8_t* write_non_str_key(Serializer& ser, uint8_t* cursor, PyObject* key, uint32_t nested);

// A key of a dict (or instance dict).
inline uint8_t* write_non_str_key(Serializer& ser, uint8_t* cursor, PyObject* key) {
  return write_non_str_key(ser, cursor, key, 0);
}

// The text of Python's repr of a finite double at out (at most 32 bytes); returns the
// position after it.
uint8_t* write_float_repr(uint8_t* out, double v);

}  // namespace quelm
