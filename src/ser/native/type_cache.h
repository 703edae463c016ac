// The Python types the native writers recognise, found only among modules the program has
// already imported (TypeCache), and a small per-type classification cache (TypeInfo)
// keyed by type address and version tag, so repeated dataclass and Enum types are looked
// at once.
#pragma once
#include <Python.h>

#include <cstdint>

namespace quelm {

struct TypeCache {
  int64_t modules_len = -1;  // size of sys.modules at the last refresh
  void* datetime_capi = nullptr;  // PyDateTime_CAPI*, first capsule obtained
  PyTypeObject* date_type = nullptr;      // borrowed from the C API record
  PyTypeObject* datetime_type = nullptr;  // set last: marks the datetime group loaded
  PyTypeObject* time_type = nullptr;
  PyTypeObject* timedelta_type = nullptr;
  PyTypeObject* timezone_type = nullptr;
  PyObject* zoneinfo_type = nullptr;       // owned
  PyObject* zoneinfo_utcoffset = nullptr;  // owned method descriptor
  PyObject* uuid_type = nullptr;           // owned
  PyMemberDef* uuid_int_member = nullptr;
  PyObject* enum_meta = nullptr;                // owned
  PyObject* dataclass_field_marker = nullptr;   // owned
  uint8_t zoneinfo_checked = 0;
  uint8_t uuid_fast = 0;
  uint8_t complete = 0;
};
extern TypeCache type_cache;

struct TypeInfo {
  PyTypeObject* type;  // not a reference: the entry counts only while the tag matches
  uint32_t version_tag;
  uint8_t has_dataclass_fields;
  uint8_t has_slots;
  uint8_t plain_enum;
  // A public field of the dataclass resolves, along the order, to a slot (member
  // descriptor): an instance dict, if any, lacks it, so the fields must be written.
  uint8_t slot_fields;
};
extern TypeInfo type_info_cache[16];

inline constexpr uint32_t type_flag_dataclass_fields = 1u << 0;
inline constexpr uint32_t type_flag_slots = 1u << 8;
inline constexpr uint32_t type_flag_plain_enum = 1u << 16;
inline constexpr uint32_t type_flag_slot_fields = 1u << 24;
// Fast mode only, never stored: a type dict holds a key whose comparison could run Python
// code, so the type can only be classified by the guarded walk.
inline constexpr uint32_t type_flag_needs_guarded = 1u << 31;

enum class Refresh : uint8_t { when_modules_changed, forced };

// Looks only at modules present in sys.modules, and only at real module objects through
// their own dicts; runs no Python code and never fails (lookup errors are cleared).
// when_modules_changed: only when sys.modules has changed size since the last refresh.
void refresh_type_cache(Refresh when);
// A forced refresh; true when the datetime, UUID or EnumMeta type changed.
bool force_refresh_type_cache();

// After no native writer took a value or key of type t: while the cache is incomplete,
// refreshes (`just_refreshed`: an unforced refresh ran since the last Python code) and forces
// a refresh when it could change a result; when t could belong to a uuid or enum module
// executed afresh, takes the class the module now holds. True when the writers should try
// once more.
bool refresh_after_native_miss(bool just_refreshed, PyTypeObject* t);

// Borrowed value under `name` in a heap type's own dict; null otherwise (errors cleared).
// Compares keys the interpreter's way, so it may run Python code: guarded walk only.
PyObject* lookup_own_type_dict(PyTypeObject* type, PyObject* name);

// Whether classifying a type also settles whether it is a plain Enum class.
enum class PlainEnumTest : uint8_t { skip, make };

// guarded_walk: the caller may run Python code (a key of a type dict that could run some is
// then compared the interpreter's way); in the fast walk such a type gets
// type_flag_needs_guarded.
enum class ClassifyIn : uint8_t { fast_walk, guarded_walk };

uint32_t classify_type(PyTypeObject* type, PlainEnumTest enum_test, uint32_t tag, unsigned slot,
                       ClassifyIn walk);

// The tag only counts while the interpreter vouches for it (3.12 and older flag it;
// 3.13 keeps it 0 while invalid).
[[gnu::always_inline]] inline uint32_t type_version_tag(PyTypeObject* t) {
#if PY_VERSION_HEX < 0x030D0000
  if (!PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
  return t->tp_version_tag;
}

[[gnu::always_inline]] inline uint32_t type_info_flags(PyTypeObject* t, PlainEnumTest enum_test,
                                                       ClassifyIn walk) {
  uint32_t tag = type_version_tag(t);
  unsigned slot = static_cast<unsigned>((reinterpret_cast<uintptr_t>(t) >> 6) & 15);
  const TypeInfo& e = type_info_cache[slot];
  if (tag != 0 && e.type == t && e.version_tag == tag)
    return uint32_t(e.has_dataclass_fields) | (uint32_t(e.has_slots) << 8) |
           (uint32_t(e.plain_enum) << 16) | (uint32_t(e.slot_fields) << 24);
  return classify_type(t, enum_test, tag, slot, walk);
}

// Is `o` an instance of an Enum class (its type's metaclass is EnumMeta or derives from it)?
[[gnu::always_inline]] inline bool is_enum_member_type(PyTypeObject* t) {
  PyTypeObject* meta = Py_TYPE(t);
  PyObject* enum_meta = type_cache.enum_meta;
  if (enum_meta == nullptr) return false;
  return reinterpret_cast<PyObject*>(meta) == enum_meta ||
         PyType_IsSubtype(meta, reinterpret_cast<PyTypeObject*>(enum_meta));
}

}  // namespace quelm
