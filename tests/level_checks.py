"""The checks that test_isa_levels.py runs once per instruction-set level, each with the
result it must give.

`checks(corpus_dir)` lists (name, run, want): `run(quelm)` calls the module, `want()` gives
the expected result from the standard library and the reference encoders, without the
module. The inputs reach each kernel's thresholds: escapes around 16/32/48/64-byte blocks,
strs of every kind and of 128 and 512 bytes and more (the needs-escape scan and the splice's
copy-and-check), bytes input of 64 bytes and more, escaped strings of 64 bytes and more (the
block unescapers), compact texts of 16 to 63 bytes and longer ones (the indent pass's short
copy and its blocks)."""
import json
import pathlib
import threading

from dumps_layout_reference import layout_reference
from dumps_reference import reference_dumps


def decode_error(quelm, raw):
    # The message and position of the error the input must raise; anything else propagates.
    try:
        quelm.loads(raw)
    except json.JSONDecodeError as e:
        return (e.msg, e.pos)
    return ("no error",)


def encode_error(fn):
    # The text of the UnicodeEncodeError the call must raise; anything else propagates.
    try:
        fn()
    except UnicodeEncodeError as e:
        return str(e)
    return "no error"


def small_rooms(quelm, v):
    # Cached UTF-8 (the wide strs, written once before) behind pads in a new thread's
    # 128-byte buffer: the bounded copies at every room, giving up where the escapes do not
    # fit.
    got = []

    def run():
        for pad in range(0, 120, 7):
            got.append(quelm.dumps(["p" * pad, v, {"k": v}]))
            quelm.dumps(0)
            quelm.dumps(0)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return got


