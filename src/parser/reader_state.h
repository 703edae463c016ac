// The per-call state of loads: the Deserializer passed first to every reading function, its
// two growable buffers (the ValueStack of finished values, the StringScratch for strings
// with escapes) and the process-wide spare slots that carry grown buffers from one call to
// the next.
//
// Conventions every reading function follows:
// - read functions return a new reference (or true) on success; on failure they return null
//   (or false) after recording exactly one (static message, byte position) pair with the
//   helpers of parser/decode_errors.h;
// - data[len] is always readable and is a NUL (no JSON token byte), so one byte of look-ahead
//   past the end needs no bounds test;
// - all of it runs with the interpreter lock held.
#pragma once
#include <Python.h>

#include "core/known_layouts.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Where the interpreter's constructors of floats, one-digit ints and ASCII strs are known to
// be just an object allocation of a fixed size, the type, a reference count of one and the
// fields (besides a free list and, in tracemalloc, a traceback update that equals the
// allocation's own), the reader makes those objects in place; elsewhere, and in debug
// builds of the interpreter, it calls the constructors.
#if QUELM_KNOWN_LAYOUTS && PY_VERSION_HEX < 0x030D0000 && !defined(Py_REF_DEBUG) && \
    !defined(Py_TRACE_REFS)
#define QUELM_DIRECT_OBJECTS 1
#else
#define QUELM_DIRECT_OBJECTS 0
#endif

namespace quelm {

// Owned references of the finished values of every open container, bottom to top.
struct ValueStack {
  size_t capacity = 0;
  PyObject** items = nullptr;
  size_t length = 0;
};

// Bytes of a string being unescaped; content means nothing between uses (start at length 0).
struct StringScratch {
  size_t capacity = 0;
  uint8_t* bytes = nullptr;
  size_t length = 0;
};

// The fields after the buffers have no initial value: setup_deserializer stores each one
// (a constructor's zeroing of the whole record compiles to a block store, slow to start).
struct Deserializer {
  ValueStack values;
  StringScratch scratch;
  const uint8_t* data;          // input (after a byte order mark skipped in lenient mode)
  uint64_t len;                 // input length in bytes; data[len] is a readable NUL
  uint64_t pos;                 // cursor
  std::string_view error_msg;   // static text; empty until an error is recorded
  uint64_t error_pos;           // byte position of the recorded error
  uint32_t depth;               // open containers
  uint8_t input_valid_utf8;     // whole input known to be valid UTF-8 (str or tiny ASCII input)
  uint8_t lenient;              // the lenient keyword
};

// The reading position of the running container, kept in registers by the inline readers:
// data and len never change during a call, and pos is written back to Deserializer.pos
// before anything out of line reads the cursor there (every out-of-line reader, every error
// recording at the cursor), and read back after an out-of-line reader moved it.
struct Cursor {
  const uint8_t* data;
  uint64_t len;
  uint64_t pos;
};

// Capacities up to which a buffer is kept for the next call.
inline constexpr size_t value_stack_keep_limit = 131072;      // entries
inline constexpr size_t string_scratch_keep_limit = 1048576;  // bytes

// Empty between calls, or holding a buffer handed back by the last call (interpreter lock).
extern ValueStack spare_value_stack;
extern StringScratch spare_string_scratch;

// Starts the Deserializer with no buffer storage and sets the other fields to their start
// values. A buffer takes the storage of its spare slot (leaving the slot empty) when it is
// first asked to grow, so a call that needs neither buffer (a scalar, an empty container)
// does not move them in and out.
inline void setup_deserializer(Deserializer& d, const uint8_t* data, uint64_t len,
                               uint8_t input_valid_utf8, uint8_t lenient) {
  d.data = data;
  d.len = len;
  d.pos = 0;
  d.error_msg = {};
  d.error_pos = 0;
  d.depth = 0;
  d.input_valid_utf8 = input_valid_utf8;
  d.lenient = lenient;
}

// After the parse, successful or not: releases every reference left on the ValueStack and
// gives each buffer that has storage within its keep limit back to its slot (freeing what
// the slot held). A buffer without storage leaves its slot as it is.
void hand_back_buffers_slow(Deserializer& d);

[[gnu::always_inline]] inline void hand_back_buffers(Deserializer& d) {
  // Neither buffer took storage: nothing was pushed and no string had escapes.
  if (d.values.items == nullptr && d.scratch.bytes == nullptr) return;
  hand_back_buffers_slow(d);
}

// Frees the storage of the buffers that were not handed back (those over their limits).
void release_deserializer_buffers_slow(Deserializer& d);

[[gnu::always_inline]] inline void release_deserializer_buffers(Deserializer& d) {
  if (__builtin_expect(d.values.items != nullptr || d.scratch.bytes != nullptr, 0))
    release_deserializer_buffers_slow(d);
}

// ---- ValueStack -----------------------------------------------------------------------

// Takes the spare slot's storage on the first growth of the call, else grows the stack
// (doubling), and pushes; on failure releases `owned`, records "out of memory" at the cursor
// and returns false.
[[gnu::cold]] [[gnu::noinline]] bool push_value_slow(Deserializer& d, PyObject* owned);

// Takes ownership of `owned` in every case. False: out of memory recorded at `cursor`,
// `owned` released.
[[gnu::always_inline]] inline bool push_value(Deserializer& d, PyObject* owned, uint64_t cursor) {
  ValueStack& s = d.values;
  if (__builtin_expect(s.length < s.capacity, 1)) {
    s.items[s.length++] = owned;
    return true;
  }
  d.pos = cursor;
  return push_value_slow(d, owned);
}

// ---- StringScratch --------------------------------------------------------------------

// Makes room for `extra` more bytes after the current length: the spare slot's storage on
// the first growth of the call, then growth that at least doubles. For the Deserializer's
// own scratch only. False when the storage cannot grow; nothing is recorded.
[[gnu::cold]] [[gnu::noinline]] bool scratch_grow(StringScratch& s, size_t extra);

[[gnu::always_inline]] inline bool scratch_reserve(StringScratch& s, size_t extra) {
  if (__builtin_expect(s.capacity - s.length >= extra, 1)) return true;
  return scratch_grow(s, extra);
}

}  // namespace quelm
