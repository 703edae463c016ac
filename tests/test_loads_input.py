"""What loads accepts as input and what it leaves behind: every input kind, the collector
state, nesting limits and the thread stack, and no references kept after a failure."""
import array
import gc
import json
import os
import subprocess
import sys
import textwrap
import tracemalloc

import pytest

import int_conversion_hook
import quelm
from memory_peak import peak_allocation
from thread_stack import run_with_stack_size

DOC = {"a": [1, 2.5, "x\u00e9\u20ac\U0001f600", None, True, False], "b": {"c": "d" * 50}}
TEXT = json.dumps(DOC, ensure_ascii=False)
BIG_TEXT = json.dumps([DOC] * 60, ensure_ascii=False)  # well over 4096 bytes


@pytest.mark.parametrize(
    "make",
    [
        lambda t: t,
        lambda t: t.encode(),
        lambda t: bytearray(t.encode()),
        lambda t: memoryview(t.encode()),
        lambda t: memoryview(bytearray(t.encode())),
        lambda t: type("S", (str,), {})(t),
        lambda t: type("B", (bytes,), {})(t.encode()),
        lambda t: type("BA", (bytearray,), {})(t.encode()),
    ],
    ids=["str", "bytes", "bytearray", "mv", "mv-bytearray", "str-sub", "bytes-sub", "ba-sub"],
)
@pytest.mark.parametrize("text", [TEXT, BIG_TEXT], ids=["small", "big"])
def test_input_kinds(make, text):
    assert quelm.loads(make(text)) == json.loads(text)


def test_memoryview_variants():
    raw = BIG_TEXT.encode()
    assert len(raw) >= 4096
    expected = json.loads(raw)
    assert quelm.loads(memoryview(raw)) == expected  # whole object: read in place
    # A view that ends early: the bytes after it must not be read.
    assert quelm.loads(memoryview(raw + b" xyz")[: len(raw)]) == expected
    assert quelm.loads(memoryview(b"  " + raw)[2:]) == expected  # starts late, ends at the end
    assert quelm.loads(memoryview(b"[1,2]3")[:5]) == [1, 2]
    # Strided view: copied in C order.
    assert quelm.loads(memoryview(b"[x1x,x2x]x")[::2]) == [1, 2]
    assert quelm.loads(memoryview(b"[1,2]").cast("c")) == [1, 2]
    big_strided = memoryview(bytes(b for c in raw for b in (c, 32)))[::2]
    assert quelm.loads(big_strided) == expected


def test_memoryview_over_other_exporter():
    arr = array.array("b", b"[1, 2, 3]" + b" " * 5000)
    assert quelm.loads(memoryview(arr)) == [1, 2, 3]


@pytest.mark.parametrize(
    "obj,name",
    [
        (1, "int"),
        (None, "NoneType"),
        (array.array("b", b"[]"), "array.array"),
        ([1], "list"),
        (type("Local", (), {})(), "test_loads_input.Local"),
        (type("Main", (), {"__module__": "__main__"})(), "Main"),
    ],
)
def test_input_type_error(obj, name):
    with pytest.raises(TypeError) as info:
        quelm.loads(obj)
    assert str(info.value) == (
        "loads() argument must be str, bytes, bytearray or memoryview, not " + name
    )


@pytest.mark.parametrize(
    "data", ["", b"", bytearray(), memoryview(b""), memoryview(b"abc")[3:]]
)
def test_empty_input(data):
    with pytest.raises(json.JSONDecodeError) as info:
        quelm.loads(data)
    assert (info.value.msg, info.value.pos, info.value.doc) == ("input data is empty", 0, "")


@pytest.mark.parametrize("collector_on", [True, False])
@pytest.mark.parametrize(
    "data", ["[1, {\"a\": [2]}]", "[1, {\"a\": [2}]", "\ud800", 5, "[" * 2000,
             "1", " 2.5 ", '"x"', "true", "tru", "1 x", "[]", "{}", b"[]", "7", "null"], ids=str
)
def test_collector_state_restored(collector_on, data):
    was = gc.isenabled()
    try:
        gc.enable() if collector_on else gc.disable()
        try:
            quelm.loads(data)
        except (ValueError, TypeError):
            pass
        assert gc.isenabled() is collector_on
    finally:
        gc.enable() if was else gc.disable()


@pytest.mark.parametrize("data", ["[" + ",".join(["[]", "{}", '{"a":[{}]}'] * 400) + "]",
                                  "[" + ",".join(["[]"] * 1200), "1", '"text"', "null"],
                         ids=lambda d: d[:12])
