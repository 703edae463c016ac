"""The documents the bench reads and writes.

Three kinds: the corpus (every *.json file of the repository's data/ folder), extra files named on
the command line, and small synthetic documents that expose the fixed cost of one call. Each
document is held as bytes, as str and as the Python value `json.loads` makes of it, so every
library starts from the same input.
"""
from __future__ import annotations

import dataclasses
import json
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
    kind: str  # "corpus", "extra" or "small"
    data: bytes  # UTF-8 text
    text: str
    value: object  # what json.loads makes of it
    path: Optional[Path] = None  # the file, for documents read from one

    @property
    def size(self) -> int:
        return len(self.data)


def _from_bytes(name: str, kind: str, data: bytes, path: Optional[Path] = None) -> Document:
    text = data.decode("utf-8")
    return Document(name, kind, data, text, json.loads(text), path)


def _from_value(name: str, value: object) -> Document:
    data = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
    return _from_bytes(name, "small", data)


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
    for label, make in SMALL_DOCUMENTS:
        docs.append(_from_value(label, make()))
    return docs
