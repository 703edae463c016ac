// Module definition and execution: the four functions, the exception types, the constants,
// and the process-wide start-up records (integer-layout probe, processor features, the
// generic attribute getter, interned names).
#include <Python.h>

#include <cstdlib>
#include <cstring>

#include "core/call_wrapper.h"
#include "simd/dispatch.h"
#include "core/error_types.h"
#include "core/int_layout.h"
#include "core/owned_ref.h"
#include "core/startup_records.h"
#include "module/arguments.h"
#include "module/function_bodies.h"
#include "parser/loads_entry.h"
#include "ser/dumps_entry.h"

namespace quelm {

// Set by populate_module from int_layout_probe. Readers that walk an int's 30-bit digits directly,
// such as exact_small_indent and read_u128, first check it, and when it is 0 they take their
// slower general path.
uint8_t int_layout_verified = 0;
// Recorded in populate_module as the base object's attribute getter, so later code can compare a
// type's tp_getattro against it.
getattrofunc generic_getattro = nullptr;
InternedNames interned_names = {};

namespace {

// ---- integer-layout probe ----------------------------------------------------------------

bool read_u32_attr(PyObject* obj, const char* name, uint32_t* out) {
  OwnedRef v(PyObject_GetAttrString(obj, name));
  if (!v) return false;
  // The maximum unsigned long is returned both for that value and for a failed conversion, so
  // PyErr_Occurred tells them apart.
  unsigned long x = PyLong_AsUnsignedLong(v.get());
  if (x == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
  // A value too large for 32 bits fails without setting an exception. populate_module clears
  // whatever a failed probe leaves behind.
  if (x > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(x);
  return true;
}

// Decodes a small int through the same accessor the writers use.
bool probe_decodes(int64_t expected, bool must_be_two_digits) {
  // The value is rebuilt from at most two 30-bit digits and must equal the original. For example,
  // 1073741824 is 2^30, so it has size 2 and digits {0, 1}, and the magnitude is 0 + (1 << 30).
  OwnedRef obj(PyLong_FromLongLong(expected));
  if (!obj) return false;
  const Py_ssize_t size = int_signed_digit_count(obj.get());
  const Py_ssize_t n = size < 0 ? -size : size;
  if (n > 2) return false;
  // The probes with two_digits set must store their sign in a count of exactly -2. For example,
  // -1099511627776 is -2^40, with digits {0, 1024}.
  if (must_be_two_digits && size != -2) return false;
  const uint32_t* digits = int_digits(obj.get());
  uint64_t magnitude = 0;
  if (n >= 1) magnitude = digits[0];
  if (n == 2) magnitude += static_cast<uint64_t>(digits[1]) << 30;
  const int64_t value = size < 0 ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return value == expected;
}

bool int_layout_probe() {
  OwnedRef sys(PyImport_ImportModule("sys"));
  if (!sys) return false;
  OwnedRef info(PyObject_GetAttrString(sys.get(), "int_info"));
  if (!info) return false;
  uint32_t bits = 0, unit = 0;
  if (!read_u32_attr(info.get(), "bits_per_digit", &bits) ||
      !read_u32_attr(info.get(), "sizeof_digit", &unit))
    return false;
  // Only 30-bit digits held in 4-byte units match what int_digits reads. Any other build leaves
  // int_layout_verified at 0.
  if (bits != 30 || unit != 4) return false;
  struct Probe {
    int64_t value;
    bool two_digits;
  };
  // The probes cover zero, the signs, one-digit edges such as -2^29, the first two-digit value
  // 2^30, and 2^60-1, whose two digits are both 2^30-1.
  static const Probe probes[] = {
      {0, false},
      {1, false},
      {-1, false},
      {12345, false},
      {-536870912, false},
      {1073741824, false},
      {-1099511627776, true},
      {1152921504606846975, false},
      {-1152921504606846975, true},
  };
  for (const Probe& p : probes)
    if (!probe_decodes(p.value, p.two_digits)) return false;
  return true;
}

// ---- interned names ------------------------------------------------------------------------

// Filled once per process and never released, so borrowed pointers to them never dangle
// (a second execution of the module reuses them).
bool intern_names() {
  // Every slot is filled only while it is null. A second execution therefore keeps the first
  // objects, and a failed interning can be retried.
  InternedNames& n = interned_names;
  struct Entry {
    PyObject** slot;
    const char* text;
  };
  const Entry entries[] = {
      {&n.dataclass_fields, "__dataclass_fields__"},
      {&n.slots, "__slots__"},
      {&n.dict, "__dict__"},
      {&n.value, "_value_"},
      {&n.int_attr, "int"},
      {&n.utcoffset, "utcoffset"},
      {&n.field_type, "_field_type"},
  };
  for (const Entry& e : entries)
    if (*e.slot == nullptr) *e.slot = PyUnicode_InternFromString(e.text);
  if (n.int_64 == nullptr) n.int_64 = PyLong_FromLong(64);
  for (int i = 0; i < keyword_count; ++i)
    if (n.keywords[i] == nullptr) n.keywords[i] = PyUnicode_InternFromString(keyword_texts[i]);
  // These checks run only after every creation has been attempted. A null slot here means an
  // interning call failed and left its exception set for the caller to fetch.
  for (const Entry& e : entries)
    if (*e.slot == nullptr) return false;
  for (PyObject* keyword : n.keywords)
    if (keyword == nullptr) return false;
  return n.int_64 != nullptr;
}

// ---- adding attributes -----------------------------------------------------------------------

// Appends the name to the module's __all__ (creating it when missing), then sets the attribute.
bool add_attribute(PyObject* module, const char* name, PyObject* value, PendingError* error) {
  // A missing __all__ (AttributeError) is replaced by a new empty list. Any other lookup failure
  // ends the call with that exception.
  OwnedRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      *error = PendingError::fetch();
      return false;
    }
    PyErr_Clear();
    all.reset(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) {
      *error = PendingError::fetch();
      return false;
    }
  }
  OwnedRef name_obj(PyUnicode_FromString(name));
  if (!name_obj || PyList_Check(all.get()) == 0 ||
      PyList_Append(all.get(), name_obj.get()) < 0) {
    // When name_obj exists and no exception is set, the failure can only be that __all__ is not a
    // list, so the TypeError is raised here for it.
    if (name_obj && !PyErr_Occurred())
      PyErr_SetString(PyExc_TypeError, "quelm.__all__ is not a list");
    *error = PendingError::fetch();
    return false;
  }
  if (PyObject_SetAttr(module, name_obj.get(), value) < 0) {
    *error = PendingError::fetch();
    return false;
  }
  return true;
}

bool add_int_constant(PyObject* module, const char* name, uint32_t value, PendingError* error) {
  OwnedRef v(PyLong_FromUnsignedLong(value));
  if (!v) {
    *error = PendingError::fetch();
    return false;
  }
  return add_attribute(module, name, v.get(), error);
}

bool add_exception_type(PyObject* module, const char* name, PyObject* type, PendingError* error) {
  return add_attribute(module, name, type, error);
}

bool add_version(PyObject* module, PendingError* error) {
  OwnedRef v(PyUnicode_FromString(QUELM_VERSION));
  if (!v) {
    *error = PendingError::fetch();
    return false;
  }
  return add_attribute(module, "__version__", v.get(), error);
}

// This list becomes the finished __all__, overwriting the names appended along the way. It is kept
// in ASCII order, so uppercase names come first, then __version__, then lowercase.
const char* const public_names[] = {
    "JSONDecodeError",  "JSONEncodeError", "PASSTHROUGH_DATACLASS", "PASSTHROUGH_DATETIME",
    "PASSTHROUGH_ENUM", "PASSTHROUGH_UUID", "__version__",          "dumps",
    "dumps_bytes",      "dumps_str",        "loads",
};

PyObject* build_all_list() {
  constexpr Py_ssize_t count = sizeof(public_names) / sizeof(public_names[0]);
  // On an early return, OwnedRef releases the partly filled list. Each string's reference is
  // stolen by PyList_SET_ITEM.
  OwnedRef list(PyList_New(count));
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* s = PyUnicode_FromString(public_names[i]);
    if (s == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), i, s);
  }
  return list.release();
}

