// Errors as they travel inside the module: either an exception Python already raised
// (fetched), or an exception described by its type and arguments and only created when it
// is handed back to the interpreter (prepared). Bodies return one of these; the call
// wrapper restores it once, at the boundary.
#pragma once
#include <Python.h>

#include <cstdint>
#include <string>

namespace quelm {

enum class PayloadKind : uint8_t {
  EncodeError,     // type(message)
  DecodeError,     // type(message, document, position)
  TypeError,
  ValueError,
  RecursionError,
  SystemError,
};

struct PreparedPayload {
  PayloadKind kind;
  std::string message;
  std::string document;       // DecodeError only
  uint64_t position = 0;      // DecodeError only, a character index
  PyObject* exc_type = nullptr;  // strong; EncodeError and DecodeError only
  ~PreparedPayload() { Py_XDECREF(exc_type); }
};

// Move-only; an unconsumed error is dropped (released, nothing raised) when destroyed.
class PendingError {
 public:
  PendingError() = default;
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
  PendingError(PendingError&& o) noexcept { steal(o); }
  PendingError& operator=(PendingError&& o) noexcept {
    if (this != &o) {
      clear();
      steal(o);
    }
    return *this;
  }
  // Most errors are never set: keep the empty case inline.
  ~PendingError() {
    if (!empty()) clear();
  }

  // The interpreter's current exception, taken out (value normalised). With none set:
  // SystemError "attempted to fetch exception but none was set".
  static PendingError fetch();
  static PendingError type_error(std::string message);
  static PendingError value_error(std::string message);
  static PendingError recursion_error(std::string message);
  static PendingError system_error(std::string message);
  // exc_type is borrowed; the payload takes its own strong reference.
  static PendingError encode_error(PyObject* exc_type, std::string message);
  static PendingError decode_error(PyObject* exc_type, std::string message, std::string document,
                                   uint64_t position);

  static PendingError from_payload(PreparedPayload* p);

  bool empty() const { return type_ == nullptr && payload_ == nullptr; }
  // The fetched exception instance (borrowed), or null for a prepared error.
  PyObject* fetched_value() const { return value_; }
  // The prepared payload, or null for a fetched error.
  const PreparedPayload* payload() const { return payload_; }

  // Hands the error to the interpreter as the current exception; leaves this empty.
  void restore();
  // Releases everything without raising; leaves this empty.
  void clear();

 private:
  explicit PendingError(PreparedPayload* p) : payload_(p) {}
  void steal(PendingError& o) {
    type_ = o.type_;
    value_ = o.value_;
    tb_ = o.tb_;
    payload_ = o.payload_;
    o.type_ = o.value_ = o.tb_ = nullptr;
    o.payload_ = nullptr;
  }

  PyObject* type_ = nullptr;   // fetched form
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
  PreparedPayload* payload_ = nullptr;  // prepared form
};

}  // namespace quelm
