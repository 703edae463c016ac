// Input acquisition for loads.
#include "parser/loads_input.h"

#include <cstring>
#include <string>

#include "core/owned_ref.h"
#include "parser/decode_errors.h"

namespace quelm {

namespace {

// "module.qualname" of the type (no prefix for builtins and __main__), or "unknown".
std::string qualified_type_name(PyObject* obj) {
  // The type is looked up as an object for its __qualname__ and __module__. Each failed lookup is
  // cleared so the TypeError being built is the only pending exception. The fallbacks are
  // "unknown" with no usable qualname and the bare qualname with no usable module. Example: a str
  // subclass MyStr defined in module app gives "app.MyStr", and one defined in __main__ gives
  // "MyStr".
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  OwnedRef qualname(PyObject_GetAttrString(type, "__qualname__"));
  if (!qualname || !PyUnicode_Check(qualname.get())) {
    PyErr_Clear();
    return "unknown";
  }
  const char* q = PyUnicode_AsUTF8(qualname.get());
  if (q == nullptr) {
    PyErr_Clear();
    return "unknown";
  }
  std::string name(q);
  OwnedRef module(PyObject_GetAttrString(type, "__module__"));
  if (!module || !PyUnicode_Check(module.get())) {
    PyErr_Clear();
    return name;
  }
  const char* m = PyUnicode_AsUTF8(module.get());
  if (m == nullptr) {
    PyErr_Clear();
    return name;
  }
  if (strcmp(m, "builtins") == 0 || strcmp(m, "__main__") == 0) return name;
  return std::string(m) + "." + name;
}

// A compact ASCII str is read in its own storage. A non-ASCII str that is short (4095 characters
// or fewer) or already has UTF-8 cached gets the interpreter's UTF-8 form from
// PyUnicode_AsUTF8AndSize, which stores it on the str. A longer one is encoded into a new bytes
// object held in temp_bytes and dropped by release_loads_input_slow.
bool acquire_str_input(PyObject* obj, LoadsInput* in, PendingError* error) {
#if PY_VERSION_HEX < 0x030C0000
  // Before 3.12 a str may not be in canonical form yet; readying it can fail, and that exception
  // becomes the pending error.
  if (PyUnicode_READY(obj) == -1) {
    *error = PendingError::fetch();
    return false;
  }
#endif
  // Set before any branch, since every str's UTF-8 form is valid UTF-8.
  in->valid_utf8 = 1;
  in->is_str = 1;
  if (PyUnicode_IS_COMPACT_ASCII(obj)) {
    in->data = static_cast<const uint8_t*>(PyUnicode_DATA(obj));
    in->len = static_cast<uint64_t>(PyUnicode_GET_LENGTH(obj));
    return true;
  }
#if QUELM_KNOWN_LAYOUTS
  // With known object layouts the cached UTF-8 pointer of a compact str is tested directly;
  // otherwise the cache cannot be seen and only ASCII-ness and length decide.
  bool cached = PyUnicode_IS_COMPACT(obj) &&
                reinterpret_cast<PyCompactUnicodeObject*>(obj)->utf8 != nullptr;
#else
  bool cached = false;
#endif
  // An ASCII str's characters are its UTF-8 form (the interpreter hands out that storage, a
  // str subclass instance's included), so it is read in place whatever its length.
  if (PyUnicode_IS_ASCII(obj) || cached || PyUnicode_GET_LENGTH(obj) <= 4095) {
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
    if (utf8 != nullptr) {
      in->data = reinterpret_cast<const uint8_t*>(utf8);
      in->len = static_cast<uint64_t>(n);
      return true;
    }
  } else {
    // This encoding is not cached on the str, so its memory is freed at release rather than living
    // as long as the str.
    PyObject* bytes = PyUnicode_AsUTF8String(obj);
    if (bytes != nullptr) {
      in->temp_bytes = bytes;
      in->data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes));
      in->len = static_cast<uint64_t>(PyBytes_GET_SIZE(bytes));
      return true;
    }
  }
  // Only lone surrogates make the text unencodable; anything else (MemoryError) propagates.
  if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
    PyErr_Clear();
    *error = make_decode_error(decode_msg::str_surrogates, nullptr, 0, 0);
  } else {
    *error = PendingError::fetch();
  }
  return false;
}

}  // namespace

PendingError make_input_type_error(PyObject* obj) {
  return PendingError::type_error(
      "loads() argument must be str, bytes, bytearray or memoryview, not " +
      qualified_type_name(obj));
}

// True only when the exporter is a bytes or bytearray and the viewed range ends exactly where that
// object's storage ends, so the byte after the range is the object's trailing NUL. Example: a view
// of b[10:] over a 5000-byte bytes passes, while b[:100] fails and is copied.
bool probe_view_exporter(PyObject* memoryview, const void* buf, Py_ssize_t len) {
  OwnedRef exporter(PyObject_GetAttrString(memoryview, "obj"));
  if (!exporter) {
    PyErr_Clear();
    return false;
  }
  PyObject* o = exporter.get();
  const char* base;
  Py_ssize_t size;
  if (PyBytes_Check(o)) {
    base = PyBytes_AS_STRING(o);
    size = PyBytes_GET_SIZE(o);
  } else if (PyByteArray_Check(o)) {
    base = PyByteArray_AS_STRING(o);
    size = PyByteArray_GET_SIZE(o);
  } else {
    return false;
  }
  if (base == nullptr || size < 0) return false;
  const char* start = static_cast<const char*>(buf);
  return start >= base && start + len == base + size;
}

