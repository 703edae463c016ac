// The writer's per-call state and its output object.
//
// Every dumps-family call writes its JSON text straight into the object it returns: a bytes
// object, or a compact ASCII str for dumps_str. Write functions take the Serializer and a
// cursor (a byte pointer into the object's data) and return the new cursor, or nullptr after
// recording an EncodeErrorKind; they never raise. The driver turns the kind into an
// exception once, at the end of the call (ser/encode_error.h).
//
// Conventions shared by all writers:
//  - Room: before storing k bytes at the cursor a writer makes sure of k bytes of room with
//    ensure_room (one subtraction and compare; growth is out of line). Whole 8/16/32-byte
//    words may be stored within that room; bytes past the final text are overwritten later
//    or lie past the final length.
//  - Separators: a value or key is written with its separator in front, given as
//    (sep_byte, sep_len): ',' with sep_len 0 for the first member and 1 after (the byte is
//    stored anyway and overwritten by what follows), ':' with 1 before dict values, and
//    (no_separator, no_separator_len) for a value with nothing in front (the document's
//    root, the value written for an Enum member or a default result).
#pragma once
#include <Python.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/owned_ref.h"
#include "core/stack_guard.h"
#include "ser/dumps_options.h"
#include "ser/kernels/output_sizing.h"

namespace quelm {

// The separator arguments of a value with nothing in front: no byte, none counted.
inline constexpr uint32_t no_separator = 0;
inline constexpr uint64_t no_separator_len = 0;

// Why a walk stopped. The numbering is fixed.
enum class EncodeErrorKind : uint8_t {
  NonFiniteFloat = 0,      // carries Serializer::error_float
  UnsupportedType = 1,     // carries Serializer::error_obj
  UnsupportedDictKey = 2,  // carries Serializer::error_obj
  DepthLimitExceeded = 3,
  StackExhausted = 4,
  TimeWithTzinfo = 5,
  NeedsGuardedMode = 6,    // fast mode met a value whose writing may run Python code
  ExceptionPending = 7,    // the interpreter has an exception set (the initial value)
};

// 254 nested levels are written; opening a 255th fails.
inline constexpr uint32_t max_write_depth = 254;
// Levels below this are opened without calling check_write_depth.
inline constexpr uint32_t depth_check_start = stack_check_start;

// A non-ASCII string left out of the ASCII skeleton of dumps_str, spliced in at the end.
struct DeferredStr {
  uint64_t offset;      // just after the opening quote, from the start of the data area
  OwnedRef str_obj;     // strong
  uint64_t code_points;
};

inline constexpr uint8_t output_kind_bytes = 0;
inline constexpr uint8_t output_kind_str = 1;

// The guarded argument of the restart after a fast pass, which always walks guarded.
inline constexpr bool guarded_walk = true;

// How write_dict writes the dicts of a pass, chosen when the pass is set up: the one place
// where the options and the mode decide whether a dict is sorted.
enum class DictRoute : uint8_t {
  fast,     // borrowed, in the dict's own order
  guarded,  // held, and its size checked after every member
  sorted,   // members in key order (write_dict_sorted), in either mode
};

// The result object under construction.
struct OutputBuffer {
  // Only obj has an initial value: the rest is stored by init_output (or init_output_from)
  // before anything reads it, and zeroing the whole record per call costs a block store.
  PyObject* obj = nullptr;  // owned; null once finish_output handed it out (or a resize freed it)
  uint8_t* data;            // start of the object's character data
  uint64_t len;             // bytes written as last stored (before growth and finishing only)
  uint64_t cap;             // size of the data area; the object's size field says cap
  uint64_t hint;            // one-shot target capacity, 0 when there is none
  uint8_t kind;             // also the OutputSizeHistory slot
  // This thread's history slot of `kind`, looked up once when the object is created (a
  // thread-local lookup is a call in a shared module).
  OutputSizeHistory* history;
};

struct Serializer {
  std::vector<DeferredStr> deferred_strs;  // str output only, in writing order
  OutputBuffer output;
  uint64_t deferred_code_points = 0;
  OwnedRef error_obj;                      // offending value or key of kinds 1 and 2
  double error_float = 0.0;                // value of kind 0
  // The call's options and the pass's mode fields below without an initial value are
  // stored by configure_walk before the walk reads them.
  DumpsOptions options;                    // default_callable borrowed from the call's arguments
  uint32_t depth = 0;                      // open non-empty containers around the value
  uint32_t max_deferred_kind = 1;
  uint8_t str_output;                      // dumps_str: non-ASCII strings deferred to the splice
  // str output with sort_keys or indent: a surrogate code point fails the walk with the
  // interpreter's UnicodeEncodeError, as in bytes output.
  uint8_t strict_surrogates;
  // str output with indent: each deferred string's empty quotes hold deferred_marker, so that
  // the string is found again in the laid-out skeleton.
  uint8_t mark_deferred;
  uint8_t guarded;
  DictRoute dict_route;
  EncodeErrorKind error_kind = EncodeErrorKind::ExceptionPending;

