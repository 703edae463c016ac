// The validated options of the dumps family, as the argument parser hands them to the writer.
#pragma once
#include <Python.h>

#include <cstdint>

namespace quelm {

enum PassthroughFlags : uint32_t {
  PASSTHROUGH_DATETIME = 1,
  PASSTHROUGH_UUID = 2,
  PASSTHROUGH_DATACLASS = 4,
  PASSTHROUGH_ENUM = 8,
};
inline constexpr uint32_t passthrough_max_value =
    PASSTHROUGH_DATETIME | PASSTHROUGH_UUID | PASSTHROUGH_DATACLASS | PASSTHROUGH_ENUM;

// The widest indent accepted, in spaces per level.
inline constexpr int32_t max_indent = 1024;

struct DumpsOptions {
  PyObject* default_callable = nullptr;  // borrowed from the call's arguments; null = none
  uint32_t passthrough = 0;
  int32_t indent = -1;  // -1 = no indentation, else 0..max_indent spaces per level
  uint8_t non_str_keys = 0;
  uint8_t sort_keys = 0;
};
inline constexpr DumpsOptions default_dumps_options{};

// Whether a call is written by the sorted or indented driver (ser/sorted_indented.h).
[[gnu::always_inline]] inline bool sorted_or_indented(const DumpsOptions& options) {
  return options.indent >= 0 || options.sort_keys != 0;
}

}  // namespace quelm
