// Turning the object given to loads into a byte range that stays readable for the whole call
// and is followed by a readable NUL: str (its UTF-8 form), bytes, bytearray (their own
// storage, a bytearray under an export), memoryview (read in place when it ends where its
// bytes object ends, else copied).
#pragma once
#include <Python.h>

#include <cstdint>

#include "core/known_layouts.h"
#include "core/pending_error.h"

namespace quelm {

struct OwnedBytes {
  int64_t capacity = -1;  // -1: nothing owned
  uint8_t* ptr = nullptr;
  uint64_t length = 0;
};

struct LoadsInput {
  // Only the export's obj is set up front: zeroing the whole view costs a string store on
  // every call, and a byte read from it right after stalls until that store completes.
  LoadsInput() noexcept { bytearray_export.obj = nullptr; }

  OwnedBytes owned;
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  Py_buffer* view = nullptr;       // held buffer view of a zero-copy memoryview
  // A bytearray's own export, held for the call so that it cannot be resized while it is
  // read (Python code can run while an int of many digits is converted); obj null when none.
  Py_buffer bytearray_export;
  PyObject* temp_bytes = nullptr;  // UTF-8 form of a long non-ASCII str
  uint8_t valid_utf8 = 0;          // str input
  uint8_t is_str = 0;
};

// A borrowed input that needs no holder: the bytes and whether they are a str's (and so
// known valid UTF-8).
struct PlainInput {
  const uint8_t* data;
  uint64_t len;
  uint8_t is_str;
};

// The common inputs that need no conversion, hold nothing and cannot fail: bytes, a compact
// ASCII str, a compact str with its UTF-8 form cached (a bytearray is exported on the full
// path). False: nothing filled, take the full path (acquire_loads_input).
[[gnu::always_inline]] inline bool read_plain_input(PyObject* obj, PlainInput* in) {
  const unsigned long flags = Py_TYPE(obj)->tp_flags;
  if (flags & Py_TPFLAGS_BYTES_SUBCLASS) {
    in->data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(obj));
    in->len = static_cast<uint64_t>(PyBytes_GET_SIZE(obj));
    in->is_str = 0;
    return true;
  }
  if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
    if (PyUnicode_IS_COMPACT_ASCII(obj)) {
      in->data = static_cast<const uint8_t*>(PyUnicode_DATA(obj));
      in->len = static_cast<uint64_t>(PyUnicode_GET_LENGTH(obj));
    } else {
#if QUELM_KNOWN_LAYOUTS
      if (!PyUnicode_IS_COMPACT(obj)) return false;
      const PyCompactUnicodeObject* u = reinterpret_cast<const PyCompactUnicodeObject*>(obj);
      if (u->utf8 == nullptr) return false;
      in->data = reinterpret_cast<const uint8_t*>(u->utf8);
      in->len = static_cast<uint64_t>(u->utf8_length);
#else
      return false;  // whether the UTF-8 is cached is not known: the full path asks
#endif
    }
    in->is_str = 1;
    return true;
  }
  return false;
}

// Fills `input` from `obj`; false with *error set (the input holder may hold partial state,
// release it either way).
bool acquire_loads_input(PyObject* obj, LoadsInput* input, PendingError* error);

PendingError make_input_type_error(PyObject* obj);
bool acquire_buffer_input(PyObject* memoryview, LoadsInput* input, PendingError* error);
bool probe_view_exporter(PyObject* memoryview, const void* buf, Py_ssize_t len);
void keep_buffer_view(LoadsInput* input, const Py_buffer& view);
// Releases everything the holder holds (the out-of-line part of release_loads_input).
void release_loads_input_slow(LoadsInput* input);

// Releases everything the holder holds; the test saves the call for borrowed inputs, which
// hold nothing.
[[gnu::always_inline]] inline void release_loads_input(LoadsInput* input) {
  if (input->view != nullptr || input->temp_bytes != nullptr || input->owned.capacity >= 0 ||
      input->bytearray_export.obj != nullptr)
    release_loads_input_slow(input);
}

}  // namespace quelm
