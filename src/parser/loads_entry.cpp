// The engine of quelm.loads: input, reader state, the collector switched off while
// the objects are built, the top-level value, trailing content, restoring the collector and
// the buffers, error conversion, and in lenient mode the fallback to json.loads.
#include "parser/loads_entry.h"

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

}  // namespace

BodyOutcome loads_document(PyObject* obj, uint8_t lenient) {
  if constexpr (stack_check_on_entry) {
    // Asked before the reader's own (large) frames, where those are large.
    if (stack_nearly_exhausted())
      return BodyOutcome::fail(
          PendingError::recursion_error(std::string(decode_msg::stack_exhausted)));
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
      return fail_or_fall_back(obj, lenient, std::move(error), FailedStage::before_parse);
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
    return fail_or_fall_back(obj, lenient,
                             make_decode_error(decode_msg::empty_input, nullptr, 0, 0),
                             FailedStage::while_parsing);
  }
  uint8_t valid_utf8 = in.valid_utf8 ? 1 : (input_is_valid_utf8(data, len) ? 1 : 0);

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
    skip_ws(c);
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
    return BodyOutcome::ok(value);
  }
  if (d.error_msg == decode_msg::exception_pending) {
    // The interpreter's own exception, raised as it is (never a reason to fall back).
    PendingError raised = PendingError::fetch();
    release_deserializer_buffers(d);
    release_loads_input(&in);
    return BodyOutcome::fail(std::move(raised));
  }
  PendingError error = convert_recorded_error(d);
  release_deserializer_buffers(d);
  release_loads_input(&in);
  return fail_or_fall_back(obj, lenient, std::move(error), FailedStage::while_parsing);
}

}  // namespace quelm