  Serializer() = default;
  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;
  // release_serializer is idempotent; this only catches paths that forgot it.
  ~Serializer();
};

// A byte that the writer never leaves unescaped in a string, nor anywhere else.
inline constexpr uint8_t deferred_marker = 0x01;

// Per thread, indexed by OutputBuffer::kind; zero when the thread starts.
// Initial-exec: read with a plain load from the thread pointer (the module is loaded
// once, with the interpreter's static TLS reserve), not through __tls_get_addr.
[[gnu::tls_model("initial-exec")]] extern __thread OutputSizeHistory output_size_history[2];

// ---------------------------------------------------------------------------------------
// Output object

// A fresh object of `size` bytes of data (uninitialised, zero-terminated): bytes for kind 0,
// a compact ASCII str for kind 1. Null with MemoryError (or the interpreter's error) set.
PyObject* new_output_object(uint64_t size, uint8_t kind);

// init_output for a history that asks for more than the minimum capacity or for a hint.
bool init_output_sized(OutputBuffer& buffer, uint8_t kind, OutputSizeHistory* history);

// The largest window maximum (and so last and previous length, which never exceed it) for
// which the sizing rule gives the minimum capacity and no hint.
inline constexpr uint64_t output_small_window_max = 106;
static_assert(padded_length(output_small_window_max) <= output_min_capacity &&
              padded_length(output_small_window_max + 1) > output_min_capacity);

// Creates the buffer's object sized from this thread's history slot of `kind`.
// False with the interpreter's exception set. A thread whose recent results were all small
// (the usual case for tiny documents) gets the minimum capacity without the arithmetic.
[[gnu::always_inline]] inline bool init_output(OutputBuffer& buffer, uint8_t kind) {
  OutputSizeHistory* history = &output_size_history[kind];
  if (__builtin_expect(history->window_max > output_small_window_max, 0))
    return init_output_sized(buffer, kind, history);
  PyObject* obj = kind == output_kind_bytes
                      ? PyBytes_FromStringAndSize(nullptr, output_min_capacity)
                      : PyUnicode_New(output_min_capacity, 127);
  if (obj == nullptr) return false;
  buffer.history = history;
  buffer.obj = obj;
  buffer.kind = kind;
  buffer.data = kind == output_kind_bytes
                    ? reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(obj))
                    : static_cast<uint8_t*>(PyUnicode_DATA(obj));
  buffer.len = 0;
  buffer.cap = output_min_capacity;
  buffer.hint = 0;
  return true;
}

// Makes room for `additional` more bytes after buffer.len. False with MemoryError set
// (the object may then have been released: buffer.obj null).
bool reserve_output(OutputBuffer& buffer, uint64_t additional);

// Stores len = cursor - data, grows the output, returns the cursor in the possibly moved
// object; nullptr after recording EncodeErrorKind::ExceptionPending (MemoryError set).
[[gnu::cold, gnu::noinline]] uint8_t* reserve_at_cursor(Serializer& ser, uint8_t* cursor,
                                                         uint64_t additional);

