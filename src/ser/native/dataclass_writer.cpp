// The dataclass writer. Always guarded: attribute reads may run Python code, so fast mode
// stops at once and the document is written again. Members keep their order (sort_keys
// does not apply); names starting with '_' are never written.
#include "ser/native/dataclass_writer.h"

#include "core/owned_ref.h"
#include "core/startup_records.h"
#include "ser/native/type_cache.h"
#include "ser/str_access.h"
#include "ser/value_writer.h"

namespace quelm {

namespace {

uint8_t* write_byte(Serializer& ser, uint8_t* cursor, uint8_t b) {
  cursor = ensure_room(ser, cursor, 1);
  if (cursor == nullptr) return nullptr;
  *cursor = b;
  return cursor + 1;
}

bool dict_changed_size(Serializer& ser, PyObject* dict, Py_ssize_t size) {
  if (PyDict_Size(dict) == size) return false;
  PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
  set_encode_error(ser, EncodeErrorKind::ExceptionPending);
  return true;
}

// The members of "__dataclass_fields__" whose marker is dataclasses._FIELD, in order.
uint8_t* write_fields(Serializer& ser, uint8_t* cursor, PyObject* obj, PyTypeObject* type) {
  PyObject* fields_found = lookup_own_type_dict(type, interned_names.dataclass_fields);
  if (fields_found == nullptr || !PyDict_Check(fields_found)) {
    set_encode_error_with_object(ser, EncodeErrorKind::UnsupportedType, obj);
    return nullptr;
  }
  OwnedRef fields = OwnedRef::from_borrowed(fields_found);
  Py_ssize_t size = PyDict_Size(fields.get());
  cursor = write_byte(ser, cursor, '{');
  if (cursor == nullptr) return nullptr;
  Py_ssize_t pos = 0;
  PyObject* name_b;
  PyObject* field_b;
  uint64_t sep_len = 0;
  while (PyDict_Next(fields.get(), &pos, &name_b, &field_b)) {
    if (!PyUnicode_Check(name_b) || is_private_name(name_b)) continue;
    OwnedRef name = OwnedRef::from_borrowed(name_b);
    // Held too: reading its marker may run code that removes it from the fields dict.
    OwnedRef field = OwnedRef::from_borrowed(field_b);
    PyObject* marker = PyObject_GetAttr(field.get(), interned_names.field_type);
    field.reset();
    if (marker == nullptr) {
      set_encode_error(ser, EncodeErrorKind::ExceptionPending);
      return nullptr;
    }
    Py_DECREF(marker);
    // Only the identity is compared; the marker object is kept alive by the type cache.
    if (marker != type_cache.dataclass_field_marker) continue;
    OwnedRef value(PyObject_GetAttr(obj, name.get()));
    if (!value) {
      set_encode_error(ser, EncodeErrorKind::ExceptionPending);
      return nullptr;
    }
    cursor = write_dict_key(ser, cursor, sep_len, name.get());
    if (cursor == nullptr) return nullptr;
    cursor = write_value(ser, cursor, ':', 1, value.get());
    if (cursor == nullptr) return nullptr;
    sep_len = 1;
    value.reset();
    name.reset();
    if (dict_changed_size(ser, fields.get(), size)) return nullptr;
  }
  return write_byte(ser, cursor, '}');
}

}  // namespace

bool is_private_name(PyObject* o) {
  if (!PyUnicode_Check(o)) return false;
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_READY(o)) {
    if (PyUnicode_READY(o) < 0) {
      PyErr_Clear();
      return false;
    }
  }
#endif
  if (PyUnicode_GET_LENGTH(o) == 0) return false;
  return PyUnicode_READ(PyUnicode_KIND(o), PyUnicode_DATA(o), 0) == 0x5F;
}

uint8_t* write_instance_dict(Serializer& ser, uint8_t* cursor, PyObject* dict) {
  Py_ssize_t size = PyDict_Size(dict);
  cursor = write_byte(ser, cursor, '{');
  if (cursor == nullptr) return nullptr;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value_b;
  uint64_t sep_len = 0;
  while (PyDict_Next(dict, &pos, &key, &value_b)) {
    if (is_private_name(key)) continue;
    OwnedRef value = OwnedRef::from_borrowed(value_b);
    cursor = write_dict_key(ser, cursor, sep_len, key);
    if (cursor == nullptr) return nullptr;
    cursor = write_value(ser, cursor, ':', 1, value.get());
    if (cursor == nullptr) return nullptr;
    sep_len = 1;
    value.reset();
    if (dict_changed_size(ser, dict, size)) return nullptr;
  }
  return write_byte(ser, cursor, '}');
}

uint8_t* write_dataclass(Serializer& ser, uint8_t* cursor, PyObject* obj, PyTypeObject* type,
                         uint32_t flags) {
  if (!ser.guarded) {
    set_encode_error(ser, EncodeErrorKind::NeedsGuardedMode);
    return nullptr;
  }
  if (!may_open_level(ser)) return nullptr;
  ser.depth += 1;
  OwnedRef held = OwnedRef::from_borrowed(obj);
  // The type is held too: attribute reads may drop the last other reference to the class
  // while its own dict is being read.
  OwnedRef held_type = OwnedRef::from_borrowed(reinterpret_cast<PyObject*>(type));
  uint8_t* result = nullptr;
  bool done = false;
  // With a field in a slot the instance dict lacks it: the fields are written instead.
  if ((flags & (type_flag_slots | type_flag_slot_fields)) == 0) {
    OwnedRef dict(PyObject_GetAttr(obj, interned_names.dict));
    if (dict) {
      if (PyDict_Check(dict.get())) {
        result = write_instance_dict(ser, cursor, dict.get());
        done = true;
      }
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
    } else {
      set_encode_error(ser, EncodeErrorKind::ExceptionPending);
      done = true;
    }
  }
  if (!done) result = write_fields(ser, cursor, obj, type);
  ser.depth -= 1;
  return result;
}

}  // namespace quelm
