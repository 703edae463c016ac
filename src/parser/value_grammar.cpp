// Arrays, objects, whitespace runs, the depth guard and the no-value path of the grammar; the
// dicts of objects are built by dict_building.inl.
#include "parser/value_grammar.h"

#include <cstddef>

#include "core/known_layouts.h"
#include "core/stack_guard.h"
#include "parser/key_cache.h"
#include "parser/lenient_mode.h"

#if PY_VERSION_HEX >= 0x030D0000
// Still exported, but declared only in the interpreter's internal headers since 3.13 (used
// by dict_building.inl).
extern "C" PyAPI_FUNC(Py_ssize_t) _PyDict_SizeOf(PyDictObject*);
#endif

namespace quelm {

namespace {

inline bool is_ws(uint8_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The n references from `start` to the top move into a new list (no reference count is
// touched); null with "out of memory" recorded, the references left on the stack.
PyObject* build_list(Deserializer& d, size_t start) {
  size_t n = d.values.length - start;
#if !QUELM_KNOWN_LAYOUTS
  PyObject* filled = PyList_New(static_cast<Py_ssize_t>(n));
  if (filled == nullptr) {
    set_out_of_memory_error(d);
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i)
    PyList_SET_ITEM(filled, static_cast<Py_ssize_t>(i), d.values.items[start + i]);
  d.values.length = start;
  return filled;
#else
  // The item array is handed to an empty list: no copy of the references one by one.
  PyObject** items = static_cast<PyObject**>(PyMem_Malloc(n * sizeof(PyObject*)));
  PyObject* list = items ? PyList_New(0) : nullptr;
  if (list == nullptr) {
    PyMem_Free(items);
    set_out_of_memory_error(d);
    return nullptr;
  }
  memcpy(items, d.values.items + start, n * sizeof(PyObject*));
  PyListObject* l = reinterpret_cast<PyListObject*>(list);
  l->ob_item = items;
  Py_SET_SIZE(l, static_cast<Py_ssize_t>(n));
  l->allocated = static_cast<Py_ssize_t>(n);
  d.values.length = start;
  return list;
#endif
}

#include "parser/dict_building.inl"

[[gnu::always_inline]] inline PyObject* new_empty_list(Deserializer& d) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) set_out_of_memory_error(d);
  return list;
}

}  // namespace

uint64_t skip_whitespace(const uint8_t* data, uint64_t len, uint64_t p) {
  while (p + 16 <= len) {
    uint32_t mask = whitespace_mask16(data + p);
    if (mask != 0xFFFF) return p + static_cast<unsigned>(__builtin_ctz(~mask));
    p += 16;
  }
  while (p < len && is_ws(data[p])) ++p;
  return p;
}

bool check_parse_depth(Deserializer& d) {
  if (d.depth > max_read_depth) {
    set_parse_error(d, decode_msg::depth_limit, d.pos);
    return true;
  }
  if (d.depth % stack_check_interval == 0 && stack_nearly_exhausted()) {
    set_parse_error(d, decode_msg::stack_exhausted, d.pos);
    return true;
  }
  return false;
}

PyObject* parse_lenient_literal_or_fail(Deserializer& d) {
  if (d.lenient) {
    PyObject* out = nullptr;
    LenientLiteral r = parse_lenient_literal(d, d.pos, LiteralStart::Plain, &out);
    if (r == LenientLiteral::Matched) return out;
    if (r == LenientLiteral::Failed) return nullptr;
  }
  set_error_at_cursor(d, decode_msg::expected_value);
  return nullptr;
}

PyObject* parse_array(Deserializer& d) {
  if (__builtin_expect(++d.depth > stack_check_start, 0) && check_parse_depth(d)) return nullptr;
  Cursor c{d.data, d.len, d.pos + 1};
  skip_ws(c);
  if (c.data[c.pos] == ']') {
    d.pos = c.pos + 1;
    --d.depth;
    return new_empty_list(d);
  }
  const size_t start = d.values.length;
  // The stack length is kept here as well (nested containers leave it as they found it) and
  // only stored: reloading it for each element chains every push through a store and a load.
  size_t length = start;
  for (;;) {
    PyObject* v = parse_value<ValueSite::ArrayElement>(d, c);
    if (__builtin_expect(v == nullptr, 0)) return nullptr;
    if (__builtin_expect(length < d.values.capacity, 1)) {
      d.values.items[length] = v;
      d.values.length = ++length;
    } else {
      if (__builtin_expect(!push_value(d, v, c.pos), 0)) return nullptr;
      length = d.values.length;
    }
    skip_ws(c);
    uint8_t ch = c.data[c.pos];
    if (ch == ',') {
      ++c.pos;
      skip_ws(c);
      if (__builtin_expect(c.data[c.pos] == ']', 0)) {
        d.pos = c.pos;
        set_trailing_comma_error(d);
        return nullptr;
      }
      continue;
    }
    if (__builtin_expect(ch == ']', 1)) break;
    d.pos = c.pos;
    set_error_at_cursor(d, decode_msg::expected_comma_or_bracket);
    return nullptr;
  }
  d.pos = c.pos + 1;
  --d.depth;
  return build_list(d, start);
}

PyObject* parse_object(Deserializer& d) {
  if (__builtin_expect(++d.depth > stack_check_start, 0) && check_parse_depth(d)) return nullptr;
#if QUELM_DIRECT_DICT_FILL
  if (__builtin_expect(direct_dict_fill_state == 0, 0)) check_direct_dict_fill();
#endif
  Cursor c{d.data, d.len, d.pos + 1};
  skip_ws(c);
  if (c.data[c.pos] == '}') {
    d.pos = c.pos + 1;
    --d.depth;
    PyObject* dict = PyDict_New();
    if (dict == nullptr) {
      PyErr_Clear();
      set_parse_error(d, decode_msg::dict_insert, d.pos);
    }
    return dict;
  }
  PyObject* dict = nullptr;
  uint32_t* guess = nullptr;
  size_t guessed = 0;
  size_t pairs = 0;
  // A failed insertion is reported when the object ends, unless reading fails first.
  bool insert_failed = false;
  for (;;) {
    if (__builtin_expect(c.data[c.pos] != '"', 0)) {
      d.pos = c.pos;
      set_error_at_cursor(d, decode_msg::expected_key);
      goto fail;
    }
    {
      PyObject* key = read_key(d, c);
      if (__builtin_expect(key == nullptr, 0)) goto fail;
      skip_ws(c);
      if (__builtin_expect(c.data[c.pos] != ':', 0)) {
        Py_DECREF(key);
        d.pos = c.pos;
        set_error_at_cursor(d, decode_msg::expected_colon);
        goto fail;
      }
      ++c.pos;
      skip_ws(c);
      PyObject* v = parse_value<ValueSite::ObjectValue>(d, c);
      if (__builtin_expect(v == nullptr, 0)) {
        Py_DECREF(key);
        goto fail;
      }
      if (++pairs == 1) {
        guess = &member_guess_slot(key, d.depth);
        guessed = *guess;
        dict = new_dict_for(guessed);
        if (__builtin_expect(dict == nullptr, 0)) {
          PyErr_Clear();
          insert_failed = true;
        }
      }
      if (__builtin_expect(dict != nullptr, 1) && fill_dict_member(dict, key, v) != 0) {
        PyErr_Clear();
        Py_CLEAR(dict);
        insert_failed = true;
      }
      Py_DECREF(key);
      Py_DECREF(v);
    }
    skip_ws(c);
    {
      uint8_t ch = c.data[c.pos];
      if (ch == ',') {
        ++c.pos;
        skip_ws(c);
        if (__builtin_expect(c.data[c.pos] == '}', 0)) {
          d.pos = c.pos;
          set_trailing_comma_error(d);
          goto fail;
        }
        continue;
      }
      if (__builtin_expect(ch == '}', 1)) break;
      d.pos = c.pos;
      set_error_at_cursor(d, decode_msg::expected_comma_or_brace);
      goto fail;
    }
  }
  d.pos = c.pos + 1;
  --d.depth;
  *guess = static_cast<uint32_t>(pairs < UINT32_MAX ? pairs : UINT32_MAX);
  if (__builtin_expect(!insert_failed, 1)) {
    dict = finish_dict(dict, guessed, pairs);
    if (__builtin_expect(dict != nullptr, 1)) return dict;
    PyErr_Clear();
  }
  set_parse_error(d, decode_msg::dict_insert, d.pos);
  return nullptr;
fail:
  Py_XDECREF(dict);
  return nullptr;
}

}  // namespace quelm
