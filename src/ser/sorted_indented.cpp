// serialize_sorted_or_indented: the compact walk into a bytes buffer (its length recorded in
// the bytes slot of the size history, also for dumps_str), then the bytes themselves, their
// strict UTF-8 decoding, or the indent pass's output as bytes or str.
#include "ser/sorted_indented.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "ser/document_walk.h"
#include "ser/encode_error.h"
#include "ser/sort_shape_cache.h"
#include "simd/indent_pass.h"

namespace quelm {

static PyObject* decode_utf8(const uint8_t* data, size_t n) {
  return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(n),
                              "strict");
}

// The thread's last ratio of laid-out to compact length, in 1/16 units: the first storage
// is sized from it (at most 8x), so that repeated documents of one shape are laid out
// without growth.
[[gnu::tls_model("initial-exec")]] static thread_local uint32_t last_expansion_16ths = 0;

// Storage of the layout pass: a bytes object grown in place, so that the laid-out text
// needs no copy into its result.
static bool grow_bytes_storage(IndentedText* text, size_t capacity) {
  PyObject* obj = static_cast<PyObject*>(text->owner);
  if (capacity > static_cast<size_t>(PY_SSIZE_T_MAX)) return false;
  if (obj == nullptr) {
    obj = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
    if (obj == nullptr) return false;
  } else if (_PyBytes_Resize(&obj, static_cast<Py_ssize_t>(capacity)) != 0) {
    text->owner = nullptr;  // released by the failed resize
    return false;
  }
  text->owner = obj;
  text->data = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(obj));
  text->cap = capacity;
  return true;
}

static PyObject* text_result(const uint8_t* data, size_t n, bool want_str) {
  if (want_str) return decode_utf8(data, n);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                   static_cast<Py_ssize_t>(n));
}

// The laid-out text of compact[0, n) as bytes or str; null with the exception set.
static PyObject* indented_result(const uint8_t* compact, size_t n, uint32_t indent,
                                 bool want_str) {
  // A scalar or an empty container at the top is laid out as it is.
  if (n <= 2 || (compact[0] != '{' && compact[0] != '['))
    return text_result(compact, n, want_str);
  // Storage: the input times the thread's last ratio (rounded up: about 1/16 of the input
  // to spare), or half again the input while no ratio is known. Not the larger of the two:
  // a result shrunk to its length leaves the allocator a smaller block than the next call
  // asks for, and a request above its mapping threshold is then mapped afresh, with every
  // page faulted in, on every call.
  size_t first = n + n / 2 + 64;
  size_t expected = last_expansion_16ths != 0 ? n / 16 * last_expansion_16ths + 64 : first;
  IndentedText laid_out;
  bool written;
  uint8_t frame_buffer[2048];
  OwnedRef storage;
  if ((expected > first ? expected : first) <= sizeof frame_buffer) {
    // Small texts: laid out in the frame, then copied once into an exact result object.
    laid_out.data = frame_buffer;
    laid_out.cap = sizeof frame_buffer;
    laid_out.owner = frame_buffer;
    laid_out.grow = grow_off_frame;
    written = indent_compact_json(compact, n, indent, &laid_out);
    PyObject* result = written ? text_result(laid_out.data, laid_out.len, want_str) : nullptr;
    if (laid_out.data != frame_buffer) std::free(laid_out.data);
    if (!written) PyErr_NoMemory();
    return result;
  }
  laid_out.grow = grow_bytes_storage;
  if (!grow_bytes_storage(&laid_out, expected)) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    return nullptr;
  }
  written = indent_compact_json(compact, n, indent, &laid_out);
  storage.reset(static_cast<PyObject*>(laid_out.owner));
  if (!written) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    return nullptr;
  }
  if (n >= 256) {
    uint64_t ratio = static_cast<uint64_t>(laid_out.len) * 16 / n + 1;
    last_expansion_16ths = ratio > 128 ? 128 : static_cast<uint32_t>(ratio);
  }
  if (want_str) return decode_utf8(laid_out.data, laid_out.len);
  PyObject* obj = storage.release();
  size_t slack = laid_out.cap - laid_out.len;
  if (slack >= output_shrink_slack && slack > laid_out.len / 8) {
    if (_PyBytes_Resize(&obj, static_cast<Py_ssize_t>(laid_out.len)) != 0) return nullptr;
    return obj;
  }
  // Little slack: only the size is set, as finishing the compact output does; the memory
  // keeps its size, so that the allocator can hand the same block to the next call.
  Py_SET_SIZE(reinterpret_cast<PyVarObject*>(obj), static_cast<Py_ssize_t>(laid_out.len));
  laid_out.data[laid_out.len] = 0;
  return obj;
}