// Bytes between the cursor and the end of the capacity.
[[gnu::always_inline]] inline uint64_t output_room(const Serializer& ser, const uint8_t* cursor) {
  return static_cast<uint64_t>(ser.output.data + ser.output.cap - cursor);
}

// The room test: the cursor to write k bytes at, or nullptr after a failed growth.
[[gnu::always_inline]] inline uint8_t* ensure_room(Serializer& ser, uint8_t* cursor, uint64_t k) {
  if (__builtin_expect(output_room(ser, cursor) < k, 0)) return reserve_at_cursor(ser, cursor, k);
  return cursor;
}

// Sets the length of a str result (its length field; on 3.10 and 3.11 also the wide-char
// length of a non-ASCII str whose wide-char text is its own data).
void set_str_length(PyObject* obj, uint64_t len);

// finish_output after the history update, for a plan that copies out or shrinks.
PyObject* finish_output_planned(OutputBuffer& buffer, FinishPlan plan);

// Hands out the finished object (new reference) after the driver stored len; the buffer no
// longer holds it. Null with the interpreter's exception set (a failed copy-out).
[[gnu::always_inline]] inline PyObject* finish_output(OutputBuffer& buffer) {
  uint64_t len = buffer.len;
  update_output_history(*buffer.history, len);
  // A capacity below the shrink slack can neither be shrunk nor copied out of.
  static_assert(output_copy_out_limit >= output_shrink_slack);
  FinishPlan plan = buffer.cap < output_shrink_slack ? FinishPlan{FinishAction::Keep, buffer.cap}
                                                     : output_finish_plan(len, buffer.cap);
  if (__builtin_expect(plan.action != FinishAction::Keep, 0))
    return finish_output_planned(buffer, plan);
  if (buffer.cap != len) {
    if (buffer.kind == output_kind_bytes) {
      Py_SET_SIZE(reinterpret_cast<PyVarObject*>(buffer.obj), static_cast<Py_ssize_t>(len));
      buffer.data[len] = 0;
    } else {
      return finish_output_planned(buffer, plan);
    }
  }
  PyObject* result = buffer.obj;
  buffer.obj = nullptr;
  buffer.data = nullptr;
  return result;
}

// Releases everything the Serializer still holds; an unfinished buffer's stored len goes
// into the history. Safe to call more than once.
void release_serializer_slow(Serializer& ser);
// The same, for every caller: after a plain success nothing is left to release (the buffer
// has been handed out), so the test is made here and the call saved.
[[gnu::always_inline]] inline void release_serializer(Serializer& ser) {
  if (ser.deferred_strs.capacity() == 0 && !ser.error_obj && ser.output.obj == nullptr) return;
  release_serializer_slow(ser);
}

inline Serializer::~Serializer() { release_serializer(*this); }

// ---------------------------------------------------------------------------------------
// Errors

[[gnu::always_inline]] inline void set_encode_error(Serializer& ser, EncodeErrorKind kind) {
  ser.error_kind = kind;
}

// Keeps a strong reference to the offending object.
inline void set_encode_error_with_object(Serializer& ser, EncodeErrorKind kind, PyObject* obj) {
  ser.error_obj = OwnedRef::from_borrowed(obj);
  ser.error_kind = kind;
}

// Nothing (continue), or the kind to record. Callers ask only once depth >= depth_check_start.
[[gnu::always_inline]] inline std::optional<EncodeErrorKind> check_write_depth(uint32_t depth) {
  if (depth > max_write_depth - 1) return EncodeErrorKind::DepthLimitExceeded;
  if (depth % stack_check_interval != 0) return std::nullopt;
  if (stack_nearly_exhausted()) return EncodeErrorKind::StackExhausted;
  return std::nullopt;
}

// The level-opening test every container writer performs before looking at its container:
// false after recording the kind.
[[gnu::always_inline]] inline bool may_open_level(Serializer& ser) {
  if (__builtin_expect(ser.depth >= depth_check_start, 0)) {
    if (auto kind = check_write_depth(ser.depth)) {
      set_encode_error(ser, *kind);
      return false;
    }
  }
  return true;
}

}  // namespace quelm
