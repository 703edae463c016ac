// The lenient literals and the fallback to json.loads.
#include "parser/lenient_mode.h"

#include <cmath>
#include <cstring>

#include "core/error_types.h"
#include "core/owned_ref.h"
#include "core/stack_guard.h"
#include "parser/decode_errors.h"

namespace quelm {

namespace {

// True when the n bytes at p equal lit; p <= d.len is checked first so that d.len - p cannot wrap.
bool text_at(const Deserializer& d, uint64_t p, const char* lit, size_t n) {
  return p <= d.len && d.len - p >= n && memcmp(d.data + p, lit, n) == 0;
}

// The cursor moves to end only once the float exists, so on Failed the position and *out are
// unchanged.
LenientLiteral lenient_float(Deserializer& d, uint64_t end, double value, PyObject** out) {
  PyObject* f = PyFloat_FromDouble(value);
  if (f == nullptr) {
    set_out_of_memory_error(d);
    return LenientLiteral::Failed;
  }
  d.pos = end;
  *out = f;
  return LenientLiteral::Matched;
}

// Any error raised by the lookup is dropped; null then means the type is unknown, which callers
// treat as no match.
PyObject* decode_error_type_or_null() {
  PendingError ignored;
  PyObject* type = get_decode_error_type(&ignored);
  ignored.clear();
  return type;
}

// The exception's `pos` as a signed 64-bit integer, or -1 (lookup errors cleared).
int64_t read_error_pos(const PendingError& e) {
  // A prepared payload carries its position directly, but only a DecodeError has one; any other
  // kind, or a position above INT64_MAX, gives -1.
  if (const PreparedPayload* p = e.payload()) {
    if (p->kind == PayloadKind::DecodeError && p->position <= INT64_MAX)
      return static_cast<int64_t>(p->position);
    return -1;
  }
  PyObject* value = e.fetched_value();
  if (value == nullptr) return -1;
  OwnedRef pos(PyObject_GetAttrString(value, "pos"));
  if (!pos || !PyLong_Check(pos.get())) {
    PyErr_Clear();
    return -1;
  }
  long long v = PyLong_AsLongLong(pos.get());
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return -1;
  }
  return v;
}

// PyErr_GivenExceptionMatches also accepts subclasses, so a payload whose exc_type derives from
// exc_class matches; the fixed kinds are checked as their builtin exception types.
bool error_matches(const PendingError& e, PyObject* exc_class) {
  if (const PreparedPayload* p = e.payload()) {
    switch (p->kind) {
      case PayloadKind::DecodeError:
      case PayloadKind::EncodeError:
        return p->exc_type != nullptr && PyErr_GivenExceptionMatches(p->exc_type, exc_class);
      case PayloadKind::TypeError:
        return PyErr_GivenExceptionMatches(PyExc_TypeError, exc_class);
      case PayloadKind::ValueError:
        return PyErr_GivenExceptionMatches(PyExc_ValueError, exc_class);
      case PayloadKind::RecursionError:
        return PyErr_GivenExceptionMatches(PyExc_RecursionError, exc_class);
      case PayloadKind::SystemError:
        return PyErr_GivenExceptionMatches(PyExc_SystemError, exc_class);
    }
    return false;
  }
  PyObject* value = e.fetched_value();
  return value != nullptr && PyErr_GivenExceptionMatches(value, exc_class);
}

// A payload is recognised by its recorded message, a fetched exception by a str msg attribute with
// the same text; a missing or non-str msg is not a depth error.
bool is_depth_limit_error(const PendingError& e) {
  if (const PreparedPayload* p = e.payload())
    return p->kind == PayloadKind::DecodeError && p->message == decode_msg::depth_limit;
  PyObject* value = e.fetched_value();
  if (value == nullptr) return false;
  OwnedRef msg(PyObject_GetAttrString(value, "msg"));
  if (!msg) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(msg.get())) return false;
  return PyUnicode_CompareWithASCIIString(msg.get(), "depth limit exceeded") == 0;
}

}  // namespace

