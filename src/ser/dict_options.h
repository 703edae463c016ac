// The dict writers used whenever dicts are written with options: in guarded mode (a
// `default` was given, or the restart) and with sort_keys.
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

uint8_t* write_dict_with_options(Serializer& ser, uint8_t* cursor, PyObject* dict);
uint8_t* write_dict_guarded(Serializer& ser, uint8_t* cursor, PyObject* dict);

}  // namespace quelm