def string_values():
    escapes = ['"', "\\", "\n", "\x00", "\x1f", "\t", "\x7f", "/"]
    texts = []
    for n in (0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, 130, 600, 70000):
        base = "".join(chr(0x61 + i % 26) for i in range(n))
        texts.append(base)
        for esc in escapes[:6]:
            for at in sorted({0, n // 2, max(n - 1, 0), 15, 16, 31, 32, 47, 48}):
                if at < n:
                    texts.append(base[:at] + esc + base[at + 1:])
        texts.append(esc * n)
    wide = []
    for unit in ("\u00e9", "\u20ac", "\U0001f600"):
        for n in (10, 40, 70, 130, 300, 600, 1500):
            s = (unit + "ab") * (n // 3)
            wide.append(s)
            wide.append(s[: n // 2] + '"' + s[n // 2:])
            wide.append(s + "\\")
    return texts, wide


def invalid_inputs():
    # (input, message, position)
    bad_utf8 = "str is not valid UTF-8"
    cases = [(b'["' + b"a" * 70 + bytes([b]) + b'"]', bad_utf8, 2)
             for b in (0x80, 0xC0, 0xED, 0xF5, 0xFF)]
    cases += [
        (b'["' + b"a" * 70 + b'\xe2\x82"]', bad_utf8, 2),
        (b'["' + b"\xc3\xa9" * 40 + b'\xf0\x9f\x98"]', bad_utf8, 2),
        (b'["' + b"a" * 80 + b'\\u12G4"]', "invalid escaped sequence in string", 86),
        (b'["' + b"\\n" * 40 + b'\x01"]', "unexpected control character in string", 82),
        (b'["' + b"\xc3\xa9\\n" * 40 + b'\\ud800"]', "no low surrogate in string", 122),
    ]
    # A high surrogate and an escape outside the low range, with 64 bytes and more after
    # it (read by the block unescapers), at offsets across their 32-byte blocks.
    for low in ("0041", "e000", "ffff"):
        for k in range(0, 40, 3):
            text = '["' + "a" * k + "\\n\\ud800\\u" + low + "b" * 80 + '"]'
            for raw in (text, text.encode()):
                cases.append((raw, "invalid low surrogate in string", 2 + k + 2 + 6))
    # A string cut off inside a character exactly at the end of a 16-byte block.
    for length in (16, 32, 48, 64, 80):
        for cut in (b"\xc3", b"\xe2\x82", b"\xf0\x9f\x98"):
            body = b"a" * (length - len(cut)) + cut
            cases.append((b'["' + body + b'"]', bad_utf8, 2))
            cases.append((b'["' + body + b'"]' + b" " * 80, bad_utf8, 2))
    return cases


def short_layout_docs():
    # Compact texts of every length around the indent pass's short-text copy (16 to 63
    # bytes), ending in brackets, with brackets, commas and colons inside strings too.
    docs = []
    for k in range(0, 64):
        docs.append([{"a": "x" * k}])
        docs.append([1, [2, "[,:]{}"[: k % 7] + "y" * k]])
        docs.append({"k" * (k % 5 + 1): [[]] * (k // 8) + [{}] + ["z" * k]})
    return docs


def checks(corpus_dir):
    out = []

    def add(name, run, want):
        out.append((name, run, want))

    texts, wide = string_values()
    for i, v in enumerate(texts + wide):
        add("dumps %d" % i, lambda q, v=v: q.dumps(v), lambda v=v: reference_dumps(v))
        add("dumps_str %d" % i, lambda q, v=v: q.dumps_str(v),
            lambda v=v: reference_dumps(v).decode())
        add("dumps list %d" % i, lambda q, v=v: q.dumps([v, {v: v}]),
            lambda v=v: reference_dumps([v, {v: v}]))
        add("dumps_str list %d" % i, lambda q, v=v: q.dumps_str(["\u20ac", v, "x" * 600]),
            lambda v=v: reference_dumps(["\u20ac", v, "x" * 600]).decode())
        add("indent %d" % i, lambda q, v=v: q.dumps({"k": [v, {"a": [1, v]}]}, indent=2),
            lambda v=v: layout_reference({"k": [v, {"a": [1, v]}]}, indent=2))
        add("loads %d" % i, lambda q, v=v: q.loads(json.dumps([v], ensure_ascii=False).encode()),
            lambda v=v: [v])
        add("loads ascii str %d" % i, lambda q, v=v: q.loads(json.dumps([v])), lambda v=v: [v])

    for i, v in enumerate(wide):
        if len(v) < 256:
            v = v + '"\n' * (i % 7)
            add("cached small rooms %d" % i, lambda q, v=v: small_rooms(q, v),
                lambda v=v: [reference_dumps(["p" * pad, v, {"k": v}])
                             for pad in range(0, 120, 7)])

    # Long strs with a lone surrogate: the transcoder leaves them to the interpreter's error.
    for unit in ("\u20ac", "\U0001f600"):
        for n in (300, 1500):
            s = (unit + "ab") * (n // 3)
            v = s[: n // 2] + "\udc80" + s[n // 2:]
            add("surrogate %x %d" % (ord(unit), n),
                lambda q, v=v: encode_error(lambda: q.dumps([v, {"k": v}], indent=1)),
                lambda v=v: encode_error(v.encode))

    doc = {"name": "x" * 70, "items": [{"id": i, "t": "a\"b\\c\nd" * i} for i in range(40)]}
    add("sort_keys indent", lambda q: q.dumps(doc, sort_keys=True, indent=4),
        lambda: layout_reference(doc, sort_keys=True, indent=4))
    add("dumps_str indent", lambda q: q.dumps_str(doc, indent=1),
        lambda: layout_reference(doc, indent=1).decode())

    for i, d in enumerate(short_layout_docs()):
        for indent in (0, 3):
            add("short indent %d/%d" % (i, indent), lambda q, d=d, n=indent: q.dumps(d, indent=n),
                lambda d=d, n=indent: layout_reference(d, indent=n))

    for i, (raw, message, pos) in enumerate(invalid_inputs()):
        add("invalid %d" % i, lambda q, raw=raw: decode_error(q, raw),
            lambda m=message, p=pos: (m, p))

    for path in sorted(pathlib.Path(corpus_dir).glob("*.json")):
        raw = path.read_bytes()
        obj = json.loads(raw)
        add("corpus loads " + path.name, lambda q, raw=raw: q.loads(raw), lambda obj=obj: obj)
        add("corpus dumps " + path.name, lambda q, o=obj: q.dumps(o),
            lambda o=obj: reference_dumps(o))
        add("corpus dumps_str " + path.name, lambda q, o=obj: q.dumps_str(o),
            lambda o=obj: reference_dumps(o).decode())
        add("corpus indent " + path.name, lambda q, o=obj: q.dumps(o, indent=2),
            lambda o=obj: layout_reference(o, indent=2))
    return out
