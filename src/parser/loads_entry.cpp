// The engine of quelm.loads: input, reader state, the collector switched off while
// the objects are built, the top-level value, trailing content, restoring the collector and
// the buffers, error conversion, and in lenient mode the fallback to json.loads.
#include "parser/loads_entry.h"

#include <cstring>

#include "core/stack_guard.h"
#include "parser/decode_errors.h"
#include "parser/lenient_mode.h"
#include "parser/loads_input.h"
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

// A document of at most this many bytes whose value is not an array or object builds no
// object the collector tracks and runs no Python code (only a number of thousands of
// digits can, through the interpreter's own conversion), so the collector is left as it is.
inline constexpr uint64_t scalar_document_collector_limit = 256;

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

// The releases on a C++ exception leaving the read (bad_alloc while the error copies the
// document): a bytearray export or buffer view left held would lock the input for good,
// and a value stack grown past its keep limit would be lost. Out of line and only on that
// path; the normal paths release in place.
[[gnu::cold, gnu::noinline]] void release_on_unwind(Deserializer& d, LoadsInput* in) {
  release_deserializer_buffers(d);
  if (in != nullptr) release_loads_input(in);
}

// The document's value from data[0..len) (data[len] a readable NUL), or null with *failure
// set. `in` holds what the input acquisition holds, null for a borrowed plain input; it is
// released before the value or the failure is returned.
[[gnu::always_inline]] inline PyObject* read_bytes(PyObject* obj, const uint8_t* data,
                                                   uint64_t len, uint8_t is_str,
                                                   uint8_t known_valid_utf8, uint8_t lenient,
                                                   LoadsInput* in, PendingError* failure) {
  if (lenient && !is_str && len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    data += 3;
    len -= 3;
  }
  if (len == 0) {
    if (in != nullptr) release_loads_input(in);
    return take_outcome(
        fail_or_fall_back(obj, lenient,
                          make_decode_error(decode_msg::empty_input, nullptr, 0, 0),
                          FailedStage::while_parsing),
        failure);
  }
  // Bytes input is not validated as a whole: each string with a byte of 0x80 or above is
  // checked as it is built (invalid bytes elsewhere start no token), which spares a pass
  // over the mostly ASCII rest.
  const uint8_t valid_utf8 = known_valid_utf8 || is_short_ascii(data, len) ? 1 : 0;

  Deserializer d;
  try {
    setup_deserializer(d, data, len, valid_utf8, lenient);
    Cursor c{data, len, 0};
    skip_ws(c);
    const uint8_t first = data[c.pos];
    const bool collector_off =
        first == '[' || first == '{' || len > scalar_document_collector_limit;
    const int gc_was_enabled = collector_off ? PyGC_Disable() : 0;
    PyObject* value = parse_value<ValueSite::Document>(d, c);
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
      if (in != nullptr) release_loads_input(in);
      return value;
    }
    if (d.error_msg == decode_msg::exception_pending) {
      // The interpreter's own exception, raised as it is (never a reason to fall back).
      PendingError raised = PendingError::fetch();
      release_deserializer_buffers(d);
      if (in != nullptr) release_loads_input(in);
      *failure = std::move(raised);
      return nullptr;
    }
    PendingError error = convert_recorded_error(d);
    release_deserializer_buffers(d);
    if (in != nullptr) release_loads_input(in);
    return take_outcome(
        fail_or_fall_back(obj, lenient, std::move(error), FailedStage::while_parsing), failure);
  } catch (...) {
    release_on_unwind(d, in);
    throw;
  }
}

// The refusal before the reader's frames (see stack_guard.h for why every read asks).
[[gnu::cold, gnu::noinline]] void refuse_exhausted_stack(PendingError* failure) {
  *failure = PendingError::recursion_error(std::string(decode_msg::stack_exhausted));
}

[[gnu::always_inline]] inline bool stack_exhausted_on_entry(PendingError* failure) {
  if (__builtin_expect(!stack_nearly_exhausted(), 1)) return false;
  refuse_exhausted_stack(failure);
  return true;
}

// The inputs other than the plain ones: acquired into an input holder that is released on
// every path.
[[gnu::noinline]] PyObject* read_held_document(PyObject* obj, uint8_t lenient,
                                               PendingError* failure) {
  LoadsInput in;
  PendingError error;
  bool acquired;
  try {
    acquired = acquire_loads_input(obj, &in, &error);
  } catch (...) {
    release_loads_input(&in);
    throw;
  }
  if (!acquired) {
    release_loads_input_slow(&in);
    return take_outcome(
        fail_or_fall_back(obj, lenient, std::move(error), FailedStage::before_parse), failure);
  }
  return read_bytes(obj, in.data, in.len, in.is_str, in.valid_utf8, lenient, &in, failure);
}

