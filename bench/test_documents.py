"""Tests of the bench's corpus lookup: a run without the corpus must stop and say where it
looked, never go on with the small documents alone (every goal would then read "missed")."""
import json
import re

import pytest

from bench.documents import DEFAULT_CORPUS, CorpusNotFound, corpus_files, load_documents


def _missing(tmp_path):
    return tmp_path / "absent"


def _empty(tmp_path):
    return tmp_path


def _no_json(tmp_path):
    (tmp_path / "notes.txt").write_text("{}")
    (tmp_path / "nested.json").mkdir()
    return tmp_path


@pytest.mark.parametrize("make", [_missing, _empty, _no_json])
def test_no_corpus_stops_naming_the_folder(tmp_path, make):
    folder = make(tmp_path)
    with pytest.raises(CorpusNotFound, match=re.escape(str(folder))):
        load_documents(folder, [], [])


def test_default_corpus_is_the_repositorys():
    names = [p.name for p in corpus_files(DEFAULT_CORPUS)]
    assert names == ["canada.json", "citm_catalog.json", "github_events.json", "mesh.json",
                     "twitter.json"]


def _kind(s: str) -> int:
    top = max(map(ord, s))
    return 1 if top < 256 else 2 if top < 65536 else 4


def test_generated_documents_have_the_shape_and_kinds_they_name():
    from bench.documents import GENERATED_CORPUS, TEXT_DOCUMENTS
    lists = {label: make() for label, make in TEXT_DOCUMENTS}
    for (label, strs), kind in zip(lists.items(), (1, 2, 4)):
        assert len(strs) == 200 and {len(s) for s in strs} == {2000}, label
        assert {_kind(s) for s in strs} == {kind} and not any(s.isascii() for s in strs)
    (label, make), = GENERATED_CORPUS
    records = make()
    assert make() == records  # the same text on every run
    lengths = [len(r["description"]) for r in records]
    assert len(records) == 2000 and min(lengths) >= 300 and max(lengths) <= 3002
    assert {_kind(r["description"]) for r in records} == {1, 2, 4}
    size = len(json.dumps(records, ensure_ascii=False, separators=(",", ":")).encode())
    assert 3_000_000 < size < 4_000_000
