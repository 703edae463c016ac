// Argument checking for loads and the dumps family, with the module's exact messages.
#pragma once
#include <Python.h>

#include <cstdint>

#include "module/pending_error.h"

namespace quelm {

enum PassthroughFlags : uint32_t {
  PASSTHROUGH_DATETIME = 1,
  PASSTHROUGH_UUID = 2,
  PASSTHROUGH_DATACLASS = 4,
  PASSTHROUGH_ENUM = 8,
};
inline constexpr uint32_t passthrough_max_value = 15;

struct DumpsOptions {
  PyObject* default_callable = nullptr;  // borrowed from the call's arguments; null = none
  uint32_t passthrough = 0;
  int32_t indent = -1;  // -1 = no indentation, else 0..1024 spaces per level
  uint8_t non_str_keys = 0;
  uint8_t sort_keys = 0;
};
inline constexpr DumpsOptions default_dumps_options{};

// function_name: "dumps" (dumps and dumps_bytes) or "dumps_str". nargs has the vectorcall
// offset flag cleared. On success *obj is args[0] (borrowed).
bool parse_dumps_args(const char* function_name, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** obj, DumpsOptions* options,
                      PendingError* error);

bool parse_loads_args(Py_ssize_t nargs, PyObject* const* args, PyObject* kwnames,
                      uint8_t* lenient, PendingError* error);

// type(value).__name__ as UTF-8, or "" when it cannot be read or is not a str (error cleared).
std::string type_name_of(PyObject* value);

}  // namespace quelm
