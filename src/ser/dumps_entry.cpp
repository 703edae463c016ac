// The engines of quelm.dumps / dumps_bytes (shared) and quelm.dumps_str, and the two-pass
// walk: fast mode first (borrowing everything), and when it meets a value whose writing may
// run Python code, one restart of the whole document in guarded mode.
#include "ser/dumps_entry.h"

#include "ser/dumps_options.h"
#include "ser/dumps_str_splice.h"
#include "ser/encode_error.h"
#include "ser/serializer.h"
#include "ser/sorted_indented.h"
#include "ser/value_writer.h"

namespace quelm {

static void configure(Serializer& ser, const DumpsOptions& options, bool guarded) {
  ser.default_callable = options.default_callable;
  ser.passthrough = options.passthrough;
  ser.non_str_keys = options.non_str_keys;
  ser.guarded = guarded ? 1 : 0;
  ser.dict_with_options = ser.guarded;
}

// A finished result, or the exception of the recorded kind. Releases the Serializer.
static BodyOutcome conclude(Serializer& ser, uint8_t* end) {
  if (end == nullptr) {
    PendingError error = make_encode_error(ser, ser.error_kind);
    drop_serializer(ser);
    return BodyOutcome::fail(std::move(error));
  }
  ser.output.len = static_cast<uint64_t>(end - ser.output.data);
  PyObject* result = finish_output(ser.output);
  if (result == nullptr) {
    PendingError error = PendingError::fetch();
    drop_serializer(ser);
    return BodyOutcome::fail(std::move(error));
  }
  drop_serializer(ser);
  return BodyOutcome::ok(result);
}

// Compact UTF-8 bytes of obj.
static BodyOutcome serialize_to_bytes(PyObject* obj, const DumpsOptions& options) {
  Serializer first;
  configure(first, options, options.default_callable != nullptr);
  if (!init_output(first.output, output_kind_bytes)) return BodyOutcome::fail_fetch();
  uint8_t* end = write_value(first, first.output.data, 0, 0, obj);
  if (end != nullptr || first.error_kind != EncodeErrorKind::NeedsGuardedMode || first.guarded)
    return conclude(first, end);

  // The restart: sized before the first pass is dropped, so its failed size does not count.
  Serializer second;
  configure(second, options, true);
  bool ready = init_output(second.output, output_kind_bytes);
  drop_serializer(first);
  if (!ready) return BodyOutcome::fail_fetch();
  end = write_value(second, second.output.data, 0, 0, obj);
  return conclude(second, end);
}

// The guard's answer before the entry's own frames (asked only where those are large).
static bool stack_exhausted_on_entry(BodyOutcome* out) {
  if constexpr (stack_check_on_entry) {
    if (stack_nearly_exhausted()) {
      Serializer unused;
      *out = BodyOutcome::fail(make_encode_error(unused, EncodeErrorKind::StackExhausted));
      return true;
    }
  }
  (void)out;
  return false;
}

BodyOutcome dumps_document(PyObject* obj, const DumpsOptions& options) {
  if (BodyOutcome refused; stack_exhausted_on_entry(&refused)) return refused;
  if (options.indent >= 0 || options.sort_keys)
    return serialize_sorted_or_indented(obj, false, options);
  return serialize_to_bytes(obj, options);
}

BodyOutcome dumps_str_document(PyObject* obj, const DumpsOptions& options) {
  if (BodyOutcome refused; stack_exhausted_on_entry(&refused)) return refused;
  if (options.indent >= 0 || options.sort_keys)
    return serialize_sorted_or_indented(obj, true, options);
  return serialize_to_str(obj, options);
}

}  // namespace quelm
