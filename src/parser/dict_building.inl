// Building the dicts of loads while their members are read: the guess of a dict's size from
// the last object of the same shape, the direct filling of the interpreter's table on 3.11
// and 3.12 (checked once against a real dict), and the refill that makes the result the dict
// that presizing from the true count gives.
//
// Included by value_grammar.cpp inside its anonymous namespace, after the declaration of
// _PyDict_SizeOf: parse_object fills its dict through these, and with internal linkage the
// compiler knows the state here is not touched by the interpreter calls of the member loop
// (as a file of its own, with that state external, parse_object took 0.75% more
// instructions on twitter.json).

// Dicts are filled while their members are read, into a table presized by a guess of the
// member count: the count of the last object at the same depth that began with the same key
// object (the key cache shares key objects, so objects of one shape share their first key).
// The result must be the dict that presizing from the true count gives (a table for p pairs
// when p >= 9, else a plain dict grown by insertion), so a wrong guess is corrected when the
// object ends (see finish_dict).
inline constexpr size_t presize_from_pairs = 9;
inline constexpr size_t member_guess_slots = 512;
uint32_t member_guess[member_guess_slots];

[[gnu::always_inline]] inline uint32_t& member_guess_slot(PyObject* first_key, uint32_t depth) {
  const uintptr_t k = reinterpret_cast<uintptr_t>(first_key);
  return member_guess[((k >> 4) ^ (k >> 13) ^ (depth * 0x9E5u)) & (member_guess_slots - 1)];
}

#if QUELM_DIRECT_OBJECTS && PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
// 3.11 and 3.12: a new key goes straight into the dict's table when it is certainly new (no
// key on its probe path is the same object or has the same hash) and there is room: the
// stores that the interpreter's insertion makes, without its layers of lookup, empty-slot
// search and reference handover. Anything else (a duplicate or a hash collision, a full
// table, a key not hashed yet, a table of wider indices) takes PyDict_SetItem. The dict's
// version tag is left at its creation value: nothing can have looked at the dict (or, on
// 3.12, set a watcher on it) before it is returned. The table layout is the interpreter's
// internal one, checked once against a real dict.
#define QUELM_DIRECT_DICT_FILL 1

struct DictKeysLayout {  // the keys object of 3.11 and 3.12
  Py_ssize_t dk_refcnt;
  uint8_t dk_log2_size;
  uint8_t dk_log2_index_bytes;
  uint8_t dk_kind;  // 0 general, 1 unicode, 2 split
  uint32_t dk_version;
  Py_ssize_t dk_usable;
  Py_ssize_t dk_nentries;
  int8_t dk_indices[8];  // one-byte indices while the table has at most 128 slots
};
struct UnicodeEntryLayout {
  PyObject* me_key;
  PyObject* me_value;
};
struct GeneralEntryLayout {
  Py_hash_t me_hash;
  PyObject* me_key;
  PyObject* me_value;
};

// 1: the layout was confirmed, 0: not yet checked, -1: it does not match (never used).
int8_t direct_dict_fill_state = 0;

[[gnu::always_inline]] inline Py_hash_t cached_str_hash(PyObject* s) {
  return reinterpret_cast<PyASCIIObject*>(s)->hash;
}

// As the interpreter's tracking on insertion: a dict is tracked from its first container
// value on (the reader's values are exact types: lists and dicts are its only containers).
[[gnu::always_inline]] inline void track_for_value(PyObject* dict, PyObject* value) {
  if ((PyList_CheckExact(value) || PyDict_CheckExact(value)) && !PyObject_GC_IsTracked(dict))
    PyObject_GC_Track(dict);
}

// The first insertion into a new dict replaces the interpreter's shared empty keys object
// with a table of eight slots, the one its own first insertion of a str key makes (the same
// allocation size, fields, indices and zeroed entries, checked once byte for byte against
// it); without the interpreter's lookup, its resize logic and two memset calls. Null until
// the check passed.
DictKeysLayout* shared_empty_keys = nullptr;
// What the interpreter's first insertion takes off the shared object's count (0 where it is
// immortal).
Py_ssize_t shared_empty_keys_release = 0;
inline constexpr size_t first_table_usable = 5;
inline constexpr size_t first_table_bytes =
    offsetof(DictKeysLayout, dk_indices) + 8 + first_table_usable * sizeof(UnicodeEntryLayout);

