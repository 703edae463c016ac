// Filling TypeCache from sys.modules and classifying types for type_info_cache. Both run in
// the middle of the fast walk, so neither runs Python code: modules are read through their
// own dicts (the datetime capsule included), and dict lookups never compare a key whose
// comparison could call into Python. Nothing fails a call: a failed lookup leaves its field
// empty.
#include "ser/native/type_cache.h"

#include <datetime.h>
#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

#include <cstring>

#include "core/owned_ref.h"
#include "core/startup_records.h"
#include "ser/dict_entries.h"
#include "ser/native/dataclass_writer.h"

namespace quelm {

TypeCache type_cache;
TypeInfo type_info_cache[16];

// A dict lookup that runs no Python code: a key is compared only when that cannot call into
// Python (an exact str, or a str subclass keeping str's own comparison and hash, compared by
// text; a few built-in types that never equal a str). Any other key of the name's hash (or
// of a hash that only Python code could compute) makes the answer unknown.
enum class Lookup : uint8_t { absent, found, unknown };

static bool compares_as_str(PyObject* key) {
  PyTypeObject* t = Py_TYPE(key);
  return t == &PyUnicode_Type ||
         (PyType_FastSubclass(t, Py_TPFLAGS_UNICODE_SUBCLASS) &&
          t->tp_richcompare == PyUnicode_Type.tp_richcompare &&
          t->tp_hash == PyUnicode_Type.tp_hash);
}

static bool never_equals_str(PyObject* key) {
  PyTypeObject* t = Py_TYPE(key);
  return t == &PyLong_Type || t == &PyFloat_Type || t == &PyBool_Type || key == Py_None ||
         t == &PyTuple_Type || t == &PyBytes_Type;
}

// The key's hash when the C hash of str, object, int, float or bytes computes it (inherited
// unchanged, so no Python code runs), else -1.
static Py_hash_t hash_without_python(PyObject* key) {
  hashfunc h = Py_TYPE(key)->tp_hash;
  if (h == PyUnicode_Type.tp_hash || h == PyBaseObject_Type.tp_hash ||
      h == PyLong_Type.tp_hash || h == PyFloat_Type.tp_hash || h == PyBytes_Type.tp_hash) {
    Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) PyErr_Clear();
    return hash;
  }
  return -1;
}

// `name` is an exact str.
static Lookup lookup_without_python(PyObject* dict, PyObject* name, PyObject** value) {
  if (dict_keys_all_exact_str(dict)) {
    *value = PyDict_GetItemWithError(dict, name);
    if (*value != nullptr) return Lookup::found;
    if (!PyErr_Occurred()) return Lookup::absent;
    PyErr_Clear();
    return Lookup::unknown;
  }
  // A general table: walked in full (type, module and sys.modules dicts are general only
  // when something put an odd key into them). As in the interpreter's lookup, a key is only
  // compared when its hash equals the name's: a key of another hash is passed over.
  const Py_hash_t name_hash = PyObject_Hash(name);  // an exact str: no code, no failure
  bool unsure = false;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* v;
  while (PyDict_Next(dict, &pos, &key, &v)) {
    if (key == name) {
      *value = v;
      return Lookup::found;
    }
    if (compares_as_str(key)) {
      int c = PyUnicode_Compare(key, name);
      if (c == 0) {
        *value = v;
        return Lookup::found;
      }
      if (c == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        unsure = true;
      }
    } else if (!never_equals_str(key)) {
      Py_hash_t hash = hash_without_python(key);
      if (hash == -1 || hash == name_hash) unsure = true;
    }
  }
  return unsure ? Lookup::unknown : Lookup::absent;
}

// A heap type's own dict only; other types have none to look at.
static Lookup lookup_own_type_dict_without_python(PyTypeObject* type, PyObject* name,
                                                  PyObject** value) {
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) || type->tp_dict == nullptr ||
      !PyDict_Check(type->tp_dict))
    return Lookup::absent;
  return lookup_without_python(type->tp_dict, name, value);
}

// Names looked up in sys.modules and in module and class dicts, interned once (a lookup per
// refresh would otherwise build and hash a new str each time).
enum Name {
  name_datetime,
  name_zoneinfo,
  name_uuid,
  name_enum,
  name_dataclasses,
  name_datetime_capi,
  name_zoneinfo_class,
  name_uuid_class,
  name_enum_meta,
  name_field_marker,
  name_count
};
static const char* const name_texts[name_count] = {
    "datetime",      "zoneinfo", "uuid", "enum",     "dataclasses",
    "datetime_CAPI", "ZoneInfo", "UUID", "EnumMeta", "_FIELD"};
