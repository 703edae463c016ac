// The two-pass walk shared by every driver (bytes, str, sorted or indented): pass 1 in
// fast mode (guarded when a default callable is given), and after NeedsGuardedMode one
// restart in guarded mode with a fresh buffer, sized before pass 1 is released.
#pragma once
#include <Python.h>

#include <type_traits>

#include "ser/dumps_options.h"
#include "core/call_wrapper.h"
#include "ser/encode_error.h"
#include "ser/kernels/output_sizing.h"
#include "ser/serializer.h"
#include "ser/value_writer.h"

namespace quelm {

// A pass writing into an output of `kind` (output_kind_bytes, or output_kind_str for
// dumps_str, whose non-ASCII strings are deferred to the splice).
inline void configure_walk(Serializer& ser, const DumpsOptions& options, uint8_t kind,
                           bool guarded) {
  ser.options = options;
  ser.str_output = kind == output_kind_str ? 1 : 0;
  ser.strict_surrogates = kind == output_kind_str && sorted_or_indented(options) ? 1 : 0;
  ser.mark_deferred = kind == output_kind_str && options.indent >= 0 ? 1 : 0;
  ser.guarded = guarded ? 1 : 0;
  // From the arguments, not the fields just stored: reading them back would wait for the
  // stores.
  ser.dict_route = options.sort_keys != 0 ? DictRoute::sorted
                   : guarded              ? DictRoute::guarded
                                          : DictRoute::fast;
}

// The outcome of a walk handed straight to the interpreter: the result, or null with the
// exception set (the direct one-argument path, without an outcome record to clear).
struct DirectOutcome {
  PyObject* result;
  static DirectOutcome ok(PyObject* r) { return {r}; }
  static DirectOutcome fail(PendingError&& e) {
    e.restore();
    return {nullptr};
  }
  // The interpreter's exception is already set.
  static DirectOutcome fail_fetch() { return {nullptr}; }
};

// The restart, out of line so that the common single pass does not set up a second
// Serializer: sized before pass 1 is released, so pass 1's failed size does not count.
template <typename Conclude,
          typename Outcome = std::invoke_result_t<Conclude&, Serializer&, uint8_t*>>
[[gnu::noinline]] Outcome restart_document(Serializer& first, PyObject* obj,
                                           Conclude& conclude) {
  Serializer second;
  const uint8_t kind = first.output.kind;
  configure_walk(second, first.options, kind, guarded_walk);
  bool ready = init_output(second.output, kind);
  release_serializer(first);
  if (!ready) return Outcome::fail_fetch();
  return conclude(second,
                  write_value(second, second.output.data, no_separator, no_separator_len, obj));
}

// The end of a pass whose outcome stands: the exception of the recorded kind when `end` is
// null, else `finish(ser)` (the result, or null with an exception set) made from the text.
// Releases the Serializer on the failure paths; after a success its destructor does.
template <typename Outcome = BodyOutcome, typename Finish>
[[gnu::always_inline]] inline Outcome conclude_walk(Serializer& ser, uint8_t* end,
                                                    Finish&& finish) {
  if (end == nullptr) {
    PendingError error = make_encode_error(ser, ser.error_kind);
    release_serializer(ser);
    return Outcome::fail(std::move(error));
  }
  ser.output.len = static_cast<uint64_t>(end - ser.output.data);
  PyObject* result = finish(ser);
  if (result == nullptr) {
    PendingError error = PendingError::fetch();
    release_serializer(ser);
    return Outcome::fail(std::move(error));
  }
  // The rest (usually nothing, the buffer having been handed out) is released by the
  // Serializer's destructor when the walk returns, one test instead of two.
  return Outcome::ok(result);
}

// Starts a bytes output in `kept` (owned, its size field its capacity) when it holds at
// least the size the history asks for; otherwise releases it and starts a fresh one.
inline bool init_output_from(OutputBuffer& buffer, PyObject* kept) {
  OutputSizeHistory* history = &output_size_history[output_kind_bytes];
  InitialOutputSize size = initial_output_size(*history);
  uint64_t cap = static_cast<uint64_t>(PyBytes_GET_SIZE(kept));
  if (cap < size.capacity) {
    Py_DECREF(kept);
    return init_output(buffer, output_kind_bytes);
  }
  buffer.history = history;
  buffer.obj = kept;
  buffer.kind = output_kind_bytes;
  buffer.data = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(kept));
  buffer.len = 0;
  buffer.cap = cap;
  buffer.hint = size.hint > cap ? size.hint : 0;
  return true;
}

// Writes obj into an output of `kind` and hands the pass whose outcome stands to
// conclude(ser, end), where end is the position after the value or null after an error
// kind was recorded. A non-null `kept` is a bytes object (owned) to write pass 1 into.
template <typename Conclude,
          typename Outcome = std::invoke_result_t<Conclude&, Serializer&, uint8_t*>>
[[gnu::always_inline]] inline Outcome walk_document(PyObject* obj, const DumpsOptions& options,
                                                    uint8_t kind, Conclude&& conclude,
                                                    PyObject* kept = nullptr) {
  Serializer first;
  configure_walk(first, options, kind, options.default_callable != nullptr);
  bool ready = kept != nullptr ? init_output_from(first.output, kept)
                               : init_output(first.output, kind);
  if (!ready) return Outcome::fail_fetch();
  uint8_t* end = write_value(first, first.output.data, no_separator, no_separator_len, obj);
  if (end != nullptr || first.error_kind != EncodeErrorKind::NeedsGuardedMode || first.guarded)
    return conclude(first, end);
  return restart_document(first, obj, conclude);
}

}  // namespace quelm
