// Messages and exception types of the writer's error kinds. The message is built in full
// before the JSONEncodeError type is fetched; if that fails, ValueError carries it instead.
#include "ser/encode_error.h"

#include <cmath>

#include "core/error_types.h"
#include "core/owned_ref.h"

namespace quelm {

// The text of a str object, or false (exception cleared) when it is not one.
static bool str_text(PyObject* s, std::string* out) {
  // Only a str passes; a null or non-str attribute value returns false, so the caller falls back
  // to the next name or to "unknown".
  if (s == nullptr || !PyUnicode_Check(s)) return false;
  OwnedRef as_str(PyObject_Str(s));
  if (!as_str) {
    PyErr_Clear();
    return false;
  }
  Py_ssize_t len = 0;
  // Conversion fails for a str holding lone surrogates; the error is cleared so that building a
  // message never leaves an exception set.
  const char* utf8 = PyUnicode_AsUTF8AndSize(as_str.get(), &len);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return false;
  }
  out->assign(utf8, size_t(len));
  return true;
}

// Worked example: a class Point defined in module geo gives "geo.Point", a dict gives "dict", and
// a class in the main script gives its bare qualname.
std::string type_name_for_message(PyObject* obj) {
  if (obj == nullptr) return "unknown";
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  std::string module, qualname;
  OwnedRef mod(PyObject_GetAttrString(type, "__module__"));
  if (mod && str_text(mod.get(), &module)) {
    OwnedRef qual(PyObject_GetAttrString(type, "__qualname__"));
    if (qual && str_text(qual.get(), &qualname)) {
      if (module == "builtins" || module == "__main__") return qualname;
      return module + "." + qualname;
    }
  }
  // Reached when __module__ or __qualname__ is missing, raises, or is not a str; any pending error
  // from those lookups is cleared before __name__ is tried.
  PyErr_Clear();
  std::string name;
  OwnedRef name_obj(PyObject_GetAttrString(type, "__name__"));
  if (name_obj && str_text(name_obj.get(), &name)) return name;
  PyErr_Clear();
  return "unknown";
}

static std::string fill(const char* before, const std::string& value, const char* after) {
  std::string s(before);
  s += value;
  s += after;
  return s;
}

static PendingError encode_error_with(std::string message) {
  PendingError lookup_failure;
  // The message is already built, so if the type lookup fails, its pending error is dropped and
  // ValueError carries the same text instead.
  PyObject* type = get_encode_error_type(&lookup_failure);
  if (type == nullptr) {
    lookup_failure.clear();
    return PendingError::value_error(std::move(message));
  }
  return PendingError::encode_error(type, std::move(message));
}

PendingError make_encode_error(const Serializer& ser, EncodeErrorKind kind) {
  switch (kind) {
    case EncodeErrorKind::NonFiniteFloat: {
      double v = ser.error_float;
      // isnan is tested first because a NaN is neither above nor below zero; among the remaining
      // non-finite values, positive gives "inf" and negative gives "-inf".
      const char* text = std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
      return encode_error_with(
          fill("Cannot serialize non-finite float: ", text, " (JSON has no NaN or Infinity)"));
    }
    case EncodeErrorKind::UnsupportedType:
      return encode_error_with(
          fill("Type is not JSON serializable: ", type_name_for_message(ser.error_obj.get()), ""));
    case EncodeErrorKind::UnsupportedDictKey:
      // With non_str_keys off, the message points at the option; with it on, it lists the key
      // types the option accepts.
      if (ser.options.non_str_keys == 0)
        return encode_error_with(fill(
            "Dictionary keys must be strings for JSON serialization, not ",
            type_name_for_message(ser.error_obj.get()),
            " (non_str_keys=True converts int, float, bool and None keys)"));
      return encode_error_with(fill(
          "Dictionary key of type ", type_name_for_message(ser.error_obj.get()),
          " is not supported (non_str_keys allows str, int, float, bool, None, Enum, datetime, "
          "date, time and UUID keys)"));
    case EncodeErrorKind::DepthLimitExceeded:
      return encode_error_with(fill("Maximum nesting depth (", std::to_string(max_write_depth),
                                    ") exceeded during JSON serialization (circular reference?)"));
    // Stack exhaustion raises RecursionError directly, with no lookup of the encode error type.
    case EncodeErrorKind::StackExhausted:
      return PendingError::recursion_error(
          "object nested too deep for this thread's stack (serialize it in a thread with a "
          "larger stack, see threading.stack_size)");
    case EncodeErrorKind::TimeWithTzinfo:
      return encode_error_with("datetime.time must not have tzinfo set");
    case EncodeErrorKind::NeedsGuardedMode:
      return encode_error_with("internal error: unguarded native value");
    case EncodeErrorKind::ExceptionPending:
      break;
  }
  // ExceptionPending breaks out to here: the exception that Python code already set is fetched as
  // it is.
  return PendingError::fetch();
}

}  // namespace quelm
