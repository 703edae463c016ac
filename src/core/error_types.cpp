// Once-initialised cells for the two exception types.
//
// A waiting thread never holds the interpreter lock, and the initialiser never waits on the
// cell while holding it: the initialiser runs with the lock held (importing json may let
// other threads run, and they then wait here with the lock released).
#include "core/error_types.h"

#include <condition_variable>
#include <mutex>

#include "core/owned_ref.h"

namespace quelm {

namespace {

enum class CellState { Empty, Initialising, Complete };

struct TypeCell {
  std::mutex mutex;
  std::condition_variable changed;
  CellState state = CellState::Empty;  // changed only with the interpreter lock held too
  PyObject* value = nullptr;           // strong, never released once complete
};

using Initialiser = PyObject* (*)(PendingError*);

PyObject* get_from_cell(TypeCell& cell, Initialiser init, PendingError* error) {
  for (;;) {
    if (cell.state == CellState::Complete) return cell.value;
    if (cell.state == CellState::Empty) {
      {
        std::lock_guard<std::mutex> hold(cell.mutex);
        cell.state = CellState::Initialising;
      }
      PyObject* type = init(error);
      {
        std::lock_guard<std::mutex> hold(cell.mutex);
        cell.value = type;
        cell.state = type ? CellState::Complete : CellState::Empty;
      }
      cell.changed.notify_all();
      return type;
    }
    // Another thread is initialising: let it run, and wait without the interpreter lock.
    Py_BEGIN_ALLOW_THREADS
    {
      std::unique_lock<std::mutex> hold(cell.mutex);
      cell.changed.wait(hold, [&] { return cell.state != CellState::Initialising; });
    }
    Py_END_ALLOW_THREADS
  }
}

const char encode_error_doc[] =
    "Raised by dumps/dumps_str/dumps_bytes when an object cannot be serialized: unsupported "
    "type, non-str dict key, NaN/Infinity, or nesting too deep (circular reference). "
    "Subclasses both TypeError and ValueError.";

PyObject* create_encode_error_type(PendingError* error) {
  OwnedRef bases(PyTuple_Pack(2, PyExc_TypeError, PyExc_ValueError));
  if (!bases) {
    *error = PendingError::fetch();
    return nullptr;
  }
  OwnedRef type(PyErr_NewExceptionWithDoc("quelm.JSONEncodeError", encode_error_doc,
                                          bases.get(), nullptr));
  if (!type) {
    *error = PendingError::fetch();
    return nullptr;
  }
  if (!PyType_Check(type.get())) {
    *error = PendingError::type_error("quelm.JSONEncodeError is not a type");
    return nullptr;
  }
  return type.release();
}

PyObject* import_decode_error_type(PendingError* error) {
  OwnedRef json(PyImport_ImportModule("json"));
  if (!json) {
    *error = PendingError::fetch();
    return nullptr;
  }
  OwnedRef type(PyObject_GetAttrString(json.get(), "JSONDecodeError"));
  if (!type) {
    *error = PendingError::fetch();
    return nullptr;
  }
  if (!PyType_Check(type.get())) {
    *error = PendingError::type_error("json.JSONDecodeError is not a type");
    return nullptr;
  }
  return type.release();
}

TypeCell encode_error_type_cell;
TypeCell decode_error_type_cell;

}  // namespace

PyObject* get_encode_error_type(PendingError* error) {
  return get_from_cell(encode_error_type_cell, create_encode_error_type, error);
}

PyObject* get_decode_error_type(PendingError* error) {
  return get_from_cell(decode_error_type_cell, import_decode_error_type, error);
}

}  // namespace quelm
