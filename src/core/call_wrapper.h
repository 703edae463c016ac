// Every module function enters through invoke_module_function: the body hands back a
// new reference or a PendingError, and nothing (a C++ exception included) unwinds past here.
#pragma once
#include <Python.h>

#include <stdexcept>

#include "core/pending_error.h"

namespace quelm {

struct BodyOutcome {
  PyObject* result = nullptr;  // new reference on success
  PendingError error;          // set when result is null

  static BodyOutcome ok(PyObject* result) {
    BodyOutcome o;
    o.result = result;
    return o;
  }
  static BodyOutcome fail(PendingError&& e) {
    BodyOutcome o;
    o.error = std::move(e);
    return o;
  }
  // The interpreter's current exception (after a failed C API call).
  static BodyOutcome fail_fetch() { return fail(PendingError::fetch()); }
};

// A consistency check that no input should be able to fail; thrown, caught by the wrapper.
struct InternalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using ModuleBody = BodyOutcome (*)(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                                   PyObject* kwnames);

PyObject* invoke_module_function(ModuleBody body, PyObject* module, PyObject* const* args,
                                 Py_ssize_t nargsf, PyObject* kwnames);

// The exception being handled (inside a catch block) turned into the interpreter's; null.
// The direct one-argument entries (loads_plain, dumps_plain) end their own catch blocks
// with it.
[[gnu::cold]] PyObject* fail_with_current_exception();

}  // namespace quelm