def test_no_collection_while_objects_are_built(data):
    # 1200 containers against a threshold of 100: a collector left on would run in loads.
    runs = []
    callback = lambda phase, info: runs.append(phase)  # noqa: E731
    threshold = gc.get_threshold()
    was = gc.isenabled()
    gc.callbacks.append(callback)
    try:
        gc.enable()
        gc.collect()
        gc.set_threshold(100)
        before = len(runs)
        try:
            result = quelm.loads(data)
        except ValueError:
            result = None
        after = len(runs)
        gc.set_threshold(*threshold)
        assert after == before
        assert gc.isenabled()
        del result
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)
        gc.enable() if was else gc.disable()


@pytest.mark.parametrize("text", [int_conversion_hook.DIGITS, " " + int_conversion_hook.DIGITS],
                         ids=["bare", "after-space"])
def test_collector_off_while_a_top_level_number_runs_python_code(text):
    # A scalar document builds nothing the collector tracks, except through Python code
    # such as the interpreter's conversion of a number of thousands of digits.
    if not int_conversion_hook.conversion_runs_python_code():
        pytest.skip("no Python code can run while loads reads a number here")
    was = gc.isenabled()
    seen = []
    try:
        gc.enable()
        with int_conversion_hook.during_int_conversion(lambda: seen.append(gc.isenabled())):
            assert quelm.loads(text) == int(int_conversion_hook.DIGITS)
        assert (seen, gc.isenabled()) == ([False], True)
    finally:
        gc.enable() if was else gc.disable()


TINY_DOCS = ["[]", "{}", "0", "7", "9", "true", "false", "null", "[ ]", "{ }", " []", "[] ",
             "[}", "{]", "[", "]", "{", "01", "-1", "12", "a", "/", ":", "tru", "nul", "fals",
             "True", "nulL", "falsE", "truex", "nullx", "[]x", "\u00e9", "\u00e9\u00e9", "[\u00e9"]


@pytest.mark.parametrize("doc", TINY_DOCS, ids=repr)
@pytest.mark.parametrize("kind", ["str", "bytes"])
def test_tiny_documents_as_the_full_read(doc, kind):
    # The keyword call takes the full read; the one-argument call of a tiny document may not.
    data = doc if kind == "str" else doc.encode()
    def outcome(call):
        try:
            value = call()
            return "value", type(value), value
        except json.JSONDecodeError as e:
            return "error", e.msg, e.pos, e.doc
    got = outcome(lambda: quelm.loads(data))
    assert got == outcome(lambda: quelm.loads(data, lenient=False))
    assert got == outcome(lambda: quelm.loads(bytearray(doc.encode())))
    try:
        want = json.loads(doc)
    except json.JSONDecodeError:
        assert got[0] == "error"
    else:
        assert got == ("value", type(want), want)


def test_long_array_and_reuse():
    n = 140_000  # grows the value stack past its keep limit
    assert quelm.loads("[" + "1," * (n - 1) + "1]") == [1] * n
    assert quelm.loads("[1,2,3]") == [1, 2, 3]
    assert quelm.loads('["a\\n", "b\\t"]') == ["a\n", "b\t"]


@pytest.mark.parametrize("opener", ["[", '{"k":'])
def test_small_thread_stack_gives_recursion_error(opener):
    out = run_with_stack_size(lambda: quelm.loads(opener * 100000), 65536)
    e = out.get("error")
    assert type(e) is RecursionError
    assert str(e) == (
        "JSON nesting too deep for this thread's stack (run loads in a thread with a larger "
        "stack, see threading.stack_size)"
    )


def test_ample_stack_gives_depth_limit():
    with pytest.raises(json.JSONDecodeError) as info:
        quelm.loads("[" * 100000)
    assert (info.value.msg, info.value.pos) == ("depth limit exceeded", 1024)


def test_failed_parse_releases_everything():
    key = "shared-key-" + "x" * 100  # long: never held by the key cache
    value = "v" * 100
    doc_ok = json.dumps([{key: [value, 1.5, 12345678901234567890]}] * 50)
    bad = doc_ok[:-1] + ", ]"
    for _ in range(3):
        with pytest.raises(json.JSONDecodeError):
            quelm.loads(bad)
    # Objects built before the failure are gone: count live lists/dicts around failures.
    gc.collect()
    before = len(gc.get_objects())
    for _ in range(200):
        with pytest.raises(json.JSONDecodeError):
            quelm.loads(bad)
        with pytest.raises(json.JSONDecodeError):
            quelm.loads('[{"a": [1, "x", {"b": null}]}, {"c" 1}]')
    gc.collect()
    assert len(gc.get_objects()) - before < 50