// A str key with its hash known as the first member of a dict on the shared empty keys
// object; false when the table cannot be allocated (the caller then inserts as usual).
[[gnu::noinline]] bool insert_first_key_in_place(PyDictObject* mp, PyObject* key,
                                                 Py_hash_t hash, PyObject* value) {
  DictKeysLayout* dk = static_cast<DictKeysLayout*>(PyObject_Malloc(first_table_bytes));
  if (__builtin_expect(dk == nullptr, 0)) return false;
  dk->dk_refcnt = 1;
  dk->dk_log2_size = 3;
  dk->dk_log2_index_bytes = 3;
  dk->dk_kind = 1;
  dk->dk_version = 0;
  dk->dk_usable = first_table_usable - 1;
  dk->dk_nentries = 1;
  memset(dk->dk_indices, 0xff, 8);
  dk->dk_indices[static_cast<size_t>(hash) & 7] = 0;
  UnicodeEntryLayout* entries = reinterpret_cast<UnicodeEntryLayout*>(dk->dk_indices + 8);
  memset(entries + 1, 0, (first_table_usable - 1) * sizeof(UnicodeEntryLayout));
  Py_INCREF(key);
  Py_INCREF(value);
  entries[0].me_key = key;
  entries[0].me_value = value;
  if (shared_empty_keys_release != 0) shared_empty_keys->dk_refcnt -= shared_empty_keys_release;
  mp->ma_keys = reinterpret_cast<PyDictKeysObject*>(dk);
  mp->ma_used = 1;
  track_for_value(reinterpret_cast<PyObject*>(mp), value);
  return true;
}

// False: nothing done, the caller inserts with PyDict_SetItem.
[[gnu::always_inline]] inline bool insert_new_key_in_place(PyObject* dict, PyObject* key,
                                                           PyObject* value) {
  PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
  DictKeysLayout* dk = reinterpret_cast<DictKeysLayout*>(mp->ma_keys);
  const Py_hash_t hash = cached_str_hash(key);
  if (dk == shared_empty_keys && hash != -1 && mp->ma_values == nullptr &&
      PyUnicode_CheckExact(key))
    return insert_first_key_in_place(mp, key, hash, value);
  if (hash == -1 || dk->dk_usable <= 0 || dk->dk_log2_size > 7 ||
      dk->dk_log2_index_bytes != dk->dk_log2_size || dk->dk_kind > 1 ||
      mp->ma_values != nullptr || direct_dict_fill_state <= 0) {
    return false;
  }
  const bool unicode = dk->dk_kind == 1;
  const size_t mask = (size_t{1} << dk->dk_log2_size) - 1;
  int8_t* indices = dk->dk_indices;
  char* entries = reinterpret_cast<char*>(indices) + (size_t{1} << dk->dk_log2_index_bytes);
  size_t perturb = static_cast<size_t>(hash);
  size_t i = perturb & mask;
  for (;;) {
    const int8_t ix = indices[i];
    if (ix == -1) break;
    if (ix < 0) return false;  // a deleted slot: not in a table being filled, but leave it
    PyObject* other;
    Py_hash_t other_hash;
    if (unicode) {
      other = reinterpret_cast<UnicodeEntryLayout*>(entries)[ix].me_key;
      other_hash = cached_str_hash(other);
    } else {
      other = reinterpret_cast<GeneralEntryLayout*>(entries)[ix].me_key;
      other_hash = reinterpret_cast<GeneralEntryLayout*>(entries)[ix].me_hash;
    }
    if (other == key || other_hash == hash) return false;
    perturb >>= 5;
    i = mask & (i * 5 + perturb + 1);
  }
  const Py_ssize_t n = dk->dk_nentries;
  indices[i] = static_cast<int8_t>(n);
  Py_INCREF(key);
  Py_INCREF(value);
  if (unicode) {
    UnicodeEntryLayout& e = reinterpret_cast<UnicodeEntryLayout*>(entries)[n];
    e.me_key = key;
    e.me_value = value;
  } else {
    GeneralEntryLayout& e = reinterpret_cast<GeneralEntryLayout*>(entries)[n];
    e.me_key = key;
    e.me_hash = hash;
    e.me_value = value;
  }
  dk->dk_version = 0;
  dk->dk_usable -= 1;
  dk->dk_nentries = n + 1;
  mp->ma_used += 1;
  track_for_value(dict, value);
  return true;
}

