// One positional argument and no keywords (the usual call) skips the parser.
#include "module/function_bodies.h"

#include "module/arguments.h"
#include "parser/loads_entry.h"
#include "ser/dumps_entry.h"

namespace quelm {

// Only the usual call (one positional argument, no keywords) skips parse_loads_args, and then
// lenient stays 0, the strict reader. Any other shape is validated there, which may set lenient or
// record an error that is returned unraised.
BodyOutcome loads_impl(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  uint8_t lenient = 0;
  if (!(nargs == 1 && kwnames == nullptr)) {
    PendingError error;
    if (!parse_loads_args(nargs, args, kwnames, &lenient, &error))
      return BodyOutcome::fail(std::move(error));
  }
  return loads_document(args[0], lenient);
}

// This is shared by dumps and dumps_str. The name is passed to parse_dumps_args for its messages.
// The fast path borrows args[0] and copies default_dumps_options without consulting the parser.
static bool read_dumps_arguments(const char* name, PyObject* const* args, Py_ssize_t nargsf,
                                 PyObject* kwnames, PyObject** obj, DumpsOptions* options,
                                 PendingError* error) {
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (nargs == 1 && kwnames == nullptr) {
    *obj = args[0];
    *options = default_dumps_options;
    return true;
  }
  return parse_dumps_args(name, args, nargs, kwnames, obj, options, error);
}

// obj stays borrowed from args, so it lives for the whole call. A failure in reading the arguments
// returns before either writer is entered.
BodyOutcome dumps_impl(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  PyObject* obj = nullptr;
  DumpsOptions options;
  PendingError error;
  if (!read_dumps_arguments("dumps", args, nargsf, kwnames, &obj, &options, &error))
    return BodyOutcome::fail(std::move(error));
  return dumps_document(obj, options);
}

BodyOutcome dumps_str_impl(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                           PyObject* kwnames) {
  PyObject* obj = nullptr;
  DumpsOptions options;
  PendingError error;
  if (!read_dumps_arguments("dumps_str", args, nargsf, kwnames, &obj, &options, &error))
    return BodyOutcome::fail(std::move(error));
  // This differs from dumps_impl only in the name given to the argument reader and in the writer
  // it enters.
  return dumps_str_document(obj, options);
}

}  // namespace quelm
