// The spare-buffer slots and the growth of the reader's two buffers.
#include "parser/reader_state.h"

#include <cstring>

#include "parser/decode_errors.h"

namespace quelm {

// Each slot holds at most one buffer between calls; push_value_slow and scratch_grow take its
// storage and leave it empty, and hand_back_buffers_slow refills it.
ValueStack spare_value_stack;
StringScratch spare_string_scratch;

void hand_back_buffers_slow(Deserializer& d) {
  ValueStack& v = d.values;
  if (v.items != nullptr) {
    // References are released top down whether or not the stack is kept, so a stack over its limit
    // reaches release_deserializer_buffers_slow with length 0.
    for (size_t i = v.length; i > 0; --i) Py_DECREF(v.items[i - 1]);
    v.length = 0;
    // A stack above 131072 entries stays in d, and release_deserializer_buffers_slow frees it
    // instead of it being held in the slot.
    if (v.capacity <= value_stack_keep_limit) {
      // A call that ran in between may have left its own buffer in the slot.
      if (spare_value_stack.items != nullptr) PyMem_Free(spare_value_stack.items);
      spare_value_stack = v;
      // Clearing v leaves only the slot owning the storage, so the later release does not free it
      // a second time.
      v = ValueStack{};
    }
  }
  if (d.scratch.bytes != nullptr && d.scratch.capacity <= string_scratch_keep_limit) {
    if (spare_string_scratch.bytes != nullptr) PyMem_Free(spare_string_scratch.bytes);
    spare_string_scratch = d.scratch;
    spare_string_scratch.length = 0;
    d.scratch = StringScratch{};
  }
}

void release_deserializer_buffers_slow(Deserializer& d) {
  // Usually both were handed back and nothing is left.
  if (d.values.items != nullptr) {
    for (size_t i = d.values.length; i > 0; --i) Py_DECREF(d.values.items[i - 1]);
    PyMem_Free(d.values.items);
    d.values = ValueStack{};
  }
  if (d.scratch.bytes != nullptr) {
    PyMem_Free(d.scratch.bytes);
    d.scratch = StringScratch{};
  }
}

bool push_value_slow(Deserializer& d, PyObject* owned) {
  ValueStack& s = d.values;
  if (s.items == nullptr && spare_value_stack.items != nullptr) {
    // The first push of the call (length 0): an earlier call's storage, never empty.
    s.items = spare_value_stack.items;
    s.capacity = spare_value_stack.capacity;
    spare_value_stack = ValueStack{};
    s.items[s.length++] = owned;
    return true;
  }
  // Capacity doubles from 64, so a full stack of 64 grows to 128 and then 256; the size test keeps
  // cap times the pointer size from overflowing.
  size_t cap = s.capacity ? s.capacity * 2 : 64;
  void* grown = nullptr;
  if (cap <= PY_SSIZE_T_MAX / sizeof(PyObject*))
    grown = PyMem_Realloc(s.items, cap * sizeof(PyObject*));
  // A size that is too large and a failed realloc both end here; the old storage stays in s and is
  // freed by the release.
  if (grown == nullptr) {
    Py_DECREF(owned);
    set_parse_error(d, decode_msg::out_of_memory, d.pos);
    return false;
  }
  s.items = static_cast<PyObject**>(grown);
  s.capacity = cap;
  s.items[s.length++] = owned;
  return true;
}

bool scratch_grow(StringScratch& s, size_t extra) {
  if (s.bytes == nullptr && spare_string_scratch.bytes != nullptr) {
    s.bytes = spare_string_scratch.bytes;
    s.capacity = spare_string_scratch.capacity;
    spare_string_scratch = StringScratch{};
    // The spare's capacity may still be too small, and then it is grown below like any other
    // storage.
    if (s.capacity - s.length >= extra) return true;
  }
  if (extra > PY_SSIZE_T_MAX - s.length) return false;
  size_t need = s.length + extra;
  // Example: with capacity 256, length 200 and extra 300, need is 500 and cap becomes 512; once
  // cap is past half the size limit it is set to exactly need.
  size_t cap = s.capacity ? s.capacity : 256;
  while (cap < need) {
    if (cap > PY_SSIZE_T_MAX / 2) {
      cap = need;
      break;
    }
    cap *= 2;
  }
  void* grown = PyMem_Realloc(s.bytes, cap);
  if (grown == nullptr) return false;
  s.bytes = static_cast<uint8_t*>(grown);
  s.capacity = cap;
  return true;
}

}  // namespace quelm