// Any earlier held view is released and freed first. On allocation failure input->view is null and
// the caller still owns `view` and must release it.
void keep_buffer_view(LoadsInput* input, const Py_buffer& view) {
  if (input->view != nullptr) {
    PyBuffer_Release(input->view);
    PyMem_Free(input->view);
  }
  input->view = static_cast<Py_buffer*>(PyMem_Malloc(sizeof(Py_buffer)));
  if (input->view != nullptr) *input->view = view;
}

// A C-contiguous view of 4096 bytes or more that ends at its exporter's end is held and read in
// place. Every other view is copied into a PyMem buffer with one extra NUL byte, owned through
// in->owned, and the view is released before returning. Example: a 100-byte view is copied, and a
// strided view is gathered by PyBuffer_ToContiguous.
bool acquire_buffer_input(PyObject* memoryview, LoadsInput* in, PendingError* error) {
  Py_buffer view;
  if (PyObject_GetBuffer(memoryview, &view, PyBUF_FULL_RO) != 0) {
    *error = PendingError::fetch();
    return false;
  }
  bool contiguous = PyBuffer_IsContiguous(&view, 'C') != 0;
  if (view.len >= 4096 && contiguous && probe_view_exporter(memoryview, view.buf, view.len)) {
    keep_buffer_view(in, view);
    if (in->view == nullptr) {
      PyBuffer_Release(&view);
      PyErr_NoMemory();
      *error = PendingError::fetch();
      return false;
    }
    in->data = static_cast<const uint8_t*>(view.buf);
    in->len = static_cast<uint64_t>(view.len);
    return true;
  }
  // The extra byte holds the NUL that must follow data[len].
  uint8_t* copy = static_cast<uint8_t*>(PyMem_Malloc(static_cast<size_t>(view.len) + 1));
  if (copy == nullptr) {
    PyBuffer_Release(&view);
    PyErr_NoMemory();
    *error = PendingError::fetch();
    return false;
  }
  if (contiguous) {
    memcpy(copy, view.buf, static_cast<size_t>(view.len));
  } else if (PyBuffer_ToContiguous(copy, &view, view.len, 'C') != 0) {
    PyMem_Free(copy);
    PyBuffer_Release(&view);
    *error = PendingError::fetch();
    return false;
  }
  copy[view.len] = 0;
  // A capacity of zero or more marks the buffer as owned, so release frees it.
  in->owned.capacity = view.len + 1;
  in->owned.ptr = copy;
  in->owned.length = static_cast<uint64_t>(view.len);
  in->data = copy;
  in->len = static_cast<uint64_t>(view.len);
  PyBuffer_Release(&view);
  return true;
}

bool acquire_loads_input(PyObject* obj, LoadsInput* in, PendingError* error) {
  // Dispatch is on type flags, so str and bytes subclasses take the same paths as the base types.
  // Memoryview must match exactly, and any other type gets the TypeError. Bytes are read in their
  // own storage, which ends in a NUL.
  unsigned long flags = Py_TYPE(obj)->tp_flags;
  if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) return acquire_str_input(obj, in, error);
  if (flags & Py_TPFLAGS_BYTES_SUBCLASS) {
    in->data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(obj));
    in->len = static_cast<uint64_t>(PyBytes_GET_SIZE(obj));
    return true;
  }
  if (PyByteArray_Check(obj)) {
    // bytearray's own buffer slots, not the type's: a subclass's __buffer__ (3.12+) would run
    // Python code and could hand out other bytes. The export makes every resize fail with
    // BufferError until it is released.
    Py_buffer* view = &in->bytearray_export;
    // On failure the view is zeroed so its obj is null and release does not undo an export that
    // was never made.
    if (PyByteArray_Type.tp_as_buffer->bf_getbuffer(obj, view, PyBUF_SIMPLE) != 0) {
      *view = Py_buffer{};
      *error = PendingError::fetch();
      return false;
    }
    in->data = static_cast<const uint8_t*>(view->buf);
    in->len = static_cast<uint64_t>(view->len);
    return true;
  }
  if (Py_IS_TYPE(obj, &PyMemoryView_Type)) return acquire_buffer_input(obj, in, error);
  *error = make_input_type_error(obj);
  return false;
}

// Each acquisition is undone and its field reset, so a second call does nothing. The bytearray
// export is released through bytearray's own slot, matching how it was taken, and then its
// reference is dropped.
void release_loads_input_slow(LoadsInput* in) {
  if (in->bytearray_export.obj != nullptr) {
    PyObject* owner = in->bytearray_export.obj;
    if (PyByteArray_Type.tp_as_buffer->bf_releasebuffer != nullptr)
      PyByteArray_Type.tp_as_buffer->bf_releasebuffer(owner, &in->bytearray_export);
    in->bytearray_export = Py_buffer{};
    Py_DECREF(owner);
  }
  if (in->view != nullptr) {
    PyBuffer_Release(in->view);
    PyMem_Free(in->view);
    in->view = nullptr;
  }
  Py_CLEAR(in->temp_bytes);
  if (in->owned.capacity >= 0) PyMem_Free(in->owned.ptr);
  in->owned = OwnedBytes{};
}

}  // namespace quelm
