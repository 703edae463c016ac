// Process-wide records written once by module execution, before any module function can run,
// and only read afterwards.
#pragma once
#include <Python.h>

#include <cstdint>


namespace quelm {

// 1 when ints use 30-bit digits in 4-byte units and the start-up probe decoded as expected:
// the writers may then read a small int's digits directly (see int_layout.h).
extern uint8_t int_layout_verified;


// The attribute getter of `object`: a type using it counts as a plain class.
extern getattrofunc generic_getattro;

// The keyword names of the module functions; the dumps parser compares them in this order.
enum KeywordName : uint8_t {
  kw_default,
  kw_passthrough,
  kw_non_str_keys,
  kw_indent,
  kw_sort_keys,
  kw_lenient,
  keyword_count
};
inline constexpr const char* keyword_texts[keyword_count] = {
    "default", "passthrough", "non_str_keys", "indent", "sort_keys", "lenient"};

struct InternedNames {
  PyObject* dataclass_fields;  // "__dataclass_fields__"
  PyObject* slots;             // "__slots__"
  PyObject* dict;              // "__dict__"
  PyObject* value;             // "_value_"
  PyObject* int_attr;          // "int"
  PyObject* utcoffset;         // "utcoffset"
  PyObject* field_type;        // "_field_type"
  PyObject* int_64;            // the int 64
  PyObject* keywords[keyword_count];  // keyword_texts
};
extern InternedNames interned_names;

}  // namespace quelm