// The fields, indices and entries of two first tables (not the padding after dk_kind).
[[gnu::cold]] bool same_first_table(const DictKeysLayout* x, const DictKeysLayout* y) {
  const size_t from = offsetof(DictKeysLayout, dk_usable);
  return x->dk_refcnt == y->dk_refcnt && x->dk_log2_size == y->dk_log2_size &&
         x->dk_log2_index_bytes == y->dk_log2_index_bytes && x->dk_kind == y->dk_kind &&
         x->dk_version == y->dk_version &&
         memcmp(reinterpret_cast<const char*>(x) + from, reinterpret_cast<const char*>(y) + from,
                first_table_bytes - from) == 0;
}

// Whether the first insertion above gives, for a dict on the shared empty keys object, the
// table that PyDict_SetItem gives (byte for byte, with the same size and the same count
// taken off the shared object); decided once, after the layout check.
[[gnu::cold]] bool check_first_key_fill(PyObject* a) {
  PyObject* made = PyDict_New();
  PyObject* ours = PyDict_New();
  PyObject* empty = PyDict_New();
  bool ok = false;
  if (made != nullptr && ours != nullptr && empty != nullptr) {
    PyDictObject* m = reinterpret_cast<PyDictObject*>(made);
    PyDictObject* o = reinterpret_cast<PyDictObject*>(ours);
    DictKeysLayout* shared = reinterpret_cast<DictKeysLayout*>(m->ma_keys);
    const Py_ssize_t before = shared->dk_refcnt;
    if (o->ma_keys == m->ma_keys && shared->dk_usable == 0 && shared->dk_nentries == 0 &&
        m->ma_values == nullptr && PyDict_SetItem(made, a, Py_None) == 0) {
      const Py_ssize_t release = before - shared->dk_refcnt;
      const Py_ssize_t table = _PyDict_SizeOf(m) - _PyDict_SizeOf(reinterpret_cast<PyDictObject*>(empty));
      if ((release == 0 || release == 1) && table == static_cast<Py_ssize_t>(first_table_bytes) &&
          m->ma_used == 1 && reinterpret_cast<DictKeysLayout*>(m->ma_keys)->dk_refcnt == 1) {
        shared_empty_keys = shared;
        shared_empty_keys_release = release;
        const Py_ssize_t between = shared->dk_refcnt;
        ok = insert_new_key_in_place(ours, a, Py_None) &&
             shared->dk_refcnt == between - release &&
             same_first_table(reinterpret_cast<DictKeysLayout*>(m->ma_keys),
                              reinterpret_cast<DictKeysLayout*>(o->ma_keys)) &&
             o->ma_used == 1 &&
             _PyDict_SizeOf(o) == _PyDict_SizeOf(m) &&
             PyDict_GetItemWithError(ours, a) == Py_None && !PyErr_Occurred() &&
             PyDict_SetItem(ours, Py_True, Py_False) == 0 &&
             PyDict_GetItemWithError(ours, Py_True) == Py_False &&
             PyDict_GetItemWithError(ours, a) == Py_None && PyDict_Size(ours) == 2;
      }
    }
  }
  PyErr_Clear();
  Py_XDECREF(made);
  Py_XDECREF(ours);
  Py_XDECREF(empty);
  if (!ok) shared_empty_keys = nullptr;
  return ok;
}

