// Placeholder body of loads until the reader lands: arguments are checked exactly.
#include "parser/loads_entry.h"

#include "module/arguments.h"

namespace quelm {

BodyOutcome loads_impl(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  uint8_t lenient = 0;
  if (!(nargs == 1 && kwnames == nullptr)) {
    PendingError error;
    if (!parse_loads_args(nargs, args, kwnames, &lenient, &error))
      return BodyOutcome::fail(std::move(error));
  }
  PyErr_SetString(PyExc_NotImplementedError, "quelm.loads() is not built yet");
  return BodyOutcome::fail_fetch();
}

}  // namespace quelm
