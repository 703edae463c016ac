// serialize_to_str and the splice. Skeleton bytes are widened to the result kind once, each
// deferred string is copied once in its final kind (strings of the result's kind are copied
// and tested by copy_and_check_units, in one pass when long), and only a string that holds
// units to escape is rewritten unit by unit. Lone surrogates are copied as they are (the
// sorted or indented walk refuses them first).
#include "ser/dumps_str_splice.h"

#include <cstdlib>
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
// in it (each in place of its marker byte, when marked), or null with the interpreter's
// exception set.
template <typename To>
PyObject* splice(const Serializer& ser, const uint8_t* skeleton, uint64_t skeleton_len) {
  const uint64_t marker_len = ser.mark_deferred;
  uint64_t deferred = ser.deferred_code_points;
  uint64_t total = skeleton_len - marker_len * ser.deferred_strs.size() + deferred;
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
    p = o + marker_len;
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

// Moves each deferred offset to its marker in the laid-out skeleton: the markers are
// there in writing order, and nowhere else.
void find_markers(std::vector<DeferredStr>& deferred, const uint8_t* laid, uint64_t laid_len) {
  const uint8_t* from = laid;
  const uint8_t* end = laid + laid_len;
  for (DeferredStr& d : deferred) {
    const uint8_t* at = static_cast<const uint8_t*>(
        std::memchr(from, deferred_marker, static_cast<size_t>(end - from)));
    d.offset = static_cast<uint64_t>(at - laid);
    from = at + 1;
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
  // Small skeletons are laid out in the frame; others get the pass's first request.
  uint8_t frame_buffer[2048];
  IndentedText laid_out;
  laid_out.owner = frame_buffer;
  laid_out.grow = grow_off_frame;
  if (n + n / 2 + 64 <= sizeof frame_buffer) {
    laid_out.data = frame_buffer;
    laid_out.cap = sizeof frame_buffer;
  }
  struct Release {
    IndentedText& text;
    ~Release() {
      if (text.data != text.owner) std::free(text.data);
    }
  } release{laid_out};
  if (!indent_compact_json(compact, n, indent, &laid_out)) return PyErr_NoMemory();
  PyObject* result;
  if (s.deferred_strs.empty()) {
    result = PyUnicode_New(static_cast<Py_ssize_t>(laid_out.len), 127);
    if (result != nullptr) std::memcpy(PyUnicode_DATA(result), laid_out.data, laid_out.len);
  } else {
    find_markers(s.deferred_strs, laid_out.data, laid_out.len);
    result = splice_deferred(s, laid_out.data, laid_out.len);
  }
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