def test_input_refcount_unchanged():
    data = BIG_TEXT.encode()
    mv = memoryview(data)
    before = (sys.getrefcount(data), sys.getrefcount(mv))
    for _ in range(10):
        quelm.loads(mv)
        quelm.loads(data)
        with pytest.raises(json.JSONDecodeError):
            quelm.loads(memoryview(data[:-2]))
    assert (sys.getrefcount(data), sys.getrefcount(mv)) == before
    mv.release()  # fails if loads kept an export of the view


def test_whitespace_and_top_level():
    assert quelm.loads(" [1] \n") == [1]
    assert quelm.loads(" 1 ") == 1
    assert quelm.loads("[ ]") == [] and quelm.loads("{\n}") == {}
    assert quelm.loads(" " * 100 + "[" + " \t\r\n" * 20 + "1" + " " * 40 + "]" + " " * 33) == [1]


def test_duplicate_keys_and_order():
    assert quelm.loads('{"a":1,"a":2}') == {"a": 2}
    assert list(quelm.loads('{"b":1,"a":2,"b":3}').items()) == [("b", 3), ("a", 2)]
    big = "{" + ",".join(f'"k{i}":{i}' for i in range(30)) + "}"
    assert quelm.loads(big) == {f"k{i}": i for i in range(30)}


def test_failed_parse_leaves_no_reference_on_cached_key():
    key = list(quelm.loads('{"leakprobe": 1}'))[0]  # held by the key cache from here on
    base = sys.getrefcount(key)
    bad_docs = [
        '[{"leakprobe": 1}, {"leakprobe": [1, 2, "x"]}, {"leakprobe" 1}]',
        '{"leakprobe": {"leakprobe": {"leakprobe": [1, 2,]}}}',
        '[{"leakprobe": "a\\nb"}, {"leakprobe": "\\ud800"}]',
        '[{"leakprobe": 1}] trailing',
    ]
    for _ in range(20):
        for doc in bad_docs:
            with pytest.raises(json.JSONDecodeError):
                quelm.loads(doc)
    assert sys.getrefcount(key) == base


def test_repeated_failures_do_not_grow_memory():
    import tracemalloc

    bad = json.dumps([{"k" * 70: ["s" * 200, "\\n" * 50, 10**30, 1.5]}] * 200)[:-1] + ",]"
    for _ in range(5):
        with pytest.raises(json.JSONDecodeError):
            quelm.loads(bad)
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(100):
            with pytest.raises(json.JSONDecodeError):
                quelm.loads(bad)
        grown = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    assert grown < 64 * 1024


def test_memoryview_read_in_place_or_copied():
    raw = b"[" + b" " * 1_000_000 + b"1]"
    whole = memoryview(raw)
    early = memoryview(raw + b"  ")[: len(raw)]
    quelm.loads(whole), quelm.loads(early)  # warm up the spare buffers
    assert peak_allocation(lambda: quelm.loads(whole)) < 100_000  # no copy
    assert peak_allocation(lambda: quelm.loads(early)) >= len(raw)  # copied
    assert peak_allocation(lambda: quelm.loads(raw)) < 100_000
    ba = bytearray(raw)
    assert peak_allocation(lambda: quelm.loads(ba)) < 100_000


def test_released_memoryview():
    mv = memoryview(b"[1]")
    mv.release()
    with pytest.raises(ValueError) as info:
        quelm.loads(mv)
    assert not isinstance(info.value, json.JSONDecodeError)


def test_spare_buffers_reused_within_keep_limits():
    n = 100_000  # value stack within its keep limit (131072 entries)
    doc = "[" + "1," * (n - 1) + "1]"
    quelm.loads(doc)
    items = 8 * n  # the list's own item array
    assert peak_allocation(lambda: quelm.loads(doc)) < items * 1.3  # stack reused
    quelm.loads("[" + "1," * 139_999 + "1]")  # over the limit: freed, slot left empty
    assert peak_allocation(lambda: quelm.loads(doc)) > items * 1.8  # stack allocated again

    escaped = '"' + "ab\\n" * 100_000 + '"'  # 300 kB of scratch, within 1 MiB
    quelm.loads(escaped)
    assert peak_allocation(lambda: quelm.loads(escaped)) < 300_000 * 1.5


