// The two-pass walk shared by the str-output and the sorted-or-indented drivers: pass 1 in
// fast mode (guarded when a default callable is given), and after NeedsGuardedMode one
// restart in guarded mode with a fresh buffer, sized before pass 1 is dropped.
#pragma once
#include <Python.h>

#include <optional>

#include "module/arguments.h"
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

struct WalkResult {
  Serializer* ser;  // the pass whose outcome stands; null: no buffer (exception set)
  uint8_t* end;     // after the value, or null after recording an error kind
};

// `first` is a fresh Serializer; `second` is made only for the restart. The one named in
// the result holds the outcome; the other has been dropped (or never made).
inline WalkResult walk_document(Serializer& first, std::optional<Serializer>& second,
                                PyObject* obj, const DumpsOptions& options, WalkMode mode) {
  configure_walk(first, options, mode, options.default_callable != nullptr);
  if (!init_output(first.output, mode.kind)) return {nullptr, nullptr};
  uint8_t* end = write_value(first, first.output.data, 0, 0, obj);
  if (end != nullptr || first.error_kind != EncodeErrorKind::NeedsGuardedMode || first.guarded)
    return {&first, end};
  Serializer& restart = second.emplace();
  configure_walk(restart, options, mode, true);
  bool ready = init_output(restart.output, mode.kind);
  drop_serializer(first);
  if (!ready) return {nullptr, nullptr};
  return {&restart, write_value(restart, restart.output.data, 0, 0, obj)};
}

}  // namespace quelm
