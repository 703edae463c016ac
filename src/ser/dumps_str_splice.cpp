// serialize_to_str and the splice. Skeleton bytes are widened to the result kind once, each
// deferred string is copied once in its final kind (strings of the result's kind are copied
// and tested by copy_and_check_units, in one pass when long), and only a string that holds
// units to escape is rewritten unit by unit. Lone surrogates are copied as they are (the
// sorted or indented walk refuses them first).
#include "ser/dumps_str_splice.h"

#include <cstring>
#include <optional>
#include <vector>

#include "ser/document_walk.h"
#include "ser/encode_error.h"
#include "ser/sort_shape_cache.h"
#include "simd/copy_and_check.h"
#include "simd/escape_tables.h"
#include "simd/escape_units.h"
#include "simd/indent_pass.h"
#include "simd/needs_escape.h"
#include "ser/str_access.h"

namespace quelm {
namespace {

template <typename To, typename From>
[[gnu::always_inline]] inline void widen(To* dst, const From* src, uint64_t n) {
  if constexpr (sizeof(To) == sizeof(From)) {
    std::memcpy(dst, src, n * sizeof(To));
  } else {
    for (uint64_t i = 0; i < n; ++i) dst[i] = static_cast<To>(src[i]);
  }
}

template <typename To>
void copy_units(To* dst, uint32_t kind, const void* src, uint64_t n) {
  switch (kind) {
    case PyUnicode_1BYTE_KIND: widen(dst, static_cast<const uint8_t*>(src), n); break;
    case PyUnicode_2BYTE_KIND: widen(dst, static_cast<const uint16_t*>(src), n); break;
    default: widen(dst, static_cast<const uint32_t*>(src), n); break;
  }
}

uint64_t escape_extra_of(uint32_t kind, const void* s, uint64_t n) {
  switch (kind) {
    case PyUnicode_1BYTE_KIND: return escape_units_extra(static_cast<const uint8_t*>(s), n);
    case PyUnicode_2BYTE_KIND: return escape_units_extra(static_cast<const uint16_t*>(s), n);
    default: return escape_units_extra(static_cast<const uint32_t*>(s), n);
  }
}

// The result's kind is the widest of the deferred strings' kinds, so s is never wider.
template <typename To>
void write_escaped_of(To* dst, uint32_t kind, const void* s, uint64_t n) {
  if (kind == PyUnicode_1BYTE_KIND) {
    escape_units_write(dst, static_cast<const uint8_t*>(s), n);
  } else if constexpr (sizeof(To) >= 2) {
    if (kind == PyUnicode_2BYTE_KIND) {
      escape_units_write(dst, static_cast<const uint16_t*>(s), n);
    } else if constexpr (sizeof(To) == 4) {
      escape_units_write(dst, static_cast<const uint32_t*>(s), n);
    }
  }
}

constexpr Py_UCS4 max_char_of_kind(size_t unit) {
  return unit == 1 ? 255 : unit == 2 ? 65535 : 1114111;
}

// The result str of skeleton[0, skeleton_len) with ser's deferred strings at their offsets
// in it, or null with the interpreter's exception set.
template <typename To>
PyObject* splice(const Serializer& ser, const uint8_t* skeleton, uint64_t skeleton_len) {
  uint64_t deferred = ser.deferred_code_points;
  uint64_t total = skeleton_len + deferred;
  uint64_t capacity = total + deferred / 32 + 16;
  if (capacity > static_cast<uint64_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  PyObject* result =
      PyUnicode_New(static_cast<Py_ssize_t>(capacity), max_char_of_kind(sizeof(To)));
  if (result == nullptr) return nullptr;
  To* out = static_cast<To*>(PyUnicode_DATA(result));
  uint64_t w = 0, p = 0, remaining = total;
  for (const DeferredStr& d : ser.deferred_strs) {
    uint64_t o = d.offset;
    uint64_t n = d.code_points;
    PyObject* s = d.str_obj.get();
    uint32_t kind = static_cast<uint32_t>(PyUnicode_KIND(s));
    const void* units = PyUnicode_DATA(s);
    widen(out + w, skeleton + p, o - p);
    w += o - p;
    remaining -= (o - p) + n;
    bool escapes;
    if (kind == sizeof(To)) {
      escapes = copy_and_check_units(sizeof(To), units, out + w, n);
    } else {
      escapes = str_needs_escape(kind, units, n);
      if (!escapes) copy_units(out + w, kind, units, n);
    }
    if (escapes) {
      uint64_t extra = escape_extra_of(kind, units, n);
      uint64_t need = w + n + extra + remaining;
      if (need > capacity) {
        uint64_t grown = need + need / 16;
        if (grown > static_cast<uint64_t>(PY_SSIZE_T_MAX) ||
            PyUnicode_Resize(&result, static_cast<Py_ssize_t>(grown)) != 0) {
          if (!PyErr_Occurred()) PyErr_NoMemory();
          Py_XDECREF(result);
          return nullptr;
        }
        capacity = grown;
        out = static_cast<To*>(PyUnicode_DATA(result));
      }
      write_escaped_of(out + w, kind, units, n);
      w += n + extra;
    } else {
      w += n;
    }
    p = o;
  }
  widen(out + w, skeleton + p, skeleton_len - p);
  w += skeleton_len - p;
  if (w < capacity) {
#if QUELM_KNOWN_LAYOUTS
    set_str_length(result, w);
    out[w] = 0;
#else
    // The str's length field is not known here: the interpreter shrinks it (and ends it).
    if (PyUnicode_Resize(&result, static_cast<Py_ssize_t>(w)) != 0) {
      Py_XDECREF(result);
      return nullptr;
    }
#endif
  }
  return result;
}

PyObject* splice_deferred(const Serializer& ser, const uint8_t* skeleton, uint64_t len) {
  switch (ser.max_deferred_kind) {
    case PyUnicode_1BYTE_KIND: return splice<uint8_t>(ser, skeleton, len);
    case PyUnicode_2BYTE_KIND: return splice<uint16_t>(ser, skeleton, len);
    default: return splice<uint32_t>(ser, skeleton, len);
  }
}

// Moves each deferred offset from the compact skeleton to its laid-out text. The layout
// only adds spaces and line feeds, and only outside strings, each in front of a byte that is
// neither (the compact text has none outside strings); so the texts match greedily: a
// laid-out byte equal to the next compact byte is that byte, any other one was added.
void carry_offsets(std::vector<DeferredStr>& deferred, const uint8_t* compact,
                   const uint8_t* laid, uint64_t laid_len) {
  uint64_t i = 0, j = 0;
  for (DeferredStr& d : deferred) {
    const uint64_t o = d.offset;
    while (i < o) {
      if (laid[j] != compact[i]) {
        ++j;
        continue;
      }
      // A common run, eight bytes at a time while both texts have them.
      while (o - i >= 8 && laid_len - j >= 8) {
        uint64_t a, b;
        std::memcpy(&a, compact + i, 8);
        std::memcpy(&b, laid + j, 8);
        if (a != b) {
          const uint64_t same = static_cast<uint64_t>(__builtin_ctzll(a ^ b)) / 8;
          i += same;
          j += same;
          break;
        }
        i += 8;
        j += 8;
      }
      if (i < o && laid[j] == compact[i]) {
        ++i;
        ++j;
      }
    }
    d.offset = j;
  }
}

// The result of a finished str walk: its skeleton, or the splice into it.
PyObject* str_walk_result(Serializer& s) {
  if (s.deferred_strs.empty()) return finish_output(s.output);
  return splice_deferred(s, s.output.data, s.output.len);
}

// The laid-out skeleton of a str walk, with the deferred strings spliced into it.
PyObject* indented_str_walk_result(Serializer& s, uint32_t indent) {
  const uint8_t* compact = s.output.data;
  const uint64_t n = s.output.len;
  IndentedText laid_out;
  laid_out.grow = grow_with_realloc;
  if (!indent_compact_json(compact, n, indent, &laid_out)) {
    free_indented_text(&laid_out);
    return PyErr_NoMemory();
  }
  PyObject* result;
  if (s.deferred_strs.empty()) {
    result = PyUnicode_New(static_cast<Py_ssize_t>(laid_out.len), 127);
    if (result != nullptr) std::memcpy(PyUnicode_DATA(result), laid_out.data, laid_out.len);
  } else {
    carry_offsets(s.deferred_strs, compact, laid_out.data, laid_out.len);
    result = splice_deferred(s, laid_out.data, laid_out.len);
  }
  free_indented_text(&laid_out);
  return result;
}

}  // namespace

BodyOutcome serialize_to_str(PyObject* obj, const DumpsOptions& options) {
  return walk_document(obj, options, output_kind_str, [](Serializer& ser, uint8_t* end) {
    return conclude_walk(ser, end, str_walk_result);
  });
}

BodyOutcome serialize_sorted_or_indented_to_str(PyObject* obj, const DumpsOptions& options) {
  std::optional<SortShapeScope> shape_scope;
  if (options.sort_keys != 0) shape_scope.emplace();
  return walk_document(obj, options, output_kind_str, [&options](Serializer& ser, uint8_t* end) {
    if (options.indent < 0) return conclude_walk(ser, end, str_walk_result);
    return conclude_walk(ser, end, [&options](Serializer& s) {
      return indented_str_walk_result(s, static_cast<uint32_t>(options.indent));
    });
  });
}

}  // namespace quelm
