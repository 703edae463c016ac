// The shape cache's memory: the thread's cache, made on its first sorting walk and freed
// when the thread ends, and the slots' heap blocks for orders of more than a few keys.
#include "ser/sort_shape_cache.h"

#include <cstdlib>

namespace quelm {

namespace sort_shape_detail {

__thread SortShapeCache* current = nullptr;
__thread SortShapeCache* owned = nullptr;

}  // namespace sort_shape_detail

namespace {

// Frees the heap blocks of every slot not in use.
void release_shape_heaps(SortShapeCache& cache) {
  size_t kept = 0;
  for (SortShape& shape : cache.shapes) {
    if (shape.pins != 0) {
      kept += size_t{shape.heap_keys} * (sizeof(PyObject*) + sizeof(uint32_t));
      continue;
    }
    std::free(shape.heap);
    shape.heap = nullptr;
    shape.heap_keys = 0;
    shape.count = 0;
  }
  cache.heap_bytes = kept;
}

// The thread's cache, made on its first sorted walk and freed when the thread ends.
struct ShapeCacheHolder {
  SortShapeCache* cache = nullptr;
  ~ShapeCacheHolder() {
    if (cache == nullptr) return;
    release_shape_heaps(*cache);
    std::free(cache);
    cache = nullptr;
    sort_shape_detail::owned = nullptr;
  }
};
thread_local ShapeCacheHolder shape_cache_holder;


// Makes room in the shape for n keys; false (nothing recorded) when memory is short.
bool shape_room(SortShapeCache& cache, SortShape& shape, uint32_t n) {
  if (n <= SortShape::inline_keys) {
    shape.keys = shape.own_keys;
    shape.order = shape.own_order;
    return true;
  }
  if (n > shape.heap_keys) {
    uint32_t want = n < 32 ? 32 : n;
    size_t bytes = size_t{want} * (sizeof(PyObject*) + sizeof(uint32_t));
    void* block = std::malloc(bytes);
    if (block == nullptr) return false;
    std::free(shape.heap);
    cache.heap_bytes += bytes - size_t{shape.heap_keys} * (sizeof(PyObject*) + sizeof(uint32_t));
    shape.heap = block;
    shape.heap_keys = want;
  }
  shape.keys = static_cast<PyObject**>(shape.heap);
  shape.order = reinterpret_cast<uint32_t*>(shape.keys + shape.heap_keys);
  return true;
}

// Empties the slot for a new order of n keys, unless a dict being written uses it; false
// when it is in use or memory is short.
bool claim_shape(SortShapeCache& cache, SortShape& shape, size_t n) {
  if (shape.pins != 0) return false;
  shape.walk = cache.walk;
  shape.count = 0;
  return shape_room(cache, shape, static_cast<uint32_t>(n));
}

}  // namespace

namespace sort_shape_detail {

SortShapeCache* make_thread_cache() {
  auto* cache = static_cast<SortShapeCache*>(std::calloc(1, sizeof(SortShapeCache)));
  if (cache == nullptr) return nullptr;
  shape_cache_holder.cache = cache;  // registers the release at the thread's end
  owned = cache;
  return cache;
}

void release_heaps(SortShapeCache& cache) { release_shape_heaps(cache); }

}  // namespace sort_shape_detail

uint32_t* record_shape(SortShapeCache& cache, SortShape& shape, const DictEntryTable& table,
                       size_t n, bool ascending, uint64_t version) {
  if (!claim_shape(cache, shape, n)) return nullptr;
  shape.version = version;
  const char* entry = table.entries + table.key_at;
  for (size_t i = 0; i < n; ++i, entry += table.stride)
    shape.keys[i] = *reinterpret_cast<PyObject* const*>(entry);
  shape.identity = ascending;
  shape.count = static_cast<uint32_t>(n);
  return shape.order;
}

}  // namespace quelm
