// The interface of ser/native to the rest of the writer: the two routes by which a value or a
// dict key that no basic writer takes reaches the native writers. Nothing else of this folder
// is included from outside it (the build sees to that); the native writers in turn write
// their nested values through write_value.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

// Values that none of the basic writers takes: the native writers, then `default`, else the
// unsupported-type error. The caller has written the separator. Returns the new cursor or
// nullptr after an error has been recorded.
uint8_t* dispatch_native_value(Serializer& ser, uint8_t* cursor, PyObject* obj);

// Dict keys that are not str, written as JSON strings under non_str_keys: bool, None, int,
// float (repr text, NaN/Infinity/-Infinity), str subclasses (values of Enum keys), and
// datetime, date, time, UUID and Enum keys. `default` is never called for a key.
// `nested` is 1 when the key is the value of an Enum member being written as a key (Enum
// members are then not unwrapped again). The caller has written the separator and writes
// the colon. Returns the new cursor or nullptr after an error has been recorded.
uint8_t* write_non_str_key(Serializer& ser, uint8_t* cursor, PyObject* key, uint32_t nested);

// A key of a dict (or instance dict).
inline uint8_t* write_non_str_key(Serializer& ser, uint8_t* cursor, PyObject* key) {
  return write_non_str_key(ser, cursor, key, 0);
}

}  // namespace quelm