// The document's value, or null with *failure set.
[[gnu::always_inline]] inline PyObject* read_document(PyObject* obj, uint8_t lenient,
                                                      PendingError* failure) {
  if (stack_exhausted_on_entry(failure)) return nullptr;
  PlainInput plain;
  if (__builtin_expect(read_plain_input(obj, &plain), 1))
    return read_bytes(obj, plain.data, plain.len, plain.is_str, plain.is_str, lenient, nullptr,
                      failure);
  return read_held_document(obj, lenient, failure);
}

}  // namespace

BodyOutcome loads_document(PyObject* obj, uint8_t lenient) {
  PendingError failure;
  PyObject* value = read_document(obj, lenient, &failure);
  if (value != nullptr) return BodyOutcome::ok(value);
  return BodyOutcome::fail(std::move(failure));
}

namespace {

[[gnu::always_inline]] inline uint32_t tiny_word(const uint8_t* p, uint64_t len) {
  uint32_t w = 0;
  memcpy(&w, p, len);
  return w;
}

// An empty container that could not be made: the error the full read records there (its
// message at the position after the brackets), converted as the full read converts it.
[[gnu::cold, gnu::noinline]] PyObject* fail_tiny_container(const uint8_t* data, uint64_t len,
                                                         std::string_view message) {
  try {
    PyErr_Clear();
    Deserializer d;
    setup_deserializer(d, data, len, 1, 0);
    set_parse_error(d, message, len);
    convert_recorded_error(d).restore();
  } catch (...) {
    fail_with_current_exception();
  }
  return nullptr;
}

// A whole document of a few bytes with no whitespace that is one of [], {}, a digit, true,
// false or null: its value as the full read makes it (the same objects, the collector off
// only while the container is made, neither reader buffer touched). False with nothing done
// for any other document.
[[gnu::always_inline]] inline bool read_tiny_document(const PlainInput& in, PyObject** result) {
  const uint8_t* p = in.data;
  const uint64_t len = in.len;
  if (len == 1) {
    const unsigned digit = static_cast<unsigned>(p[0]) - '0';
    if (digit > 9) return false;
    *result = PyLong_FromLong(static_cast<long>(digit));  // a cached small int
    return true;
  }
  if (len == 2) {
    const uint32_t w = tiny_word(p, 2);
    const bool list = w == ('[' | ']' << 8);
    if (!list && w != ('{' | '}' << 8)) return false;
    const int gc_was_enabled = PyGC_Disable();
    PyObject* value = list ? PyList_New(0) : PyDict_New();
    if (gc_was_enabled) PyGC_Enable();
    *result = value != nullptr ? value
                               : fail_tiny_container(p, len, list ? decode_msg::out_of_memory
                                                                  : decode_msg::dict_insert);
    return true;
  }
  PyObject* literal;
  if (len == 4) {
    const uint32_t w = tiny_word(p, 4);
    if (w == literal_word("true")) {
      literal = Py_True;
    } else if (w == literal_word("null")) {
      literal = Py_None;
    } else {
      return false;
    }
  } else if (len == 5 && p[0] == 'f' && tiny_word(p + 1, 4) == literal_word("alse")) {
    literal = Py_False;
  } else {
    return false;
  }
  Py_INCREF(literal);
  *result = literal;
  return true;
}

// The full read of loads(obj), with the boundary written out here (a lambda body this
// large would be compiled as a function of its own, one more call per loads).
[[gnu::noinline]] PyObject* loads_plain_read(PyObject* obj) {
  try {
    PendingError failure;
    PyObject* value = read_document(obj, 0, &failure);
    if (__builtin_expect(value == nullptr, 0)) failure.restore();
    return value;
  } catch (...) {
    return fail_with_current_exception();
  }
}

}  // namespace

PyObject* loads_plain(PyObject* obj) {
  // The tiny documents first, in a small frame; where the entry's stack is checked first,
  // every document takes the full read.
  if constexpr (!stack_check_on_entry) {
    PlainInput in;
    if (read_plain_input(obj, &in)) {
      if (PyObject* value; read_tiny_document(in, &value)) return value;
    }
  }
  return loads_plain_read(obj);
}

}  // namespace quelm