static PyObject* name_objects[name_count];

static PyObject* name_object(Name which) {
  PyObject*& name = name_objects[which];
  if (name == nullptr) {
    name = PyUnicode_InternFromString(name_texts[which]);
    if (name == nullptr) PyErr_Clear();
  }
  return name;
}

// The value under `which` in `dict` (borrowed); null when absent or unknown.
static PyObject* entry(PyObject* dict, Name which) {
  PyObject* name = name_object(which);
  PyObject* value = nullptr;
  if (name == nullptr || lookup_without_python(dict, name, &value) != Lookup::found) return nullptr;
  return value;
}

// The own dict of the module of that name in sys.modules (borrowed), or null. Only real
// module objects count, read through their dict: no __getattr__, no lazy loading.
static PyObject* loaded_module_dict(PyObject* modules, Name which) {
  PyObject* m = entry(modules, which);
  if (m == nullptr || !PyModule_Check(m)) return nullptr;
  PyObject* dict = PyModule_GetDict(m);
  return dict != nullptr && PyDict_Check(dict) ? dict : nullptr;
}

// A new reference to the class under `which` in a module's own dict, else null.
static PyObject* getattr_if_type(PyObject* module_dict, Name which) {
  PyObject* value = entry(module_dict, which);
  if (value == nullptr || !PyType_Check(value)) return nullptr;
  return Py_NewRef(value);
}

static void update_complete() {
  TypeCache& c = type_cache;
  c.complete = c.datetime_type != nullptr && c.zoneinfo_checked && c.uuid_type != nullptr &&
               c.enum_meta != nullptr && c.dataclass_field_marker != nullptr;
}

