"""The documents the bench reads and writes.

Four kinds: the corpus (every *.json file of the repository's data/ folder, and a catalogue of
project descriptions generated here), extra files named on the command line, small synthetic
documents that expose the fixed cost of one call, and long non-ASCII text of each str kind. Each
document is held as bytes, as str and as the Python value `json.loads` makes of it, so every
library starts from the same input; `Document.copy_value` makes each library its own copy.
"""
from __future__ import annotations

import dataclasses
import json
import marshal
import random
from pathlib import Path
from typing import Optional

PROJECT_ROOT = Path(__file__).resolve().parent.parent
# The corpus is part of the repository.
DEFAULT_CORPUS = PROJECT_ROOT / "data"


class CorpusNotFound(Exception):
    """The corpus folder is missing or holds no documents."""


@dataclasses.dataclass
class Document:
    name: str
    kind: str  # "corpus", "extra", "small" or "text"
    data: bytes  # UTF-8 text
    text: str
    value: object  # what json.loads makes of it
    path: Optional[Path] = None  # the file, for documents read from one
    _image: Optional[bytes] = dataclasses.field(default=None, repr=False, compare=False)

    @property
    def size(self) -> int:
        return len(self.data)

    def copy_value(self) -> object:
        """A deep copy of the value whose strs are new objects without a cached UTF-8 form.

        A library that stores the UTF-8 of a str inside the str object would otherwise hand it
        to the next library that writes the same value. copy.deepcopy keeps strs as they are;
        marshal rebuilds every str from its encoded form (strs of one code point below 256 and
        the empty str excepted: the interpreter keeps one object of each), keeps the sharing
        of keys that json.loads gives a document, and reads several times faster than a json
        round trip, which the fresh timing pays for every call.
        """
        if self._image is None:
            try:
                self._image = marshal.dumps(self.value)
            except ValueError:  # nested deeper than marshal goes
                self._image = b""
        if not self._image:
            return json.loads(self.data)
        return marshal.loads(self._image)

    def own_copy(self) -> "Document":
        """The document with a value and a str of its own, for one library."""
        return dataclasses.replace(self, text=self.data.decode("utf-8"), value=self.copy_value())


def _from_bytes(name: str, kind: str, data: bytes, path: Optional[Path] = None) -> Document:
    text = data.decode("utf-8")
    return Document(name, kind, data, text, json.loads(text), path)


def _from_value(name: str, value: object, kind: str = "small") -> Document:
    data = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
    return _from_bytes(name, kind, data)


def _small_object() -> dict:
    # About 100 bytes: the typical API message.
    return {"id": 48213, "name": "Ada Lovelace", "email": "ada@example.org", "active": True,
            "score": 97.5, "tags": ["ops"]}


def _small_ints() -> list:
    rng = random.Random(1)
    return [rng.randrange(-1000, 1000) for _ in range(1000)]


def _floats() -> list:
    rng = random.Random(2)
    return [rng.uniform(-1000.0, 1000.0) for _ in range(1000)]


def _many_keys() -> dict:
    # Keys in no particular order, so that sort_keys has work to do.
    rng = random.Random(3)
    letters = "abcdefghijklmnopqrstuvwxyz_"
    keys = set()
    while len(keys) < 300:
        keys.add("".join(rng.choice(letters) for _ in range(rng.randrange(4, 16))))
    return {key: i for i, key in enumerate(sorted(keys, key=lambda _: rng.random()))}


def _non_ascii_text() -> list:
    samples = [
        "Größenverhältnisse der Äpfel und Öfen, naïve café déjà vu",
        "Съешь же ещё этих мягких французских булок да выпей чаю",
        "いろはにほへと ちりぬるを わかよたれそ つねならむ",
        "中文字符的序列化速度测试，包括标点符号。",
        "Ελληνικά: ξεσκεπάζω την ψυχοφθόρα βδελυγμία",
        "emoji 🎉🚀✨ and symbols ∑∫√≠ mixed with ASCII",
    ]
    return [{"lang": i, "text": s * 3} for i, s in enumerate(samples)]


def _strs() -> list:
    rng = random.Random(4)
    letters = "abcdefghijklmnop qrstuvwxyz"
    return ["".join(rng.choice(letters) for _ in range(rng.randrange(3, 20)))
            for _ in range(1000)]


def _literals() -> list:
    rng = random.Random(5)
    return [rng.choice((True, False, None)) for _ in range(1000)]


def _small_dicts() -> list:
    # Records of one shape, as a list endpoint returns them.
    rng = random.Random(6)
    names = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    return [{"id": i, "name": rng.choice(names), "ok": i % 3 != 0} for i in range(1000)]


SMALL_DOCUMENTS = [
    ("small object (100 B)", _small_object),
    # Tiny inputs: what one call costs beyond its document.
    ("tiny scalar (1)", lambda: 1),
    ("empty list", lambda: []),
    ("one-key dict", lambda: {"a": 1}),
    ("1000 small ints", _small_ints),
    ("1000 floats", _floats),
    ("1000 strs", _strs),
    ("1000 literals", _literals),
    ("1000 small dicts", _small_dicts),
    ("300 keys", _many_keys),
    ("non-ASCII text", _non_ascii_text),
]