// A compact text that is laid out or decoded is scratch: its bytes object is kept (one for
// the process; every call holds the interpreter lock) for the next such call, which so
// skips its allocation and, for large texts, the page faults of fresh memory. Taken while
// a call uses it, so a nested call from Python code run by the walk starts its own.
static PyObject* kept_compact = nullptr;
constexpr uint64_t kept_compact_max = uint64_t{4} << 20;

// Records the compact length as release_serializer would, and keeps the buffer's object for
// the next call when the slot is free and the object not too large.
[[gnu::always_inline]] static inline void keep_compact_output(Serializer& ser) {
  OutputBuffer& out = ser.output;
  if (out.obj == nullptr) return;
  if (kept_compact != nullptr || out.cap > kept_compact_max) return;  // released as usual
  update_output_history(*out.history, out.len);
  kept_compact = out.obj;
  out.obj = nullptr;
  out.data = nullptr;
}

// The compact text is laid out or decoded straight from the unfinished buffer, which
// is then kept for the next call or released, recording the compact length in the
// history as finishing would; only compact bytes are finished into the result.
BodyOutcome serialize_sorted_or_indented(PyObject* obj, uint8_t result_kind,
                                         const DumpsOptions& options) {
  const bool want_str = result_kind == output_kind_str;
  bool scratch = want_str || options.indent >= 0;
  PyObject* kept = nullptr;
  if (scratch) std::swap(kept, kept_compact);
  // A walk that sorts nothing never reads the remembered orders (nor does the plain walk,
  // which has no scope either), so only sorting walks open one.
  std::optional<SortShapeScope> shape_scope;
  if (options.sort_keys != 0) shape_scope.emplace();
  return walk_document(
      obj, options, output_kind_bytes,
      [&](Serializer& ser, uint8_t* end) {
        return conclude_walk(ser, end, [&](Serializer& s) {
          PyObject* result;
          if (options.indent >= 0) {
            result = indented_result(s.output.data, s.output.len,
                                     static_cast<uint32_t>(options.indent), want_str);
          } else if (want_str) {
            result = decode_utf8(s.output.data, s.output.len);
          } else {
            result = finish_output(s.output);
          }
          if (result != nullptr && scratch) keep_compact_output(s);
          return result;
        });
      },
      kept);
}

// dumps(obj, indent=indent) with the default options otherwise: the driver above with its
// choices made (bytes, no sorting, laid out), handing the result straight to the caller.
PyObject* serialize_indented_bytes(PyObject* obj, uint32_t indent) {
  DumpsOptions options = default_dumps_options;
  options.indent = static_cast<int32_t>(indent);
  PyObject* kept = nullptr;
  std::swap(kept, kept_compact);
  return walk_document(
             obj, options, output_kind_bytes,
             [indent](Serializer& ser, uint8_t* end) {
               return conclude_walk<DirectOutcome>(ser, end, [indent](Serializer& s) {
                 PyObject* result = indented_result(s.output.data, s.output.len, indent, false);
                 if (result != nullptr) keep_compact_output(s);
                 return result;
               });
             },
             kept)
      .result;
}

}  // namespace quelm
