// The two-pass walk shared by the str-output and the sorted-or-indented drivers: pass 1 in
// fast mode (guarded when a default callable is given), and after NeedsGuardedMode one
// restart in guarded mode with a fresh buffer, sized before pass 1 is dropped.
#pragma once
#include <Python.h>

#include "module/arguments.h"
#include "module/call_wrapper.h"
#include "ser/serializer.h"
#include "ser/value_writer.h"

namespace quelm {

struct WalkMode {
  uint8_t kind;        // output_kind_bytes or output_kind_str
  uint8_t str_output;  // defer non-ASCII strings for the splice
  uint8_t sort_keys;
};

inline void configure_walk(Serializer& ser, const DumpsOptions& options, WalkMode mode,
                           bool guarded) {
  ser.default_callable = options.default_callable;
  ser.passthrough = options.passthrough;
  ser.non_str_keys = options.non_str_keys;
  ser.str_output = mode.str_output;
  ser.sort_keys = mode.sort_keys;
  ser.guarded = guarded ? 1 : 0;
  ser.dict_with_options = (ser.guarded || ser.sort_keys) ? 1 : 0;
}

// The restart, out of line so that the common single pass does not set up a second
// Serializer: sized before pass 1 is dropped, so pass 1's failed size does not count.
template <typename Conclude>
[[gnu::noinline]] BodyOutcome restart_document(Serializer& first, PyObject* obj,
                                               const DumpsOptions& options, WalkMode mode,
                                               Conclude& conclude) {
  Serializer second;
  configure_walk(second, options, mode, true);
  bool ready = init_output(second.output, mode.kind);
  drop_serializer(first);
  if (!ready) return BodyOutcome::fail_fetch();
  return conclude(second, write_value(second, second.output.data, 0, 0, obj));
}

// Writes obj and hands the pass whose outcome stands to conclude(ser, end), where end is
// the position after the value or null after an error kind was recorded.
template <typename Conclude>
[[gnu::always_inline]] inline BodyOutcome walk_document(PyObject* obj,
                                                        const DumpsOptions& options,
                                                        WalkMode mode, Conclude&& conclude) {
  Serializer first;
  configure_walk(first, options, mode, options.default_callable != nullptr);
  if (!init_output(first.output, mode.kind)) return BodyOutcome::fail_fetch();
  uint8_t* end = write_value(first, first.output.data, 0, 0, obj);
  if (end != nullptr || first.error_kind != EncodeErrorKind::NeedsGuardedMode || first.guarded)
    return conclude(first, end);
  return restart_document(first, obj, options, mode, conclude);
}

}  // namespace quelm