# --- long non-ASCII text ----------------------------------------------------------------------
# Words drawn from alphabets of each str kind: Latin-1 (accented Latin, every code point below
# 256), UCS-2 (Cyrillic, Greek, CJK, Hangul: below 65536) and UCS-4 (CJK with emoji and other
# code points beyond 65535, as messages mix them). Made from a fixed seed, so every run writes
# the same text.
_ALPHABETS = {
    "latin1": ("abcdefghijklmnopqrstuvwxyz" * 2 + "àáâäçèéêëìíîïñòóôöùúûüýÿßøåæœ"[:-1]
               + "ÀÉÖÜ«»°±²³µ¶·¿"),
    "ucs2": ("абвгдеёжзийклмнопрстуфхцчшщъыьэюя" + "αβγδεζηθικλμνξοπρστυφχψω"
             + "的一是不了人我在有他这为之大来以个中上们" + "가나다라마바사아자차카타파하"),
    "ucs4": ("的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可你年生"
             + "😀😂🎉🚀✨🔥👍🌍📦🧪" + "𠀀𠀁𠀂𝄞𝒜𝔸"),
}
_KIND_NAMES = {"latin1": "Latin-1", "ucs2": "UCS-2", "ucs4": "UCS-4"}


def _vocabulary(rng: random.Random, alphabet: str, count: int = 400) -> list[str]:
    return ["".join(rng.choice(alphabet) for _ in range(rng.randrange(2, 10)))
            for _ in range(count)]


def _text(rng: random.Random, words: list[str], length: int, kind: str) -> str:
    """Words and spaces, exactly `length` code points, of the str kind named (the first code
    point makes sure of the kind whatever the words drawn)."""
    first = {"latin1": "é", "ucs2": "ж", "ucs4": "🎉"}[kind]
    parts, size = [first], 1
    while size < length:
        word = rng.choice(words)
        parts.append(" " + word)
        size += len(word) + 1
    return "".join(parts)[:length]


def _long_strs(kind: str, count: int = 200, length: int = 2000) -> list:
    rng = random.Random(f"long strs {kind}")
    words = _vocabulary(rng, _ALPHABETS[kind])
    return [_text(rng, words, length, kind) for _ in range(count)]


def _catalogue(records: int = 2000) -> list:
    """A catalogue of project descriptions in many languages, of the shape of the public one
    (about 3 MB): short ASCII fields around a description of 300 to 3,000 code points of
    Latin-1, UCS-2 or UCS-4 text, now and then with a quote or a line break to escape."""
    rng = random.Random("catalogue")
    vocabularies = {kind: _vocabulary(rng, alphabet) for kind, alphabet in _ALPHABETS.items()}
    catalogue = []
    for i in range(records):
        # Half the descriptions in Latin-1 text, the rest in UCS-2 and UCS-4; most of them
        # short, a few long (the square makes the lengths lean towards 300).
        kind = rng.choice(("latin1", "latin1", "latin1", "ucs2", "ucs2", "ucs4"))
        length = min(3000, int(300 * 10 ** (rng.random() ** 2)))
        description = _text(rng, vocabularies[kind], length, kind)
        if rng.random() < 0.3:
            at = rng.randrange(len(description))
            description = description[:at] + rng.choice(('"', "\n", "\n\n")) + description[at:]
        catalogue.append({
            "id": 100000 + i,
            "name": f"project-{rng.randrange(16**6):06x}",
            "language": _KIND_NAMES[kind],
            "stars": rng.randrange(0, 50000),
            "updated": f"2024-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}",
            "tags": [rng.choice(vocabularies["latin1"]) for _ in range(rng.randrange(0, 4))],
            "description": description,
        })
    return catalogue


# Generated at run time (a few seconds) rather than kept in data/: the catalogue alone would add
# 3.3 MB to the repository, and data/ holds the public documents byte for byte.
GENERATED_CORPUS = [("catalogue (generated)", _catalogue)]
TEXT_DOCUMENTS = [(f"200 {_KIND_NAMES[kind]} strs of 2000", lambda kind=kind: _long_strs(kind))
                  for kind in _ALPHABETS]


def corpus_files(corpus_dir: Path) -> list[Path]:
    files = []
    if corpus_dir.is_dir():
        files = sorted(p for p in corpus_dir.iterdir() if p.suffix == ".json" and p.is_file())
    if not files:
        # A run on the small documents alone would miss every goal without saying why.
        raise CorpusNotFound(f"no *.json corpus documents in {corpus_dir} (the repository's "
                             f"data/ folder holds them; --corpus DIR names another folder)")
    return files


def load_documents(corpus_dir: Path, extra_files: list[str], notes: list[str]) -> list[Document]:
    docs: list[Document] = []
    for path in corpus_files(corpus_dir):
        docs.append(_from_bytes(path.name, "corpus", path.read_bytes(), path))
    taken = {d.name for d in docs}
    for name in extra_files:
        path = Path(name)
        # Two files of one name from different folders keep apart by their full path.
        label = path.name if path.name not in taken else str(path)
        taken.add(label)
        try:
            docs.append(_from_bytes(label, "extra", path.read_bytes(), path))
        except (OSError, UnicodeDecodeError, ValueError) as exc:
            notes.append(f"{name}: skipped, not a readable UTF-8 JSON file ({exc})")
    for label, make in GENERATED_CORPUS:
        docs.append(_from_value(label, make(), "corpus"))
    for label, make in SMALL_DOCUMENTS:
        docs.append(_from_value(label, make()))
    for label, make in TEXT_DOCUMENTS:
        docs.append(_from_value(label, make(), "text"))
    return docs