bool add_all_list(PyObject* module, PyObject* list, PendingError* error) {
  // add_attribute first appends "__all__" to the current list, then replaces __all__ with `list`.
  // The module's final __all__ is therefore exactly public_names.
  return add_attribute(module, "__all__", list, error);
}

// ---- the functions -------------------------------------------------------------------------

PyObject* loads_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  // The usual call goes straight to loads_plain, skipping invoke_module_function and argument
  // parsing. Every other shape takes the checked path through loads_impl.
  if (PyVectorcall_NARGS(nargs) == 1 && kw == nullptr) return loads_plain(args[0]);
  return invoke_module_function(loads_impl, self, args, nargs, kw);
}

// The value of an exact int from 0 to max_indent (a valid indent), else -1 (checked by the
// parser).
[[gnu::always_inline]] inline int32_t exact_small_indent(PyObject* value) {
  // Only exact ints pass, so subclasses and bool are excluded, and only when the digit layout was
  // verified. Size 0 means the value 0. A negative size, or more than one digit, gives -1. For
  // example, indent=4 has size 1 and digit 4, so it returns 4, while indent=-2 has size -1 and
  // returns -1.
  if (Py_TYPE(value) != &PyLong_Type || !int_layout_verified) return -1;
  const Py_ssize_t size = int_signed_digit_count(value);
  if (size == 0) return 0;
  if (size != 1) return -1;
  const uint32_t digit = int_digits(value)[0];
  return digit <= static_cast<uint32_t>(max_indent) ? static_cast<int32_t>(digit) : -1;
}