// Whether a dict filled by PyDict_SetItem has the table layout above, and one key added in
// place then reads back through the interpreter; decided once.
[[gnu::cold]] [[gnu::noinline]] void check_direct_dict_fill() {
  direct_dict_fill_state = -1;
  PyObject* a = PyUnicode_FromString("quelm layout probe a");
  PyObject* b = PyUnicode_FromString("quelm layout probe b");
  PyObject* dict = PyDict_New();
  bool ok = false;
  if (a != nullptr && b != nullptr && dict != nullptr && PyObject_Hash(a) != -1 &&
      PyObject_Hash(b) != -1 && PyDict_SetItem(dict, a, Py_None) == 0) {
    PyDictObject* mp = reinterpret_cast<PyDictObject*>(dict);
    DictKeysLayout* dk = reinterpret_cast<DictKeysLayout*>(mp->ma_keys);
    const size_t slot = static_cast<size_t>(cached_str_hash(a)) & 7;
    const UnicodeEntryLayout* entries =
        reinterpret_cast<const UnicodeEntryLayout*>(dk->dk_indices + 8);
    ok = mp->ma_used == 1 && mp->ma_values == nullptr && dk->dk_refcnt == 1 &&
         dk->dk_log2_size == 3 && dk->dk_log2_index_bytes == 3 && dk->dk_kind == 1 &&
         dk->dk_usable == 4 && dk->dk_nentries == 1 && dk->dk_indices[slot] == 0 &&
         entries[0].me_key == a && entries[0].me_value == Py_None;
    if (ok) {
      direct_dict_fill_state = 1;
      ok = insert_new_key_in_place(dict, b, Py_True) && PyDict_Size(dict) == 2 &&
           PyDict_GetItemWithError(dict, b) == Py_True &&
           PyDict_GetItemWithError(dict, a) == Py_None && !PyErr_Occurred();
      Py_ssize_t pos = 0;
      PyObject *k, *v;
      ok = ok && PyDict_Next(dict, &pos, &k, &v) && k == a && PyDict_Next(dict, &pos, &k, &v) &&
           k == b && v == Py_True && !PyDict_Next(dict, &pos, &k, &v);
      if (ok) check_first_key_fill(a);
    }
  }
  PyErr_Clear();
  Py_XDECREF(dict);
  Py_XDECREF(a);
  Py_XDECREF(b);
  direct_dict_fill_state = ok ? 1 : -1;
}
#else
#define QUELM_DIRECT_DICT_FILL 0
#endif

// Inserts a member while the dict is filled; 0 or -1 as PyDict_SetItem.
[[gnu::always_inline]] inline int fill_dict_member(PyObject* dict, PyObject* key, PyObject* value) {
#if QUELM_DIRECT_DICT_FILL
  if (insert_new_key_in_place(dict, key, value)) return 0;
#endif
  return PyDict_SetItem(dict, key, value);
}

[[gnu::always_inline]] inline PyObject* new_dict_for(size_t pairs) {
  return pairs >= presize_from_pairs ? _PyDict_NewPresized(static_cast<Py_ssize_t>(pairs))
                                     : PyDict_New();
}

// Size of an empty dict presized for n pairs, per n (0: not yet known).
inline constexpr size_t presized_size_known = 1024;
Py_ssize_t presized_size[presized_size_known];

// Whether a dict presized for `guessed` pairs and filled with `pairs` members has the table
// that presizing for `pairs` gives.
bool same_presized_table(PyObject* dict, size_t pairs) {
  if (pairs >= presized_size_known) return false;
  Py_ssize_t& want = presized_size[pairs];
  if (want == 0) {
    PyObject* probe = new_dict_for(pairs);
    if (probe == nullptr) {
      PyErr_Clear();
      return false;
    }
    want = _PyDict_SizeOf(reinterpret_cast<PyDictObject*>(probe));
    Py_DECREF(probe);
  }
  return _PyDict_SizeOf(reinterpret_cast<PyDictObject*>(dict)) == want;
}

// The dict of `pairs` members read into a table made for `guessed` pairs, as presizing for
// `pairs` makes it: the same when both counts make a plain dict or the same table, else its
// members (distinct keys in first-occurrence order with their last values, which is what
// inserting every pair gives) move into a dict made for `pairs`. Null on failure.
PyObject* finish_dict(PyObject* dict, size_t guessed, size_t pairs) {
  const bool presized = guessed >= presize_from_pairs;
  if (presized == (pairs >= presize_from_pairs) &&
      (!presized || guessed == pairs || same_presized_table(dict, pairs))) {
    return dict;
  }
  PyObject* exact = new_dict_for(pairs);
  if (exact != nullptr) {
    Py_ssize_t i = 0;
    PyObject *k, *v;
    while (PyDict_Next(dict, &i, &k, &v)) {
      if (PyDict_SetItem(exact, k, v) < 0) {
        Py_CLEAR(exact);
        break;
      }
    }
  }
  Py_DECREF(dict);
  return exact;
}