LenientLiteral parse_lenient_literal(Deserializer& d, uint64_t p, LiteralStart start,
                                     PyObject** out) {
  // After a minus only Infinity is accepted, so "-NaN" gives NoMatch.
  if (start == LiteralStart::AfterMinus) {
    if (text_at(d, p, "Infinity", 8)) return lenient_float(d, p + 8, -HUGE_VAL, out);
    return LenientLiteral::NoMatch;
  }
  if (text_at(d, p, "NaN", 3)) {
    uint64_t bits = 0x7FF8000000000000ULL;
    double nan;
    memcpy(&nan, &bits, sizeof nan);
    return lenient_float(d, p + 3, nan, out);
  }
  if (text_at(d, p, "Infinity", 8)) return lenient_float(d, p + 8, HUGE_VAL, out);
  return LenientLiteral::NoMatch;
}

// Exact type identity in both forms, not a subclass check; if the type cannot be looked up,
// nothing counts as a decode error.
bool is_json_decode_error(const PendingError& error) {
  PyObject* type = decode_error_type_or_null();
  if (type == nullptr) return false;
  if (const PreparedPayload* p = error.payload())
    return p->kind == PayloadKind::DecodeError && p->exc_type == type;
  PyObject* value = error.fetched_value();
  return value != nullptr && reinterpret_cast<PyObject*>(Py_TYPE(value)) == type;
}

bool may_fall_back(const PendingError& native) {
  // A RecursionError never falls back; a depth-limit error does only when the stack headroom is
  // unknown or at least 4194304 bytes; every other error may.
  if (error_matches(native, PyExc_RecursionError)) return false;
  if (is_depth_limit_error(native)) {
    StackHeadroom room = stack_headroom();
    return !room.known || room.bytes >= 4194304;
  }
  return true;
}

namespace {

// json.loads could not be made ready (imported, looked up, its argument copied). Running out
// of memory says nothing about the input, so it propagates; any other failure leaves the
// native error standing.
[[gnu::cold]] PyObject* fail_preparing_fallback(PendingError&& native, PendingError* raised) {
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
    native.clear();
    *raised = PendingError::fetch();
  } else {
    PyErr_Clear();
    *raised = std::move(native);
  }
  return nullptr;
}

}  // namespace

PyObject* fallback_to_json_loads(PyObject* input, PendingError&& native, PendingError* raised) {
  OwnedRef json(PyImport_ImportModule("json"));
  OwnedRef loads_fn(json ? PyObject_GetAttrString(json.get(), "loads") : nullptr);
  if (!loads_fn) return fail_preparing_fallback(std::move(native), raised);
  OwnedRef arg;
  // json.loads takes str, bytes or bytearray but not a memoryview, so a memoryview input is copied
  // into bytes first.
  if (Py_IS_TYPE(input, &PyMemoryView_Type)) {
    arg.reset(PyBytes_FromObject(input));
    if (!arg) return fail_preparing_fallback(std::move(native), raised);
  } else {
    arg = OwnedRef::from_borrowed(input);
  }
  PyObject* result = PyObject_CallOneArg(loads_fn.get(), arg.get());
  arg.reset();
  loads_fn.reset();
  if (result != nullptr) {
    native.clear();
    return result;
  }
  // Their error wins when it is exactly JSONDecodeError at a later position than the native one,
  // or is neither a ValueError nor a RecursionError; otherwise the native error is raised.
  // Example: native at 10, theirs at 25 gives theirs; both at 10 gives the native one.
  PendingError theirs = PendingError::fetch();
  PyObject* type = decode_error_type_or_null();
  PyObject* value = theirs.fetched_value();
  bool exact_decode = type != nullptr && value != nullptr &&
                      reinterpret_cast<PyObject*>(Py_TYPE(value)) == type;
  // read_error_pos gives -1 where no position is known, so a native error without one loses to any
  // JSONDecodeError at 0 or beyond.
  bool further = exact_decode && read_error_pos(theirs) > read_error_pos(native);
  bool unrelated = !error_matches(theirs, PyExc_ValueError) &&
                   !error_matches(theirs, PyExc_RecursionError);
  if (further || unrelated) {
    native.clear();
    *raised = std::move(theirs);
  } else {
    theirs.clear();
    *raised = std::move(native);
  }
  return nullptr;
}

}  // namespace quelm
