// Creating, restoring and dropping PendingError records.
#include "core/pending_error.h"

namespace quelm {

// Shared by fetch, when no exception is set, and by restore, when the error is empty.
static const char no_exception_message[] = "attempted to fetch exception but none was set";

// Built-in kinds carry only a message: the document stays empty, the position 0 and the exception
// type null.
static PendingError make_prepared(PayloadKind kind, std::string message) {
  auto* p = new PreparedPayload{kind, std::move(message), {}, 0, nullptr};
  return PendingError::from_payload(p);
}

PendingError PendingError::from_payload(PreparedPayload* p) { return PendingError(p); }

// PyErr_Fetch takes the exception out of the interpreter, so from here this object owns all three
// references.
PendingError PendingError::fetch() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return system_error(no_exception_message);
  // Normalising turns a raw value into an instance of type, so fetched_value() always sees a real
  // exception object.
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  PendingError e;
  e.type_ = type;
  e.value_ = value;
  e.tb_ = tb;
  return e;
}

PendingError PendingError::type_error(std::string message) {
  return make_prepared(PayloadKind::TypeError, std::move(message));
}
PendingError PendingError::value_error(std::string message) {
  return make_prepared(PayloadKind::ValueError, std::move(message));
}
PendingError PendingError::recursion_error(std::string message) {
  return make_prepared(PayloadKind::RecursionError, std::move(message));
}
PendingError PendingError::system_error(std::string message) {
  return make_prepared(PayloadKind::SystemError, std::move(message));
}

// The payload's destructor drops exc_type, so the reference taken here balances that release.
PendingError PendingError::encode_error(PyObject* exc_type, std::string message) {
  auto* p = new PreparedPayload{PayloadKind::EncodeError, std::move(message), {}, 0, exc_type};
  Py_XINCREF(exc_type);
  return PendingError(p);
}

PendingError PendingError::decode_error(PyObject* exc_type, std::string message,
                                        std::string document, uint64_t position) {
  auto* p = new PreparedPayload{PayloadKind::DecodeError, std::move(message), std::move(document),
                                position, exc_type};
  Py_XINCREF(exc_type);
  return PendingError(p);
}

// The (type, argument) pair a prepared payload stands for; both new references.
static bool payload_type_and_argument(const PreparedPayload& p, PyObject** type, PyObject** arg) {
  PyObject* t = nullptr;
  switch (p.kind) {
    case PayloadKind::EncodeError:
    case PayloadKind::DecodeError: t = p.exc_type; break;
    case PayloadKind::TypeError: t = PyExc_TypeError; break;
    case PayloadKind::ValueError: t = PyExc_ValueError; break;
    case PayloadKind::RecursionError: t = PyExc_RecursionError; break;
    case PayloadKind::SystemError: t = PyExc_SystemError; break;
  }
  // "replace" turns invalid UTF-8 into U+FFFD instead of failing, so a bad message byte never
  // replaces the intended error with a UnicodeDecodeError.
  PyObject* msg = PyUnicode_DecodeUTF8(p.message.data(), static_cast<Py_ssize_t>(p.message.size()),
                                       "replace");
  if (msg == nullptr) return false;
  PyObject* a = msg;
  if (p.kind == PayloadKind::DecodeError) {
    PyObject* doc = PyUnicode_DecodeUTF8(p.document.data(),
                                         static_cast<Py_ssize_t>(p.document.size()), "replace");
    // Each step runs only if the one before succeeded; PyTuple_Pack takes its own references, so
    // all three temporaries are dropped either way.
    PyObject* pos = doc ? PyLong_FromUnsignedLongLong(p.position) : nullptr;
    a = pos ? PyTuple_Pack(3, msg, doc, pos) : nullptr;
    Py_XDECREF(pos);
    Py_XDECREF(doc);
    Py_DECREF(msg);
    if (a == nullptr) return false;
  }
  // t may be null when encode_error or decode_error was given a null type; restore then raises a
  // TypeError.
  Py_XINCREF(t);
  *type = t;
  *arg = a;
  return true;
}

void PendingError::restore() {
  if (type_ != nullptr) {
    // PyErr_Restore steals all three references, so the fields are cleared rather than released.
    PyErr_Restore(type_, value_, tb_);
    type_ = value_ = tb_ = nullptr;
    return;
  }
  if (payload_ == nullptr) {
    PyErr_SetString(PyExc_SystemError, no_exception_message);
    return;
  }
  PreparedPayload* p = payload_;
  // The payload is detached first, so this object is empty whether or not building the exception
  // succeeds.
  payload_ = nullptr;
  PyObject *type = nullptr, *arg = nullptr;
  const bool ok = payload_type_and_argument(*p, &type, &arg);
  delete p;
  if (!ok) return;  // MemoryError (or similar) is already set
  // A missing type or a class that is not an exception gives a TypeError instead of a call that
  // would fail.
  if (type != nullptr && PyExceptionClass_Check(type)) {
    PyErr_SetObject(type, arg);
  } else {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
  }
  Py_XDECREF(type);
  Py_DECREF(arg);
}

// Either form may be set; each release ignores the null fields.
void PendingError::clear() {
  Py_CLEAR(type_);
  Py_CLEAR(value_);
  Py_CLEAR(tb_);
  delete payload_;
  payload_ = nullptr;
}

}  // namespace quelm
