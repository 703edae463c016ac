// serialize_to_str and the splice. Skeleton bytes are widened to the result kind once, each
// deferred string is copied once in its final kind (long strings of the result's kind are
// copied and tested in one pass by the AVX2 kernels), and only a string that holds units to
// escape is rewritten unit by unit. Lone surrogates are copied as they are.
#include "ser/dumps_str_splice.h"

#include <cstring>

#include "simd/cpu_features.h"
#include "ser/document_walk.h"
#include "ser/encode_error.h"
#include "simd/copy_and_check_isa.h"
#include "simd/escape_tables.h"
#include "simd/escape_units.h"
#include "simd/needs_escape.h"
#include "ser/sorted_indented.h"
#include "ser/str_access.h"

namespace quelm {
namespace {

// Sets the length of the result str. On 3.10 and 3.11 a 4-byte str from PyUnicode_New shares
// its data as wide-char text where wchar_t is 4 bytes; that length must follow too.
void set_result_length(PyObject* str, uint64_t len) {
  reinterpret_cast<PyASCIIObject*>(str)->length = static_cast<Py_ssize_t>(len);
#if PY_VERSION_HEX < 0x030C0000
  auto* ascii = reinterpret_cast<PyASCIIObject*>(str);
  if (ascii->wstr != nullptr && static_cast<void*>(ascii->wstr) == PyUnicode_DATA(str))
    reinterpret_cast<PyCompactUnicodeObject*>(str)->wstr_length = static_cast<Py_ssize_t>(len);
#endif
}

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

template <typename To>
bool copy_and_check(To* dst, const void* src, uint64_t nbytes) {
  if constexpr (sizeof(To) == 1) return copy_and_check_ucs1_avx2(src, dst, nbytes);
  if constexpr (sizeof(To) == 2) return copy_and_check_ucs2_avx2(src, dst, nbytes);
  return copy_and_check_ucs4_avx2(src, dst, nbytes);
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

// The result str, or null with the interpreter's exception set.
template <typename To>
PyObject* splice(const Serializer& ser) {
  const uint8_t* skeleton = ser.output.data;
  uint64_t skeleton_len = ser.output.len;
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
    if (kind == sizeof(To) && n * kind >= 512 && cpu_features.avx2) {
      escapes = copy_and_check(out + w, units, n * kind);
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
    set_result_length(result, w);
    out[w] = 0;
  }
  return result;
}

}  // namespace

BodyOutcome serialize_to_str(PyObject* obj, const DumpsOptions& options) {
  if (options.indent >= 0 || options.sort_keys)
    return serialize_sorted_or_indented(obj, true, options);
  return walk_document(obj, options, WalkMode{output_kind_str, 1, 0},
                       [](Serializer& ser, uint8_t* end) {
    if (end == nullptr) {
      PendingError error = make_encode_error(ser, ser.error_kind);
      drop_serializer(ser);
      return BodyOutcome::fail(std::move(error));
    }
    ser.output.len = static_cast<uint64_t>(end - ser.output.data);
    PyObject* result;
    if (ser.deferred_strs.empty()) {
      result = finish_output(ser.output);
    } else {
      switch (ser.max_deferred_kind) {
        case PyUnicode_1BYTE_KIND: result = splice<uint8_t>(ser); break;
        case PyUnicode_2BYTE_KIND: result = splice<uint16_t>(ser); break;
        default: result = splice<uint32_t>(ser); break;
      }
    }
    if (result == nullptr) {
      PendingError error = PendingError::fetch();
      drop_serializer(ser);
      return BodyOutcome::fail(std::move(error));
    }
    drop_serializer(ser);
    return BodyOutcome::ok(result);
  });
}

}  // namespace quelm
