// serialize_sorted_or_indented: the compact walk into a bytes object (its length recorded in
// the bytes slot of the size history, also for dumps_str), then the bytes themselves, their
// strict UTF-8 decoding, or the indent pass's output as bytes or str.
#include "ser/sorted_indented.h"

#include "ser/document_walk.h"
#include "ser/encode_error.h"
#include "ser/kernels/indent_pass.h"

namespace quelm {

static PyObject* text_result(const uint8_t* data, size_t n, bool want_str) {
  if (want_str)
    return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(n),
                                "strict");
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                   static_cast<Py_ssize_t>(n));
}

BodyOutcome serialize_sorted_or_indented(PyObject* obj, bool want_str,
                                         const DumpsOptions& options) {
  Serializer first;
  Serializer second;
  WalkResult walk = walk_document(first, second, obj, options,
                                  WalkMode{output_kind_bytes, 0, options.sort_keys});
  if (walk.ser == nullptr) return BodyOutcome::fail_fetch();
  Serializer& ser = *walk.ser;
  if (walk.end == nullptr) {
    PendingError error = make_encode_error(ser, ser.error_kind);
    drop_serializer(ser);
    return BodyOutcome::fail(std::move(error));
  }
  ser.output.len = static_cast<uint64_t>(walk.end - ser.output.data);
  OwnedRef compact(finish_output(ser.output));
  drop_serializer(ser);
  if (!compact) return BodyOutcome::fail_fetch();

  const uint8_t* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(compact.get()));
  size_t n = static_cast<size_t>(PyBytes_GET_SIZE(compact.get()));
  if (options.indent < 0) {
    if (!want_str) return BodyOutcome::ok(compact.release());
    PyObject* text = text_result(data, n, true);
    if (text == nullptr) return BodyOutcome::fail_fetch();
    return BodyOutcome::ok(text);
  }

  IndentedText laid_out;
  bool written = indent_compact_json(data, n, static_cast<uint32_t>(options.indent), &laid_out);
  PyObject* result = nullptr;
  if (written) {
    result = text_result(laid_out.data, laid_out.len, want_str);
  } else {
    PyErr_NoMemory();
  }
  free_indented_text(&laid_out);
  if (result == nullptr) return BodyOutcome::fail_fetch();
  return BodyOutcome::ok(result);
}

}  // namespace quelm