PyObject* dumps_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (PyVectorcall_NARGS(nargs) == 1) {
    if (kw == nullptr) return dumps_plain(args[0]);
    // dumps(obj, sort_keys=True) and dumps(obj, indent=n) as written in Python: nothing
    // else to check.
    if (PyTuple_GET_SIZE(kw) == 1) {
      // kwnames holds one name, and its value is args[1], which follows the single positional
      // argument. The name is compared by identity with the interned keyword. An equal but
      // distinct string only falls through to the general path.
      PyObject* keyword = PyTuple_GET_ITEM(kw, 0);
      if (keyword == interned_names.keywords[kw_sort_keys]) {
        // Only the True object takes this path. sort_keys=False or sort_keys=1 go through
        // dumps_impl.
        if (args[1] == Py_True) return dumps_sorted_plain(args[0]);
      } else if (keyword == interned_names.keywords[kw_indent]) {
        if (const int32_t indent = exact_small_indent(args[1]); indent >= 0)
          return dumps_indented_plain(args[0], static_cast<uint32_t>(indent));
      }
    }
  }
  // Everything else goes here: more arguments, other keywords, or values the shortcuts refuse.
  // dumps_bytes shares this entry, so it behaves exactly like dumps.
  return invoke_module_function(dumps_impl, self, args, nargs, kw);
}

PyObject* dumps_str_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  return invoke_module_function(dumps_str_impl, self, args, nargs, kw);
}

// The cast through a parameterless function pointer type stores a fastcall function in ml_meth.
// The METH_FASTCALL | METH_KEYWORDS flags tell the interpreter its real signature.
#define QUELM_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

PyMethodDef module_methods[] = {
    {"loads", QUELM_FASTCALL(loads_entry), METH_FASTCALL | METH_KEYWORDS,
     "loads(data, /, *, lenient=False)\n--\n\nDeserialize JSON (str, bytes, bytearray or "
     "memoryview) to Python objects.\n\nlenient: also accept what json.loads accepts "
     "(NaN/Infinity, a UTF-8 BOM on bytes, numbers overflowing to inf, lone surrogates, "
     "UTF-16/32 bytes); the result then equals json.loads's."},
    {"dumps", QUELM_FASTCALL(dumps_entry), METH_FASTCALL | METH_KEYWORDS,
     "dumps(obj, /, *, default=None, passthrough=0, non_str_keys=False)\n--\n\nSerialize a "
     "Python object to compact UTF-8 JSON bytes. Also serializes datetime/date/time, "
     "uuid.UUID, dataclasses and Enum members.\n\ndefault: called with each object that "
     "cannot be serialized; its return value is serialized instead.\npassthrough: "
     "quelm.PASSTHROUGH_* flags; those types go to default instead.\nnon_str_keys: allow int, "
     "float, bool, None, Enum, datetime/date/time and UUID dict keys (as json.dumps writes them "
     "for int/float/bool/None)."},
    {"dumps_str", QUELM_FASTCALL(dumps_str_entry), METH_FASTCALL | METH_KEYWORDS,
     "dumps_str(obj, /, *, default=None, passthrough=0, non_str_keys=False)\n--\n\nSerialize a "
     "Python object to a compact JSON str (non-ASCII kept as-is).\n\ndefault, passthrough, "
     "non_str_keys: as in dumps."},
    {"dumps_bytes", QUELM_FASTCALL(dumps_entry), METH_FASTCALL | METH_KEYWORDS,
     "dumps_bytes(obj, /, *, default=None, passthrough=0, non_str_keys=False)\n--\n\nAlias of "
     "dumps (returns bytes); kept for compatibility."},
    {nullptr, nullptr, 0, nullptr},
};

// The functions' __module__: the module's name, or its package part before the last dot.
OwnedRef function_module_name(PyObject* module) {
  // The scan for the last dot runs backwards over the UTF-8 name. For example, "pkg.quelm" gives
  // "pkg", and a name with no dot is returned unchanged.
  OwnedRef name(PyModule_GetNameObject(module));
  if (!name) return name;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) return OwnedRef();
  const char* dot = nullptr;
  for (Py_ssize_t i = size; i > 0; --i) {
    if (text[i - 1] == '.') {
      dot = text + i - 1;
      break;
    }
  }
  if (dot == nullptr) return name;
  return OwnedRef(PyUnicode_FromStringAndSize(text, dot - text));
}

