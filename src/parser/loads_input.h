// Turning the object given to loads into a byte range that stays readable for the whole call
// and is followed by a readable NUL: str (its UTF-8 form), bytes, bytearray (their own
// storage), memoryview (read in place when it ends where its bytes object ends, else copied).
#pragma once
#include <Python.h>

#include <cstdint>

#include "module/pending_error.h"

namespace quelm {

struct OwnedBytes {
  int64_t capacity = -1;  // -1: nothing owned
  uint8_t* ptr = nullptr;
  uint64_t length = 0;
};

struct LoadsInput {
  OwnedBytes owned;
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  Py_buffer* view = nullptr;       // held buffer view of a zero-copy memoryview
  PyObject* temp_bytes = nullptr;  // UTF-8 form of a long non-ASCII str
  uint8_t valid_utf8 = 0;          // str input
  uint8_t is_str = 0;
};

// Fills `input` from `obj`; false with *error set (the input holder may hold partial state,
// drop it either way).
bool acquire_loads_input(PyObject* obj, LoadsInput* input, PendingError* error);

PendingError make_input_type_error(PyObject* obj);
bool acquire_buffer_input(PyObject* memoryview, LoadsInput* input, PendingError* error);
bool probe_view_exporter(PyObject* memoryview, const void* buf, Py_ssize_t len);
void keep_buffer_view(LoadsInput* input, const Py_buffer& view);
void drop_loads_input(LoadsInput* input);

}  // namespace quelm
