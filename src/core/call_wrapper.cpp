// The call wrapper: runs a body, restores its error, and stops C++ exceptions at the boundary.
#include "core/call_wrapper.h"

#include <exception>

namespace quelm {

// A failed internal check is not an ordinary error a caller should catch with `except
// Exception`, hence a BaseException subclass of its own.
static PyObject* internal_failure_type() {
  static PyObject* type = nullptr;
  if (type == nullptr)
    type = PyErr_NewException("quelm.InternalFailure", PyExc_BaseException, nullptr);
  return type;
}

static void raise_internal_failure(const char* what) {
  PyErr_Clear();
  PyObject* type = internal_failure_type();
  if (type == nullptr) return;  // creating the type failed: its error is set
  PyErr_SetString(type, what);
}

PyObject* fail_with_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_failure(e.what());
  } catch (...) {
    raise_internal_failure("internal failure");
  }
  return nullptr;
}

PyObject* invoke_module_function(ModuleBody body, PyObject* module, PyObject* const* args,
                                 Py_ssize_t nargsf, PyObject* kwnames) {
  try {
    BodyOutcome outcome = body(module, args, nargsf, kwnames);
    if (outcome.result != nullptr) return outcome.result;
    outcome.error.restore();
    return nullptr;
  } catch (...) {
    return fail_with_current_exception();
  }
}

}  // namespace quelm
