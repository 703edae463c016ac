// sort_keys for dicts whose keys are all str: the (key, value) pairs are collected, sorted by
// the keys' code points and written once in that order. Dicts with other keys are written in
// their own order and reordered afterwards (ser/kernels/sort_written_members.h).
#pragma once
#include <Python.h>

#include "ser/serializer.h"

namespace quelm {

struct SortedDictOutcome {
  bool not_all_str;  // a key is not a str: nothing written, held or recorded
  uint8_t* cursor;   // otherwise: after the object, or nullptr after recording an error

  static SortedDictOutcome written(uint8_t* cursor) { return {false, cursor}; }
  static SortedDictOutcome error_recorded() { return {false, nullptr}; }
  static SortedDictOutcome keys_not_all_str() { return {true, nullptr}; }
};

SortedDictOutcome write_dict_sorted(Serializer& ser, uint8_t* cursor, PyObject* dict);

// True when a sorts strictly before b by code point (str or str subclass instances).
bool str_key_less(PyObject* a, PyObject* b);

// While the scope lasts (the driver's walk), write_dict_sorted on this thread remembers the
// orders of the dicts it sorts in fast mode and takes them for later dicts of the same key
// objects (at once in the same walk, after a check of the keys in another; at once for the
// same dict, unchanged since). The memory of the orders is the thread's, kept for its next
// walks.
// Inline: a small document's call is short, and the scope is entered on every one.
struct SortShapeCache;

namespace sort_shape_detail {

// What the scope reads and writes of the cache; the slots follow.
struct CacheHead {
  uint64_t walk;      // the current walk's number; slots of other walks are stale
  size_t heap_bytes;  // held by the slots' heap blocks
};

// The cache of the walk under way on this thread (null outside a scope, or when memory was
// short), and the thread's own cache once made (C thread-locals: no initialisation to guard).
extern __thread CacheHead* current __attribute__((tls_model("initial-exec")));
extern __thread CacheHead* owned __attribute__((tls_model("initial-exec")));

// Makes the thread's cache (freed when the thread ends); null when memory is short, and the
// walk then simply sorts every dict.
CacheHead* make_thread_cache();

// Past this many bytes of heap blocks, the outermost walk gives them back at its end.
inline constexpr size_t heap_keep = size_t{64} << 10;
void release_heaps(CacheHead* cache);

}  // namespace sort_shape_detail

class SortShapeScope {
 public:
  SortShapeScope() : previous_(sort_shape_detail::current) {
    sort_shape_detail::CacheHead* cache = sort_shape_detail::owned;
    if (cache == nullptr) [[unlikely]] cache = sort_shape_detail::make_thread_cache();
    // A new walk (also one nested in a guarded walk, which does not consult the slots):
    // every slot recorded before is stale.
    if (cache != nullptr) cache->walk += 1;
    sort_shape_detail::current = cache;
  }
  ~SortShapeScope() {
    sort_shape_detail::CacheHead* cache = sort_shape_detail::current;
    if (cache != nullptr) {
      // Leaving a walk makes its slots stale as well: an enclosing walk checks them afresh.
      cache->walk += 1;
      if (previous_ == nullptr && cache->heap_bytes > sort_shape_detail::heap_keep) [[unlikely]]
        sort_shape_detail::release_heaps(cache);
    }
    sort_shape_detail::current = previous_;
  }
  SortShapeScope(const SortShapeScope&) = delete;
  SortShapeScope& operator=(const SortShapeScope&) = delete;

 private:
  sort_shape_detail::CacheHead* previous_;
};

}  // namespace quelm
