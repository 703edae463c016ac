// Filling TypeCache from sys.modules and classifying types for type_info_cache. Nothing
// here imports a module of its own accord (only the capsule of an already loaded datetime)
// and nothing fails a call: every failed lookup is cleared and leaves its field empty.
#include "ser/native/type_cache.h"

#include <datetime.h>
#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

#include <cstring>

#include "core/owned_ref.h"
#include "core/startup_records.h"

namespace quelm {

TypeCache type_cache;
TypeInfo type_info_cache[16];

// A new reference to module.name when it is a class, else null (errors cleared).
static PyObject* getattr_if_type(PyObject* module, const char* name) {
  PyObject* attr = PyObject_GetAttrString(module, name);
  if (attr == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyType_Check(attr)) {
    Py_DECREF(attr);
    return nullptr;
  }
  return attr;
}

// The modules looked up, by their names interned once (a lookup per refresh would
// otherwise build and hash a new str each time).
enum ModuleName { mod_datetime, mod_zoneinfo, mod_uuid, mod_enum, mod_dataclasses, mod_count };
static const char* const module_names[mod_count] = {"datetime", "zoneinfo", "uuid", "enum",
                                                    "dataclasses"};
static PyObject* module_name_objects[mod_count];

// The module of that name in sys.modules (borrowed), or null (errors cleared).
static PyObject* loaded_module(PyObject* modules, ModuleName which) {
  PyObject*& name = module_name_objects[which];
  if (name == nullptr) {
    name = PyUnicode_InternFromString(module_names[which]);
    if (name == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
  }
  PyObject* m = PyDict_GetItemWithError(modules, name);
  if (m == nullptr && PyErr_Occurred()) PyErr_Clear();
  return m;
}

static void update_complete() {
  TypeCache& c = type_cache;
  c.complete = c.datetime_type != nullptr && c.zoneinfo_checked && c.uuid_type != nullptr &&
               c.enum_meta != nullptr && c.dataclass_field_marker != nullptr;
}

static void take_datetime_types(PyObject* modules) {
  TypeCache& c = type_cache;
  if (c.datetime_type != nullptr || loaded_module(modules, mod_datetime) == nullptr) return;
  if (c.datetime_capi == nullptr) {
    void* capi = PyCapsule_Import("datetime.datetime_CAPI", 1);
    if (capi != nullptr) {
      void* expected = nullptr;
      __atomic_compare_exchange_n(&c.datetime_capi, &expected, capi, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE);
    }
  }
  if (c.datetime_capi == nullptr) {
    PyErr_Clear();
    return;
  }
  auto* api = static_cast<PyDateTime_CAPI*>(c.datetime_capi);
  c.date_type = api->DateType;
  c.time_type = api->TimeType;
  c.timezone_type = Py_TYPE(api->TimeZone_UTC);
  c.timedelta_type = api->DeltaType;
  c.datetime_type = api->DateTimeType;
}

static void take_zoneinfo(PyObject* modules) {
  TypeCache& c = type_cache;
  if (c.zoneinfo_checked) return;
  PyObject* module = loaded_module(modules, mod_zoneinfo);
  if (module == nullptr) return;
  c.zoneinfo_checked = 1;
  OwnedRef zone(getattr_if_type(module, "ZoneInfo"));
  if (!zone || Py_TYPE(zone.get()) != &PyType_Type) return;
  OwnedRef method(PyObject_GetAttr(zone.get(), interned_names.utcoffset));
  if (!method) {
    PyErr_Clear();
    return;
  }
  if (Py_TYPE(method.get()) != &PyMethodDescr_Type ||
      reinterpret_cast<PyTypeObject*>(zone.get())->tp_getattro != generic_getattro)
    return;
  c.zoneinfo_type = zone.release();
  c.zoneinfo_utcoffset = method.release();
}

static void take_uuid(PyObject* modules) {
  TypeCache& c = type_cache;
  if (c.uuid_type != nullptr) return;
  PyObject* module = loaded_module(modules, mod_uuid);
  if (module == nullptr) return;
  PyObject* uuid = getattr_if_type(module, "UUID");
  if (uuid == nullptr) return;
  uint8_t fast = 0;
  PyMemberDef* member = nullptr;
  if (Py_TYPE(uuid) == &PyType_Type) {
    OwnedRef descr(PyObject_GetAttr(uuid, interned_names.int_attr));
    if (!descr) {
      PyErr_Clear();
    } else if (Py_TYPE(descr.get()) == &PyMemberDescr_Type &&
               reinterpret_cast<PyTypeObject*>(uuid)->tp_getattro == generic_getattro) {
      fast = 1;
      PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(descr.get())->d_member;
      // The member definition lives as long as the class, which the cache keeps alive.
      if (def != nullptr && def->name != nullptr && std::strcmp(def->name, "int") == 0)
        member = def;
    }
  }
  c.uuid_type = uuid;
  c.uuid_fast = fast;
  c.uuid_int_member = member;
}

void refresh_type_cache(Refresh when) {
  PyObject* modules = PyImport_GetModuleDict();
  if (modules == nullptr) return;
  int64_t n = PyDict_GET_SIZE(modules);
  if (when == Refresh::when_modules_changed && n == type_cache.modules_len) return;
  type_cache.modules_len = n;
  TypeCache& c = type_cache;
  take_datetime_types(modules);
  take_zoneinfo(modules);
  take_uuid(modules);
  if (c.enum_meta == nullptr) {
    if (PyObject* module = loaded_module(modules, mod_enum))
      c.enum_meta = getattr_if_type(module, "EnumMeta");
  }
  if (c.dataclass_field_marker == nullptr) {
    if (PyObject* module = loaded_module(modules, mod_dataclasses)) {
      c.dataclass_field_marker = PyObject_GetAttrString(module, "_FIELD");
      if (c.dataclass_field_marker == nullptr) PyErr_Clear();
    }
  }
  update_complete();
}

bool force_refresh_type_cache() {
  PyTypeObject* datetime_before = type_cache.datetime_type;
  PyObject* uuid_before = type_cache.uuid_type;
  PyObject* enum_before = type_cache.enum_meta;
  refresh_type_cache(Refresh::forced);
  return type_cache.datetime_type != datetime_before || type_cache.uuid_type != uuid_before ||
         type_cache.enum_meta != enum_before;
}

PyObject* lookup_own_type_dict(PyTypeObject* type, PyObject* name) {
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return nullptr;
  PyObject* dict = type->tp_dict;
  if (dict == nullptr) return nullptr;
  PyObject* found = PyDict_GetItemWithError(dict, name);
  if (found == nullptr) PyErr_Clear();
  return found;
}

uint32_t classify_type(PyTypeObject* type, PlainEnumTest enum_test, uint32_t tag, unsigned slot) {
  uint8_t dataclass_fields = lookup_own_type_dict(type, interned_names.dataclass_fields) != nullptr;
  uint8_t slots = lookup_own_type_dict(type, interned_names.slots) != nullptr;
  uint8_t plain_enum = 0;
  if (enum_test == PlainEnumTest::make && type->tp_getattro == generic_getattro) {
    PyObject* mro = type->tp_mro;
    if (mro != nullptr && PyTuple_Check(mro)) {
      // Hold the order: a dict lookup may run a key's __eq__, which could replace it.
      OwnedRef held = OwnedRef::from_borrowed(mro);
      plain_enum = 1;
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* cls = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(cls)) continue;
        if (lookup_own_type_dict(reinterpret_cast<PyTypeObject*>(cls), interned_names.value) !=
            nullptr) {
          plain_enum = 0;
          break;
        }
      }
    }
  }
  if (tag != 0 && tag == type_version_tag(type)) {
    TypeInfo& e = type_info_cache[slot];
    e.type = type;
    e.version_tag = tag;
    e.has_dataclass_fields = dataclass_fields;
    e.has_slots = slots;
    e.plain_enum = plain_enum;
  }
  return uint32_t(dataclass_fields) | (uint32_t(slots) << 8) | (uint32_t(plain_enum) << 16);
}

}  // namespace quelm
