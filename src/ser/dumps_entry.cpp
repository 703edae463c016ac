// Placeholder bodies of the dumps family until the writer lands: arguments are checked exactly.
#include "ser/dumps_entry.h"

#include "module/arguments.h"

namespace quelm {

static BodyOutcome not_built(const char* name, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!(nargs == 1 && kwnames == nullptr)) {
    PyObject* obj = nullptr;
    DumpsOptions options;
    PendingError error;
    if (!parse_dumps_args(name, args, nargs, kwnames, &obj, &options, &error))
      return BodyOutcome::fail(std::move(error));
  }
  PyErr_Format(PyExc_NotImplementedError, "quelm.%s() is not built yet", name);
  return BodyOutcome::fail_fetch();
}

BodyOutcome dumps_impl(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return not_built("dumps", args, nargsf, kwnames);
}

BodyOutcome dumps_str_impl(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                           PyObject* kwnames) {
  return not_built("dumps_str", args, nargsf, kwnames);
}

}  // namespace quelm
