// The orders that sort_keys found for dicts in fast mode, remembered per thread: the shape
// cache, its slots and their memory, and the scope that lets a walk use it.
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "ser/dict_entries.h"

namespace quelm {

// The orders found for dicts sorted in fast mode, many shapes at once (records of a few
// kinds interleave): each slot holds one dict's key objects in its own order and the
// permutation that sorts them. A dict whose table holds the same key objects in the same
// order, without deleted entries, takes that order without comparing in the walk that
// recorded it (the keys are borrowed, and in fast mode nothing is freed), and after checking
// it in a later walk (other objects may have taken the keys' places). The dict last seen to
// hold them is known by its version tag, which the interpreter draws from one counter for
// every new dict and every change of one: while a dict shows that tag, it is that dict,
// unchanged, its keys those same objects, and its order is taken without reading them.
struct SortShape {
  static constexpr uint32_t inline_keys = 6;  // so that a slot is 128 bytes
  static constexpr uint32_t max_keys = 4096;  // larger dicts are sorted every time
  uint64_t walk;       // the walk that recorded it
  uint32_t count;      // keys recorded (0: none)
  uint32_t pins;       // dicts being written in this order (of any walk): not replaced meanwhile
  uint32_t heap_keys;  // room of the heap block
  bool identity;       // the dict's own order is the sorted one
  PyObject** keys;     // the dict's own order
  uint32_t* order;     // sorted position -> position in the dict's own order
  void* heap;          // keys and order of more than inline_keys, or null
  PyObject* own_keys[inline_keys];
  uint32_t own_order[inline_keys];
  uint64_t version;    // version tag of the last dict seen to hold these keys in this order
};
static_assert(sizeof(SortShape) == 128);

// One per thread, zeroed when made, kept for the thread's later walks.
struct SortShapeCache {
  uint64_t walk;      // the current walk's number; slots of other walks are stale
  size_t heap_bytes;  // held by the slots' heap blocks
  static constexpr size_t slots = 64;
  SortShape shapes[slots];
  // The slot of dicts of n keys whose first key is `first`.
  SortShape& slot_for(PyObject* first, size_t n) {
    uintptr_t a = reinterpret_cast<uintptr_t>(first);
    return shapes[((a >> 4) ^ (a >> 8) ^ n) % slots];
  }
};

namespace sort_shape_detail {

// The cache of the walk under way on this thread (null outside a sorting walk), and the
// thread's own cache once made (C thread-locals: no initialisation to guard).
extern __thread SortShapeCache* current __attribute__((tls_model("initial-exec")));
extern __thread SortShapeCache* owned __attribute__((tls_model("initial-exec")));

// Makes the thread's cache (freed when the thread ends); null when memory is short, and the
// walk then simply sorts every dict.
SortShapeCache* make_thread_cache();

// Past this many bytes of heap blocks, the outermost walk gives them back at its end.
inline constexpr size_t heap_keep = size_t{64} << 10;
void release_heaps(SortShapeCache& cache);

}  // namespace sort_shape_detail

// While the scope lasts (a sorting driver's walk), write_dict_sorted on this thread
// remembers the orders of the dicts it sorts in fast mode and takes them for later dicts of
// the same key objects (at once in the same walk, after a check of the keys in another; at
// once for the same dict, unchanged since). The memory of the orders is the thread's, kept
// for its next walks.
// Inline: a small document's call is short, and the scope is entered on every one.
class SortShapeScope {
 public:
  SortShapeScope() : previous_(sort_shape_detail::current) {
    SortShapeCache* cache = sort_shape_detail::owned;
    if (cache == nullptr) [[unlikely]] cache = sort_shape_detail::make_thread_cache();
    // A new walk (also one nested in a guarded walk, which does not consult the slots):
    // every slot recorded before is stale.
    if (cache != nullptr) cache->walk += 1;
    sort_shape_detail::current = cache;
  }
  ~SortShapeScope() {
    SortShapeCache* cache = sort_shape_detail::current;
    if (cache != nullptr) {
      // Leaving a walk makes its slots stale as well: an enclosing walk checks them afresh.
      cache->walk += 1;
      if (previous_ == nullptr && cache->heap_bytes > sort_shape_detail::heap_keep) [[unlikely]]
        sort_shape_detail::release_heaps(*cache);
    }
    sort_shape_detail::current = previous_;
  }
  SortShapeScope(const SortShapeScope&) = delete;
  SortShapeScope& operator=(const SortShapeScope&) = delete;

 private:
  SortShapeCache* previous_;
};

// The walk's cache, as the scope set it; null outside a sorting walk or when memory was short.
[[gnu::always_inline]] inline SortShapeCache* walk_cache() { return sort_shape_detail::current; }

// The dict's version tag (see SortShape); read only where its table is read directly.
[[gnu::always_inline]] inline uint64_t dict_version(PyObject* dict) {
#if QUELM_DIRECT_DICT_ENTRIES
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
#else
  (void)dict;
  return 0;
#endif
}

// True when the n entries of a table without deleted entries hold the shape's key objects
// in the shape's order.
[[gnu::always_inline]] inline bool same_keys(const SortShape& shape, const DictEntryTable& table, size_t n) {
  const char* entry = table.entries + table.key_at;
  PyObject* const* keys = shape.keys;
  for (size_t i = 0; i < n; ++i, entry += table.stride) {
    if (*reinterpret_cast<PyObject* const*>(entry) != keys[i]) return false;
  }
  return true;
}

// Claims the slot for the order of a table of n entries without deleted ones (unless a
// dict being written uses the slot, or memory is short: null, nothing recorded), records the
// table's key objects in its own order, the version tag and whether that order is the sorted
// one, and returns the slot's order array, which the caller fills with the n positions in
// sorted order before anything reads the slot.
uint32_t* record_shape(SortShapeCache& cache, SortShape& shape, const DictEntryTable& table,
                       size_t n, bool ascending, uint64_t version);

// Holds a shape's order unchanged while the members written in it are.
struct ShapePin {
  SortShape& shape;
  explicit ShapePin(SortShape& s) : shape(s) { ++shape.pins; }
  ~ShapePin() { --shape.pins; }
  ShapePin(const ShapePin&) = delete;
  ShapePin& operator=(const ShapePin&) = delete;
};

}  // namespace quelm
