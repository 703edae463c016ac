// The engines of quelm.dumps / dumps_bytes (shared) and quelm.dumps_str, and the two-pass
// walk: fast mode first (borrowing everything), and when it meets a value whose writing may
// run Python code, one restart of the whole document in guarded mode.
#include "ser/dumps_entry.h"

#include "ser/dumps_options.h"
#include "ser/document_walk.h"
#include "ser/dumps_str_splice.h"
#include "ser/sort_shape_cache.h"
#include "ser/sorted_indented.h"

namespace quelm {

// Compact UTF-8 bytes of obj, as a BodyOutcome or (for the direct call) a DirectOutcome;
// with sort_keys, members sorted by the dict writers (the caller opens the shape scope).
template <typename Outcome>
[[gnu::always_inline]] static inline Outcome serialize_to_bytes(PyObject* obj,
                                                                const DumpsOptions& options) {
  return walk_document(obj, options, output_kind_bytes, [](Serializer& ser, uint8_t* end) {
    return conclude_walk<Outcome>(ser, end, [](Serializer& s) { return finish_output(s.output); });
  });
}

// The guard's refusal before a walk (see stack_guard.h for why every walk asks), out of
// line so that the entries' frames keep no outcome record for it.
[[gnu::cold, gnu::noinline]] static BodyOutcome refuse_exhausted_stack() {
  Serializer unused;
  return BodyOutcome::fail(make_encode_error(unused, EncodeErrorKind::StackExhausted));
}

[[gnu::cold, gnu::noinline]] static PyObject* raise_exhausted_stack() {
  try {
    refuse_exhausted_stack().error.restore();
  } catch (...) {
    fail_with_current_exception();
  }
  return nullptr;
}

// A top-level value whose text is a few bytes: a small exact int, true, false, null, an
// empty exact list or dict.
[[gnu::always_inline]] static inline bool is_tiny_value(PyObject* obj) {
  PyTypeObject* t = Py_TYPE(obj);
  if (t == &PyLong_Type) return is_small_int(obj);
  if (t == &PyList_Type) return Py_SIZE(obj) == 0;
  if (t == &PyDict_Type) return PyDict_GET_SIZE(obj) == 0;
  return t == &PyBool_Type || obj == Py_None;
}

// dumps(obj) of a tiny value while the thread's history asks for the minimum capacity:
// written without a Serializer, with the same object, size and history update as the
// walk's (a 128-byte bytes object whose size field is then set; nothing can need room
// beyond 21 bytes, a depth test or Python code). *result is the bytes, or null with the
// exception set. False with nothing done for any other case.
[[gnu::always_inline]] static inline bool write_tiny_document(PyObject* obj, PyObject** result) {
  if (!is_tiny_value(obj)) return false;
  PyTypeObject* t = Py_TYPE(obj);
  OutputSizeHistory* history = &output_size_history[output_kind_bytes];
  if (history->window_max > output_small_window_max) return false;
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, output_min_capacity);
  *result = bytes;
  if (bytes == nullptr) return true;
  uint8_t* data = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes));
  uint8_t* end;
  if (t == &PyLong_Type) {
    end = write_small_int_digits(data, obj);
  } else if (t == &PyList_Type) {
    end = write_literal(data, "[]\0\0\0\0\0\0", 2);
  } else if (t == &PyDict_Type) {
    end = write_literal(data, "{}\0\0\0\0\0\0", 2);
  } else if (obj == Py_True) {
    end = write_literal(data, "true\0\0\0\0", 4);
  } else if (obj == Py_None) {
    end = write_literal(data, "null\0\0\0\0", 4);
  } else {
    end = write_literal(data, "false\0\0\0", 5);
  }
  const uint64_t len = static_cast<uint64_t>(end - data);
  update_output_history(*history, len);
  Py_SET_SIZE(reinterpret_cast<PyVarObject*>(bytes), static_cast<Py_ssize_t>(len));
  data[len] = 0;
  return true;
}

// The walk of a direct entry, with the exception boundary written out here so that the
// walk is expanded in this one frame (one per entry).
template <typename Walk>
[[gnu::noinline]] static PyObject* direct_walk(const Walk& walk) {
  try {
    return walk();
  } catch (...) {
    return fail_with_current_exception();
  }
}

// The tiny values first, in a small frame (they throw nothing, and no option changes their
// text: see dumps_document); where the entry's stack is checked first, every value takes
// the walk. The guard is asked here, before the walk's frame.
template <typename Walk>
[[gnu::always_inline]] static inline PyObject* direct_dumps(PyObject* obj, const Walk& walk) {
  if constexpr (!stack_check_on_entry) {
    if (PyObject* tiny; write_tiny_document(obj, &tiny)) return tiny;
  }
  if (__builtin_expect(stack_nearly_exhausted(), 0)) return raise_exhausted_stack();
  return direct_walk(walk);
}

PyObject* dumps_plain(PyObject* obj) {
  return direct_dumps(obj, [obj] {
    return serialize_to_bytes<DirectOutcome>(obj, default_dumps_options).result;
  });
}

// dumps(obj, sort_keys=True).
inline constexpr DumpsOptions sorted_dumps_options{.sort_keys = 1};

PyObject* dumps_sorted_plain(PyObject* obj) {
  return direct_dumps(obj, [obj] {
    SortShapeScope shape_scope;
    return serialize_to_bytes<DirectOutcome>(obj, sorted_dumps_options).result;
  });
}

PyObject* dumps_indented_plain(PyObject* obj, uint32_t indent) {
  return direct_dumps(obj, [obj, indent] { return serialize_indented_bytes(obj, indent); });
}

// A tiny value has no keys to sort and nothing to lay out, and no other option reaches it (it
// is written without `default` or a passthrough type): its sorted or indented text is its
// compact text, so it skips the sorted and indented driver.
BodyOutcome dumps_document(PyObject* obj, const DumpsOptions& options) {
  if (__builtin_expect(stack_nearly_exhausted(), 0)) return refuse_exhausted_stack();
  if (sorted_or_indented(options)) {
    if constexpr (!stack_check_on_entry) {
      if (PyObject* tiny; write_tiny_document(obj, &tiny))
        return tiny != nullptr ? BodyOutcome::ok(tiny) : BodyOutcome::fail_fetch();
    }
    if (options.indent < 0) {
      // Sorted compact bytes are the walk's own output: no pass after it, no scratch buffer.
      SortShapeScope shape_scope;
      return serialize_to_bytes<BodyOutcome>(obj, options);
    }
    return serialize_sorted_or_indented(obj, output_kind_bytes, options);
  }
  return serialize_to_bytes<BodyOutcome>(obj, options);
}

BodyOutcome dumps_str_document(PyObject* obj, const DumpsOptions& options) {
  if (__builtin_expect(stack_nearly_exhausted(), 0)) return refuse_exhausted_stack();
  if (sorted_or_indented(options)) {
    if (!is_tiny_value(obj)) {
      // Sorted dicts with non-str keys are reordered by their written text, which a
      // deferred string leaves empty: those documents are written as bytes and decoded.
      if (options.sort_keys != 0 && options.non_str_keys != 0)
        return serialize_sorted_or_indented(obj, output_kind_str, options);
      return serialize_sorted_or_indented_to_str(obj, options);
    }
    DumpsOptions compact = options;
    compact.indent = -1;
    compact.sort_keys = 0;
    return serialize_to_str(obj, compact);
  }
  return serialize_to_str(obj, options);
}

}  // namespace quelm