// Every kernel's variant, chosen once from the processor's features. A testing aid:
// QUELM_FORCE_ISA=sse, avx2 or avx512 lowers the level (never above what the processor
// offers) so that the test suite can run each level's wiring on one machine; any other value
// is ignored.
void select_kernels() {
  IsaLevel ceiling = IsaLevel::avx512;
  const char* forced = std::getenv("QUELM_FORCE_ISA");
  // An unrecognized name resets the ceiling to avx512, so the variable cannot lower the level by
  // accident. select_isa_level also caps the level at what detect_cpu_features reports.
  if (forced != nullptr && !isa_level_from_name(forced, &ceiling)) ceiling = IsaLevel::avx512;
  select_isa_level(detect_cpu_features(), ceiling);
}

bool populate_module(PyObject* module, PendingError* error) {
  // Steps that never fail the import.
  int_layout_verified = int_layout_probe() ? 1 : 0;
  // A probe that failed through a Python call leaves an exception set. Clearing it here means the
  // failure only disables the direct digit reading and never fails the import.
  if (PyErr_Occurred()) PyErr_Clear();
  select_kernels();
  generic_getattro = PyBaseObject_Type.tp_getattro;

  if (!intern_names()) {
    *error = PendingError::fetch();
    return false;
  }
  OwnedRef module_name = function_module_name(module);
  if (!module_name) {
    *error = PendingError::fetch();
    return false;
  }
  // Each table entry becomes a function bound to this module, with module_name as its __module__,
  // and is added through add_attribute.
  for (PyMethodDef* def = module_methods; def->ml_name != nullptr; ++def) {
    OwnedRef fn(PyCFunction_NewEx(def, module, module_name.get()));
    if (!fn) {
      *error = PendingError::fetch();
      return false;
    }
    if (!add_attribute(module, def->ml_name, fn.get(), error)) return false;
  }
  // A null type means get_encode_error_type has already filled error. The same holds for the
  // decode type below.
  PyObject* encode_type = get_encode_error_type(error);
  if (encode_type == nullptr || !add_exception_type(module, "JSONEncodeError", encode_type, error))
    return false;
  PyObject* decode_type = get_decode_error_type(error);
  if (decode_type == nullptr || !add_exception_type(module, "JSONDecodeError", decode_type, error))
    return false;
  if (!add_int_constant(module, "PASSTHROUGH_DATETIME", PASSTHROUGH_DATETIME, error) ||
      !add_int_constant(module, "PASSTHROUGH_UUID", PASSTHROUGH_UUID, error) ||
      !add_int_constant(module, "PASSTHROUGH_DATACLASS", PASSTHROUGH_DATACLASS, error) ||
      !add_int_constant(module, "PASSTHROUGH_ENUM", PASSTHROUGH_ENUM, error))
    return false;
  if (!add_version(module, error)) return false;
  // A null list here carries the exception from PyList_New or PyUnicode_FromString, which is
  // fetched into error.
  OwnedRef all(build_all_list());
  if (!all) {
    *error = PendingError::fetch();
    return false;
  }
  return add_all_list(module, all.get(), error);
}

int exec_module(PyObject* module) {
  PendingError error;
  // C++ allocation failures thrown anywhere in execution become MemoryError. The early checks set
  // their exception directly and leave error untouched.
  try {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "quelm: module execution needs a module object");
      return -1;
    }
    // The start-up records, type caches and exception types are process-wide and hold the
    // objects of the interpreter that filled them, so only the main interpreter may run the
    // module; refusing before anything is touched keeps the main interpreter's state intact.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
      PyErr_SetString(PyExc_ImportError,
                      "quelm can be imported only in the main interpreter (subinterpreters are "
                      "not supported)");
      return -1;
    }
    if (populate_module(module, &error)) return 0;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
  // This is reached only when populate_module failed. The exception it recorded in error is
  // restored as the import's exception.
  error.restore();
  return -1;
}

// On 3.12 and later, the multiple-interpreters slot lets the import system refuse subinterpreters
// before exec_module runs. On earlier versions, the interpreter check in exec_module does that job
// alone.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    // The caches are process-wide, so one interpreter per process.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

}  // namespace

// m_size is 0, so there is no per-module state. Initialization is multi-phase through
// module_slots, and PyInit_quelm hands this definition to PyModuleDef_Init.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quelm",
    "Python module definition for quelm.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace quelm
