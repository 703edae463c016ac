// The one owned-reference holder. Every owned PyObject* the module keeps beyond a
// single statement lives in one of these, so every path (errors included) releases it.
#pragma once
#include <Python.h>

namespace quelm {

class OwnedRef {
 public:
  OwnedRef() = default;
  // Takes over a new reference (null allowed: an API call that failed).
  explicit OwnedRef(PyObject* owned) : obj_(owned) {}
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  OwnedRef(OwnedRef&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  OwnedRef& operator=(OwnedRef&& other) noexcept {
    if (this != &other) {
      PyObject* old = obj_;
      obj_ = other.obj_;
      other.obj_ = nullptr;
      Py_XDECREF(old);
    }
    return *this;
  }
  ~OwnedRef() { Py_XDECREF(obj_); }

  // A new strong reference to a borrowed object.
  static OwnedRef from_borrowed(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return OwnedRef(borrowed);
  }

  PyObject* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  // Hands the reference to the caller.
  PyObject* release() {
    PyObject* p = obj_;
    obj_ = nullptr;
    return p;
  }
  void reset(PyObject* owned = nullptr) {
    PyObject* old = obj_;
    obj_ = owned;
    Py_XDECREF(old);
  }

 private:
  PyObject* obj_ = nullptr;
};

}  // namespace quelm