static void take_datetime_types(PyObject* modules) {
  TypeCache& c = type_cache;
  if (c.datetime_type != nullptr) return;
  PyObject* module = loaded_module_dict(modules, name_datetime);
  if (module == nullptr) return;
  if (c.datetime_capi == nullptr) {
    PyObject* capsule = entry(module, name_datetime_capi);
    if (capsule != nullptr && PyCapsule_IsValid(capsule, "datetime.datetime_CAPI")) {
      void* capi = PyCapsule_GetPointer(capsule, "datetime.datetime_CAPI");
      void* expected = nullptr;
      if (capi != nullptr)
        __atomic_compare_exchange_n(&c.datetime_capi, &expected, capi, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
  }
  if (c.datetime_capi == nullptr) return;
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
  PyObject* module = loaded_module_dict(modules, name_zoneinfo);
  if (module == nullptr) return;
  // A module whose dict lacks the class is not loaded yet (a lazy module, or one still
  // running its body): looked at again by a later refresh.
  PyObject* found = entry(module, name_zoneinfo_class);
  if (found == nullptr) return;
  c.zoneinfo_checked = 1;
  if (!PyType_Check(found)) return;
  OwnedRef zone = OwnedRef::from_borrowed(found);
  if (Py_TYPE(zone.get()) != &PyType_Type) return;
  auto* zone_type = reinterpret_cast<PyTypeObject*>(zone.get());
  // The method from the class's own dict (ZoneInfo defines it; a type may have no dict to
  // look at, and then it is not trusted).
  PyObject* method = nullptr;
  if (zone_type->tp_dict == nullptr || !PyDict_Check(zone_type->tp_dict) ||
      lookup_without_python(zone_type->tp_dict, interned_names.utcoffset, &method) !=
          Lookup::found)
    return;
  if (Py_TYPE(method) != &PyMethodDescr_Type || zone_type->tp_getattro != generic_getattro)
    return;
  c.zoneinfo_type = zone.release();
  c.zoneinfo_utcoffset = Py_NewRef(method);
}

// `uuid`: a new reference to the class, which the cache keeps.
static void store_uuid_class(PyObject* uuid) {
  TypeCache& c = type_cache;
  uint8_t fast = 0;
  PyMemberDef* member = nullptr;
  auto* uuid_type = reinterpret_cast<PyTypeObject*>(uuid);
  PyObject* descr = nullptr;
  // The slot from the class's own dict, where UUID's __slots__ put it.
  if (Py_TYPE(uuid) == &PyType_Type &&
      lookup_own_type_dict_without_python(uuid_type, interned_names.int_attr, &descr) ==
          Lookup::found &&
      Py_TYPE(descr) == &PyMemberDescr_Type && uuid_type->tp_getattro == generic_getattro) {
    fast = 1;
    PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(descr)->d_member;
    // The member definition lives as long as the class, which the cache keeps alive.
    if (def != nullptr && def->name != nullptr && std::strcmp(def->name, "int") == 0)
      member = def;
  }
  c.uuid_type = uuid;
  c.uuid_fast = fast;
  c.uuid_int_member = member;
}

static void take_uuid(PyObject* modules) {
  if (type_cache.uuid_type != nullptr) return;
  PyObject* module = loaded_module_dict(modules, name_uuid);
  if (module == nullptr) return;
  if (PyObject* uuid = getattr_if_type(module, name_uuid_class)) store_uuid_class(uuid);
}

void refresh_type_cache(Refresh when) {
  PyObject* modules = PyImport_GetModuleDict();
  if (modules == nullptr || !PyDict_Check(modules)) return;
  int64_t n = PyDict_GET_SIZE(modules);
  if (when == Refresh::when_modules_changed && n == type_cache.modules_len) return;
  type_cache.modules_len = n;
  TypeCache& c = type_cache;
  take_datetime_types(modules);
  take_zoneinfo(modules);
  take_uuid(modules);
  if (c.enum_meta == nullptr) {
    if (PyObject* module = loaded_module_dict(modules, name_enum))
      c.enum_meta = getattr_if_type(module, name_enum_meta);
  }
  if (c.dataclass_field_marker == nullptr) {
    if (PyObject* module = loaded_module_dict(modules, name_dataclasses)) {
      PyObject* marker = entry(module, name_field_marker);
      c.dataclass_field_marker = marker != nullptr ? Py_NewRef(marker) : nullptr;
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

// Whether t's metaclass derives from a class of EnumMeta's name (EnumType since 3.11).
static bool metaclass_named_like_enum_meta(PyTypeObject* t) {
  PyTypeObject* meta = Py_TYPE(t);
  if (meta == &PyType_Type) return false;
  PyObject* mro = meta->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* cls = PyTuple_GET_ITEM(mro, i);
    if (!PyType_Check(cls)) continue;
    const char* name = reinterpret_cast<PyTypeObject*>(cls)->tp_name;
    if (name[0] == 'E' &&
        (std::strcmp(name, "EnumType") == 0 || std::strcmp(name, "EnumMeta") == 0))
      return true;
  }
  return false;
}

// importlib.reload(uuid) or importlib.reload(enum), or a new import after the module's
// sys.modules entry was removed, puts a new class under the name, and values of it never
// match the class taken before: a value that no writer took and whose type could be such a
// value (named UUID; a metaclass deriving from one named like EnumMeta) has the module's
// class looked at again, and a different one is taken. Other values pay a few compares of
// names. The class taken before stays referenced: releasing it here could run finalizers of
// objects in its dict in the middle of the fast walk, and a module is rarely executed afresh.
static bool retake_replaced_classes(PyTypeObject* t) {
  TypeCache& c = type_cache;
  const bool could_be_uuid =
      c.uuid_type != nullptr && t->tp_name[0] == 'U' && std::strcmp(t->tp_name, "UUID") == 0;
  const bool could_be_enum = c.enum_meta != nullptr && metaclass_named_like_enum_meta(t);
  if (!could_be_uuid && !could_be_enum) return false;
  PyObject* modules = PyImport_GetModuleDict();
  if (modules == nullptr || !PyDict_Check(modules)) return false;
  bool changed = false;
  if (could_be_uuid) {
    PyObject* module = loaded_module_dict(modules, name_uuid);
    PyObject* uuid = module != nullptr ? getattr_if_type(module, name_uuid_class) : nullptr;
    if (uuid != nullptr && uuid != c.uuid_type) {
      store_uuid_class(uuid);
      changed = true;
    } else {
      Py_XDECREF(uuid);
    }
  }
  if (could_be_enum) {
    PyObject* module = loaded_module_dict(modules, name_enum);
    PyObject* meta = module != nullptr ? getattr_if_type(module, name_enum_meta) : nullptr;
    if (meta != nullptr && meta != c.enum_meta) {
      c.enum_meta = meta;
      changed = true;
    } else {
      Py_XDECREF(meta);
    }
  }
  return changed;
}

bool refresh_after_native_miss(bool just_refreshed, PyTypeObject* t) {
  const TypeCache& c = type_cache;
  if (c.complete) return retake_replaced_classes(t);
  if (!just_refreshed) refresh_type_cache(Refresh::when_modules_changed);
  // With these four known only ZoneInfo can be missing, which changes no result (a datetime
  // in such a zone is written through its utcoffset method all the same).
  bool force_may_change_result = c.datetime_type == nullptr || c.uuid_type == nullptr ||
                                 c.enum_meta == nullptr || c.dataclass_field_marker == nullptr;
  // The forced refresh runs no Python code, so nothing can change sys.modules after it and
  // the unforced refresh that would follow it finds nothing.
  if (!c.complete && force_may_change_result && force_refresh_type_cache()) return true;
  return retake_replaced_classes(t);
}

PyObject* lookup_own_type_dict(PyTypeObject* type, PyObject* name) {
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return nullptr;
  PyObject* dict = type->tp_dict;
  if (dict == nullptr) return nullptr;
  PyObject* found = PyDict_GetItemWithError(dict, name);
  if (found == nullptr) PyErr_Clear();
  return found;
}

namespace {

// Own-dict lookups for one classification: without Python code, unless the walk is guarded,
// where a key that could run some is compared the interpreter's way.
struct OwnDictReader {
  bool guarded;
  bool unknown = false;

  PyObject* get(PyTypeObject* type, PyObject* name) {
    PyObject* value = nullptr;
    switch (lookup_own_type_dict_without_python(type, name, &value)) {
      case Lookup::found:
        return value;
      case Lookup::absent:
        return nullptr;
      case Lookup::unknown:
        break;
    }
    if (guarded) return lookup_own_type_dict(type, name);
    unknown = true;
    return nullptr;
  }
};

// Does a public field name resolve, first along the order (heap types only), to a slot?
bool has_slot_fields(OwnDictReader& own, PyTypeObject* type, PyObject* fields_found) {
  if (!PyDict_Check(fields_found)) return false;
  PyObject* mro = type->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  // Held: in the guarded walk a lookup may run a key's __eq__, which could replace them.
  OwnedRef held_mro = OwnedRef::from_borrowed(mro);
  OwnedRef fields = OwnedRef::from_borrowed(fields_found);
  Py_ssize_t pos = 0;
  PyObject* name_b;
  PyObject* field;
  while (PyDict_Next(fields.get(), &pos, &name_b, &field)) {
    // Names the fields path writes (it skips private ones, which are never written).
    if (!PyUnicode_CheckExact(name_b) || is_private_name(name_b)) continue;
    OwnedRef name = OwnedRef::from_borrowed(name_b);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
      PyObject* cls = PyTuple_GET_ITEM(mro, i);
      if (!PyType_Check(cls)) continue;
      PyObject* found = own.get(reinterpret_cast<PyTypeObject*>(cls), name.get());
      if (own.unknown) return false;
      if (found == nullptr) continue;
      if (Py_TYPE(found) == &PyMemberDescr_Type) return true;
      break;
    }
  }
  return false;
}

}  // namespace

uint32_t classify_type(PyTypeObject* type, PlainEnumTest enum_test, uint32_t tag, unsigned slot,
                       ClassifyIn walk) {
  OwnDictReader own{walk == ClassifyIn::guarded_walk};
  // Held: in the guarded walk a lookup may run Python code that drops the class.
  OwnedRef held_type = OwnedRef::from_borrowed(reinterpret_cast<PyObject*>(type));
  OwnedRef fields = OwnedRef::from_borrowed(own.get(type, interned_names.dataclass_fields));
  uint8_t dataclass_fields = fields.get() != nullptr;
  uint8_t slots = own.get(type, interned_names.slots) != nullptr;
  uint8_t slot_fields = 0;
  if (dataclass_fields && !slots && !own.unknown)
    slot_fields = has_slot_fields(own, type, fields.get());
  uint8_t plain_enum = 0;
  if (enum_test == PlainEnumTest::make && !own.unknown && type->tp_getattro == generic_getattro) {
    PyObject* mro = type->tp_mro;
    if (mro != nullptr && PyTuple_Check(mro)) {
      OwnedRef held = OwnedRef::from_borrowed(mro);
      plain_enum = 1;
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* cls = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(cls)) continue;
        if (own.get(reinterpret_cast<PyTypeObject*>(cls), interned_names.value) != nullptr ||
            own.unknown) {
          plain_enum = 0;
          break;
        }
      }
    }
  }
  if (own.unknown) return type_flag_needs_guarded;
  if (tag != 0 && tag == type_version_tag(type)) {
    TypeInfo& e = type_info_cache[slot];
    e.type = type;
    e.version_tag = tag;
    e.has_dataclass_fields = dataclass_fields;
    e.has_slots = slots;
    e.plain_enum = plain_enum;
    e.slot_fields = slot_fields;
  }
  return uint32_t(dataclass_fields) | (uint32_t(slots) << 8) | (uint32_t(plain_enum) << 16) |
         (uint32_t(slot_fields) << 24);
}

}  // namespace quelm
