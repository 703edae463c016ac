// The output object: creation sized from the thread's history, growth, finishing and the
// release of everything a Serializer holds. The arithmetic of the sizing rules is in
// ser/kernels/output_sizing.h; this file applies it to bytes and str objects.
#include <cstring>

#include "core/known_layouts.h"
#include "ser/serializer.h"

namespace quelm {

[[gnu::tls_model("initial-exec")]] __thread OutputSizeHistory output_size_history[2];

static constexpr uint64_t max_object_size = static_cast<uint64_t>(PY_SSIZE_T_MAX);

// A size the interpreter cannot represent fails here, before any allocation call.
static bool fail_output_allocation() {
  if (!PyErr_Occurred()) PyErr_NoMemory();
  return false;
}

static uint8_t* object_data(PyObject* obj, uint8_t kind) {
  if (kind == output_kind_bytes) return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(obj));
  return static_cast<uint8_t*>(PyUnicode_DATA(obj));
}

PyObject* new_output_object(uint64_t size, uint8_t kind) {
  if (size > max_object_size) {
    fail_output_allocation();
    return nullptr;
  }
  if (kind == output_kind_bytes)
    return PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  return PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
}

bool init_output_sized(OutputBuffer& buffer, uint8_t kind, OutputSizeHistory* history) {
  buffer.history = history;
  InitialOutputSize size = initial_output_size(*history);
  PyObject* obj = new_output_object(size.capacity, kind);
  if (obj == nullptr) return false;
  buffer.obj = obj;
  buffer.kind = kind;
  buffer.data = object_data(obj, kind);
  buffer.len = 0;
  buffer.cap = size.capacity;
  buffer.hint = size.hint;
  return true;
}

static bool resize_output(OutputBuffer& buffer, uint64_t capacity) {
  if (capacity > max_object_size) return fail_output_allocation();
  if (buffer.kind == output_kind_bytes) {
    // On failure the interpreter has released the object and cleared the pointer.
    if (_PyBytes_Resize(&buffer.obj, static_cast<Py_ssize_t>(capacity)) != 0) {
      buffer.obj = nullptr;
      buffer.data = nullptr;
      buffer.cap = 0;
      return fail_output_allocation();
    }
  } else {
    // On failure the str stays in place (and is released with the Serializer).
    if (PyUnicode_Resize(&buffer.obj, static_cast<Py_ssize_t>(capacity)) != 0)
      return fail_output_allocation();
  }
  buffer.data = object_data(buffer.obj, buffer.kind);
  buffer.cap = capacity;
  return true;
}

bool reserve_output(OutputBuffer& buffer, uint64_t additional) {
  OutputGrowth growth = output_growth(buffer.len, buffer.cap, &buffer.hint, additional);
  if (growth.overflow) return fail_output_allocation();
  if (growth.capacity == 0) return true;
  return resize_output(buffer, growth.capacity);
}

uint8_t* reserve_at_cursor(Serializer& ser, uint8_t* cursor, uint64_t additional) {
  OutputBuffer& out = ser.output;
  out.len = static_cast<uint64_t>(cursor - out.data);
  if (!reserve_output(out, additional)) {
    set_encode_error(ser, EncodeErrorKind::ExceptionPending);
    return nullptr;
  }
  return out.data + out.len;
}

// Sets the length of a str result. On 3.10 and 3.11 a 4-byte str built by PyUnicode_New
// shares its data as wide-char text where wchar_t is 4 bytes; its wide-char length must
// follow, or the wide-char API would report the old length.
#if QUELM_KNOWN_LAYOUTS
void set_str_length(PyObject* obj, uint64_t len) {
  reinterpret_cast<PyASCIIObject*>(obj)->length = static_cast<Py_ssize_t>(len);
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_ASCII(obj)) {
    auto* compact = reinterpret_cast<PyCompactUnicodeObject*>(obj);
    if (reinterpret_cast<PyASCIIObject*>(obj)->wstr != nullptr &&
        static_cast<void*>(reinterpret_cast<PyASCIIObject*>(obj)->wstr) == PyUnicode_DATA(obj))
      compact->wstr_length = static_cast<Py_ssize_t>(len);
  }
#endif
}
#endif

PyObject* finish_output_planned(OutputBuffer& buffer, FinishPlan plan) {
  uint64_t len = buffer.len;
  if (plan.action == FinishAction::CopyOut) {
    PyObject* small = new_output_object(len, buffer.kind);
    if (small == nullptr) return nullptr;  // the big object stays with the buffer
    std::memcpy(object_data(small, buffer.kind), buffer.data, len);
    Py_DECREF(buffer.obj);
    buffer.obj = nullptr;
    buffer.data = nullptr;
    return small;
  }
  if (plan.action == FinishAction::Shrink) {
    // A failed shrink leaves a usable object in place only for str output; a failed bytes
    // resize frees it, so that case fails the call.
    if (!resize_output(buffer, plan.capacity)) {
      if (buffer.obj == nullptr) return nullptr;
      PyErr_Clear();
    }
  }
  if (buffer.cap != len) {
    if (buffer.kind == output_kind_bytes) {
      Py_SET_SIZE(reinterpret_cast<PyVarObject*>(buffer.obj), static_cast<Py_ssize_t>(len));
      buffer.data[len] = 0;
    } else {
#if QUELM_KNOWN_LAYOUTS
      set_str_length(buffer.obj, len);
      buffer.data[len] = 0;
#else
      // The str's length field is not known here: the interpreter shrinks it (and ends it).
      if (PyUnicode_Resize(&buffer.obj, static_cast<Py_ssize_t>(len)) != 0) return nullptr;
#endif
    }
  }
  PyObject* result = buffer.obj;
  buffer.obj = nullptr;
  buffer.data = nullptr;
  return result;
}

void release_serializer_slow(Serializer& ser) {
  ser.deferred_strs.clear();
  ser.error_obj.reset();
  OutputBuffer& out = ser.output;
  if (out.obj != nullptr) {
    update_output_history(*out.history, out.len);
    PyObject* obj = out.obj;
    out.obj = nullptr;
    out.data = nullptr;
    Py_DECREF(obj);
  }
  std::vector<DeferredStr>().swap(ser.deferred_strs);
}

}  // namespace quelm
