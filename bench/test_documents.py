"""Tests of the bench's corpus lookup: a run without the corpus must stop and say where it
looked, never go on with the small documents alone (every goal would then read "missed")."""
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
