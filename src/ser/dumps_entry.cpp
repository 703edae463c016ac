// The engines of quelm.dumps / dumps_bytes (shared) and quelm.dumps_str, and the two-pass
// walk: fast mode first (borrowing everything), and when it meets a value whose writing may
// run Python code, one restart of the whole document in guarded mode.
#include "ser/dumps_entry.h"

#include "ser/dumps_options.h"
#include "ser/document_walk.h"
#include "ser/dumps_str_splice.h"
#include "ser/sorted_indented.h"

namespace quelm {

// Compact UTF-8 bytes of obj, as a BodyOutcome or (for the direct call) a DirectOutcome.
template <typename Outcome>
static Outcome serialize_to_bytes(PyObject* obj, const DumpsOptions& options) {
  return walk_document(obj, options, WalkMode{output_kind_bytes, 0, 0},
                       [](Serializer& ser, uint8_t* end) {
    return conclude_walk<Outcome>(ser, end, [](Serializer& s) { return finish_output(s.output); });
  });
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

PyObject* dumps_plain(PyObject* obj) {
  if (BodyOutcome refused; stack_exhausted_on_entry(&refused)) {
    refused.error.restore();
    return nullptr;
  }
  return serialize_to_bytes<DirectOutcome>(obj, default_dumps_options).result;
}

BodyOutcome dumps_document(PyObject* obj, const DumpsOptions& options) {
  if (BodyOutcome refused; stack_exhausted_on_entry(&refused)) return refused;
  if (options.indent >= 0 || options.sort_keys)
    return serialize_sorted_or_indented(obj, output_kind_bytes, options);
  return serialize_to_bytes<BodyOutcome>(obj, options);
}

BodyOutcome dumps_str_document(PyObject* obj, const DumpsOptions& options) {
  if (BodyOutcome refused; stack_exhausted_on_entry(&refused)) return refused;
  if (options.indent >= 0 || options.sort_keys)
    return serialize_sorted_or_indented(obj, output_kind_str, options);
  return serialize_to_str(obj, options);
}

}  // namespace quelm