def test_spare_buffer_kept_across_calls_that_use_only_the_other_one():
    escaped = '"' + "ab\\n" * 100_000 + '"'  # 300 kB of scratch
    quelm.loads(escaped)
    # A list (value stack only), a scalar and an empty list (neither buffer) in between.
    for other in ["[" + "1," * 999 + "1]", "1", "[]", '{"a": 1}']:
        quelm.loads(other)
        assert peak_allocation(lambda: quelm.loads(escaped)) < 300_000 * 1.5, other
    n = 100_000
    doc = "[" + "1," * (n - 1) + "1]"
    quelm.loads(doc)
    for other in [escaped, "1", "[]"]:
        quelm.loads(other)
        assert peak_allocation(lambda: quelm.loads(doc)) < 8 * n * 1.3, other[:10]


def resize_attempt(ba, outcome):
    def attempt():
        try:
            ba[:] = b"0" * 100_000  # would move the storage being read
            outcome.append("resized")
        except BufferError:
            outcome.append("BufferError")
    return attempt


@pytest.mark.parametrize("make", [bytearray, type("BA", (bytearray,), {})], ids=["exact", "sub"])
@pytest.mark.parametrize("text", [
    int_conversion_hook.DIGITS,
    "[" + int_conversion_hook.DIGITS + ", " + json.dumps(DOC) + "]",
])
def test_bytearray_cannot_be_resized_while_it_is_read(make, text):
    if not int_conversion_hook.conversion_runs_python_code():
        pytest.skip("no Python code can run while loads reads its input here")
    ba = make(text.encode())
    outcome = []
    with int_conversion_hook.during_int_conversion(resize_attempt(ba, outcome)):
        got = quelm.loads(ba)
        want = json.loads(text)
    assert (outcome, got, bytes(ba)) == (["BufferError"], want, text.encode())


@pytest.mark.parametrize("text", ["[1, 2]", "[1, x", ""])
def test_bytearray_export_is_released_after_the_call(text):
    ba = bytearray(text.encode())
    try:
        quelm.loads(ba)
    except quelm.JSONDecodeError:
        pass
    ba.extend(b" " * 100_000)  # BufferError while an export is still held
    ba.clear()
    assert ba == bytearray()


# In a child whose address space is capped just above what it uses, a document of 64 MiB of
# invalid UTF-8 after a long array fails while its error is built (the error keeps a copy of
# the document). What the call held must be released on that path too: a held export locks
# the bytearray for good, and the reader's grown value stack (4 MiB here) would be lost.
OUT_OF_MEMORY_WHILE_FAILING = textwrap.dedent("""
    import resource, sys, tracemalloc, quelm
    def address_space():
        for line in open("/proc/self/status"):
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    n = 64 << 20
    ba = {make}(b"[" + b"1," * 300_000 + b"\\xff" * n)
    arg = {wrap}(ba)
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + n // 2, hard))
    try:
        quelm.loads(arg)
        outcome = ["no error"]
    except MemoryError:
        outcome = ["MemoryError"]
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    held = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    try:
        if isinstance(arg, memoryview):
            arg.release()
        ba.extend(b" ")
        outcome.append("resizable")
    except BufferError:
        outcome.append("still exported")
    outcome.append("buffers released" if held < 1 << 20 else "buffers held")
    print(*outcome, sep=",")
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer reserves more address space than any cap")
@pytest.mark.parametrize("make, wrap", [
    ("bytearray", ""),
    ("type('BA', (bytearray,), {})", ""),
    ("bytearray", "memoryview"),  # read in place under a held view of the memoryview
    ("bytearray", "bytes"),
], ids=["bytearray", "ba-sub", "mv-bytearray", "bytes"])
def test_call_releases_what_it_held_when_building_the_error_runs_out_of_memory(make, wrap):
    code = OUT_OF_MEMORY_WHILE_FAILING.format(make=make, wrap=wrap)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    assert (out.returncode, out.stdout.strip().split(",")) == (
        0, ["MemoryError", "resizable", "buffers released"]), out.stderr


@pytest.mark.skipif(sys.version_info < (3, 12), reason="__buffer__ is a 3.12 protocol")
def test_bytearray_subclass_is_read_from_its_own_bytes():
    class Other(bytearray):
        def __buffer__(self, flags):
            return memoryview(b"[2]")

    assert quelm.loads(Other(b"[1]")) == [1]


def peak_traced_bytes(fn):
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("make", [
    type("S", (str,), {}),  # a subclass instance keeps its characters outside the object
    str,
], ids=["str-sub", "str"])
def test_long_ascii_str_is_read_in_place(make):
    text = make(" " * 1_000_000 + "[1]")
    assert quelm.loads(text) == [1]
    # A copy of the text would be traced as an allocation of a megabyte.
    assert peak_traced_bytes(lambda: quelm.loads(text)) < 100_000
