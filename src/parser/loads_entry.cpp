// The engine of quelm.loads: input, reader state, the collector switched off while
// the objects are built, the top-level value, trailing content, restoring the collector and
// the buffers, error conversion, and in lenient mode the fallback to json.loads.
#include "parser/loads_entry.h"

#include <cstring>

#include "core/stack_guard.h"
#include "parser/decode_errors.h"
#include "parser/lenient_mode.h"
#include "parser/loads_input.h"
#include "simd/utf8_validate.h"
#include "parser/reader_state.h"
#include "parser/value_grammar.h"

namespace quelm {

namespace {

// Where the native error arose: the fallback rules differ.
enum class FailedStage : uint8_t { before_parse, while_parsing };

// Tiny inputs are mostly ASCII: known valid without the validator's call. len >= 1; the
// bytes are read as two overlapping words (or the first, middle and last byte) instead of a
// loop, which the compiler turns into vector code with several branches.
[[gnu::always_inline]] inline bool is_short_ascii(const uint8_t* data, uint64_t len) {
  if (len > 8) return false;
  uint32_t any;
  if (len >= 4) {
    uint32_t head, tail;
    memcpy(&head, data, 4);
    memcpy(&tail, data + len - 4, 4);
    any = head | tail;
  } else {
    any = static_cast<uint32_t>(data[0] | data[len >> 1] | data[len - 1]);
  }
  return (any & 0x80808080u) == 0;
}

BodyOutcome fail_or_fall_back(PyObject* obj, uint8_t lenient, PendingError&& native,
                              FailedStage stage) {
  if (lenient && (stage == FailedStage::before_parse ? is_json_decode_error(native)
                                                     : may_fall_back(native))) {
    PendingError raised;
    PyObject* result = fallback_to_json_loads(obj, std::move(native), &raised);
    if (result != nullptr) return BodyOutcome::ok(result);
    return BodyOutcome::fail(std::move(raised));
  }
  return BodyOutcome::fail(std::move(native));
}

// A failure's outcome (the fallback may still have a result) as the reader's return.
[[gnu::noinline]] PyObject* take_outcome(BodyOutcome&& outcome, PendingError* failure) {
  if (outcome.result != nullptr) return outcome.result;
  *failure = std::move(outcome.error);
  return nullptr;
}

// The document's value, or null with *failure set.
[[gnu::always_inline]] inline PyObject* read_document(PyObject* obj, uint8_t lenient,
                                                      PendingError* failure) {
  if constexpr (stack_check_on_entry) {
    // Asked before the reader's own (large) frames, where those are large.
    if (stack_nearly_exhausted()) {
      *failure = PendingError::recursion_error(std::string(decode_msg::stack_exhausted));
      return nullptr;
    }
  }
  LoadsInput in;
  // Also on a C++ exception (bad_alloc while the error copies the document): a bytearray
  // export or buffer view left held would lock the input for good. A no-op after the
  // releases below.
  struct ReleaseOnUnwind {
    LoadsInput* in;
    ~ReleaseOnUnwind() { release_loads_input(in); }
  } input_guard{&in};
  if (!acquire_plain_input(obj, &in)) {
    PendingError error;
    if (!acquire_loads_input(obj, &in, &error)) {
      release_loads_input_slow(&in);
      return take_outcome(
          fail_or_fall_back(obj, lenient, std::move(error), FailedStage::before_parse), failure);
    }
  }
  const uint8_t* data = in.data;
  uint64_t len = in.len;
  if (lenient && !in.is_str && len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    data += 3;
    len -= 3;
  }
  if (len == 0) {
    release_loads_input_slow(&in);
    return take_outcome(
        fail_or_fall_back(obj, lenient,
                          make_decode_error(decode_msg::empty_input, nullptr, 0, 0),
                          FailedStage::while_parsing),
        failure);
  }
  // Bytes input is not validated as a whole: each string with a byte of 0x80 or above is
  // checked as it is built (invalid bytes elsewhere start no token), which spares a pass
  // over the mostly ASCII rest.
  const uint8_t valid_utf8 = in.valid_utf8 || is_short_ascii(data, len) ? 1 : 0;

  Deserializer d;
  // Likewise the reader's buffers (a value stack grown past its keep limit stays in d).
  struct ReleaseBuffersOnUnwind {
    Deserializer* d;
    ~ReleaseBuffersOnUnwind() { release_deserializer_buffers(*d); }
  } buffers_guard{&d};
  setup_deserializer(d, data, len, valid_utf8, lenient);
  Cursor c{data, len, 0};
  skip_ws(c);
  const int gc_was_enabled = PyGC_Disable();
  PyObject* value = parse_value(d, c);
  if (value != nullptr) {
    // Most documents end right after their value.
    if (c.pos != len) skip_ws(c);
    d.pos = c.pos;
    if (c.pos != len) {
      Py_DECREF(value);
      value = nullptr;
      set_parse_error(d, decode_msg::trailing_content, c.pos);
    }
  }
  if (gc_was_enabled) PyGC_Enable();
  hand_back_buffers(d);
  if (value != nullptr) {
    release_deserializer_buffers(d);
    release_loads_input(&in);
    return value;
  }
  if (d.error_msg == decode_msg::exception_pending) {
    // The interpreter's own exception, raised as it is (never a reason to fall back).
    PendingError raised = PendingError::fetch();
    release_deserializer_buffers(d);
    release_loads_input(&in);
    *failure = std::move(raised);
    return nullptr;
  }
  PendingError error = convert_recorded_error(d);
  release_deserializer_buffers(d);
  release_loads_input(&in);
  return take_outcome(
      fail_or_fall_back(obj, lenient, std::move(error), FailedStage::while_parsing), failure);
}

}  // namespace

BodyOutcome loads_document(PyObject* obj, uint8_t lenient) {
  PendingError failure;
  PyObject* value = read_document(obj, lenient, &failure);
  if (value != nullptr) return BodyOutcome::ok(value);
  return BodyOutcome::fail(std::move(failure));
}

PyObject* loads_plain(PyObject* obj) {
  PendingError failure;
  PyObject* value = read_document(obj, 0, &failure);
  if (__builtin_expect(value == nullptr, 0)) failure.restore();
  return value;
}

}  // namespace quelm
