// Argument checking for loads and the dumps family. Keyword names are compared and shown
// without encoding them (they may hold lone surrogates), so a bad keyword gives its
// TypeError and never a UnicodeEncodeError.
#include "module/arguments.h"

#include "core/owned_ref.h"
#include "core/startup_records.h"

namespace quelm {

namespace {

// type(value).__name__ as a new str reference, or an empty str when it cannot be read.
OwnedRef type_name_object(PyObject* value) {
  OwnedRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    name.reset(PyUnicode_FromStringAndSize("", 0));
  }
  return name;
}

// A TypeError whose message ends with the type name of `value`.
PendingError type_error_naming(const char* prefix_format, const char* function_name,
                               PyObject* value) {
  OwnedRef name = type_name_object(value);
  if (!name) return PendingError::fetch();
  OwnedRef prefix(PyUnicode_FromFormat(prefix_format, function_name));
  if (!prefix) return PendingError::fetch();
  OwnedRef message(PyUnicode_Concat(prefix.get(), name.get()));
  if (!message) return PendingError::fetch();
  PyErr_SetObject(PyExc_TypeError, message.get());
  return PendingError::fetch();
}

PendingError unexpected_keyword(const char* function_name, PyObject* keyword) {
  // Named by its str(), as the interpreter names a keyword (a str subclass may override it).
  PyErr_Format(PyExc_TypeError, "quelm.%s() got an unexpected keyword argument '%S'",
               function_name, keyword);
  return PendingError::fetch();
}

// Which of the names in [first, last) the keyword is, or keyword_count. Calls written in
// Python pass interned names, so a pointer compare with the module's interned names usually
// settles it; the text compare is the general case. The names are distinct, so at most one
// can match and the order of the tests does not matter.
KeywordName which_keyword(PyObject* keyword, KeywordName first, KeywordName last) {
  PyObject* const* interned = interned_names.keywords;
  for (int i = first; i < last; ++i)
    if (keyword == interned[i]) return static_cast<KeywordName>(i);
  for (int i = first; i < last; ++i)
    if (PyUnicode_CompareWithASCIIString(keyword, keyword_texts[i]) == 0)
      return static_cast<KeywordName>(i);
  return keyword_count;
}

// True for an int or int subclass that is not exactly a bool.
bool is_int_not_bool(PyObject* value) {
  return PyLong_Check(value) && !PyBool_Check(value);
}

// The value as a signed 64-bit integer; a value too large for it reads as -1, which every
// caller rejects.
int64_t int_or_minus_one(PyObject* value) {
  long long v = PyLong_AsLongLong(value);
  if (v == -1 && PyErr_Occurred()) PyErr_Clear();
  return v;
}

bool truth_value(PyObject* value, uint8_t* out, PendingError* error) {
  if (value == Py_True || value == Py_False) {
    *out = value == Py_True;
    return true;
  }
  int t = PyObject_IsTrue(value);
  if (t < 0) {
    *error = PendingError::fetch();
    return false;
  }
  *out = t ? 1 : 0;
  return true;
}

}  // namespace

bool parse_dumps_args(const char* function_name, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** obj, DumpsOptions* options,
                      PendingError* error) {
  if (nargs != 1) {
    PyErr_Format(PyExc_TypeError, "quelm.%s() takes exactly one positional argument (%zd given)",
                 function_name, nargs);
    *error = PendingError::fetch();
    return false;
  }
  DumpsOptions opts = default_dumps_options;
  PyObject* default_value = nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, i);
    PyObject* value = args[nargs + i];
    const KeywordName which = which_keyword(key, kw_default, kw_lenient);
    if (which == kw_default) {
      default_value = value;
    } else if (which == kw_passthrough) {
      if (value == Py_None) {
        opts.passthrough = 0;
        continue;
      }
      if (!is_int_not_bool(value)) {
        *error = type_error_naming(
            "quelm.%s() passthrough must be an int of quelm.PASSTHROUGH_* flags, not ",
            function_name, value);
        return false;
      }
      const int64_t v = int_or_minus_one(value);
      if (v == -1 || static_cast<uint64_t>(v) > passthrough_max_value) {
        PyErr_Format(PyExc_ValueError,
                     "quelm.%s() passthrough has unknown flags (valid: 0..%u, a combination of "
                     "quelm.PASSTHROUGH_*)",
                     function_name, passthrough_max_value);
        *error = PendingError::fetch();
        return false;
      }
      opts.passthrough = static_cast<uint32_t>(v);
    } else if (which == kw_non_str_keys) {
      if (!truth_value(value, &opts.non_str_keys, error)) return false;
    } else if (which == kw_indent) {
      if (value == Py_None) {
        opts.indent = -1;
        continue;
      }
      if (!is_int_not_bool(value)) {
        *error = type_error_naming("quelm.%s() indent must be None or an int, not ",
                                   function_name, value);
        return false;
      }
      const int64_t v = int_or_minus_one(value);
      if (v < 0 || v > max_indent) {
        PyErr_Format(PyExc_ValueError, "quelm.%s() indent must be between 0 and %d",
                     function_name, static_cast<int>(max_indent));
        *error = PendingError::fetch();
        return false;
      }
      opts.indent = static_cast<int32_t>(v);
    } else if (which == kw_sort_keys) {
      if (!truth_value(value, &opts.sort_keys, error)) return false;
    } else {
      *error = unexpected_keyword(function_name, key);
      return false;
    }
  }
  if (default_value == Py_None) default_value = nullptr;
  if (default_value != nullptr && !PyCallable_Check(default_value)) {
    *error = type_error_naming("quelm.%s() default must be callable, not ", function_name,
                               default_value);
    return false;
  }
  opts.default_callable = default_value;
  *obj = args[0];
  *options = opts;
  return true;
}

bool parse_loads_args(Py_ssize_t nargs, PyObject* const* args, PyObject* kwnames,
                      uint8_t* lenient, PendingError* error) {
  if (nargs != 1) {
    PyErr_Format(PyExc_TypeError,
                 "quelm.loads() takes exactly one positional argument (%zd given)", nargs);
    *error = PendingError::fetch();
    return false;
  }
  uint8_t flag = 0;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, i);
    if (which_keyword(key, kw_lenient, keyword_count) != kw_lenient) {
      *error = unexpected_keyword("loads", key);
      return false;
    }
    if (!truth_value(args[nargs + i], &flag, error)) return false;
  }
  *lenient = flag;
  return true;
}

}  // namespace quelm
