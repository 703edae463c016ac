"""The benchmark documents in the repository's data/ folder, shared by the whole-document tests.

A missing or incomplete folder is a collection error naming the folder, never a skip: without
it the whole-document checks would silently not run."""
import pathlib

CORPUS_DIR = pathlib.Path(__file__).resolve().parents[1] / "data"
CORPUS_NAMES = ["canada.json", "citm_catalog.json", "github_events.json", "mesh.json",
                "twitter.json"]


def corpus_files() -> list:
    missing = [name for name in CORPUS_NAMES if not (CORPUS_DIR / name).is_file()]
    if missing:
        raise FileNotFoundError(
            f"benchmark corpus incomplete: {', '.join(missing)} not found in {CORPUS_DIR} "
            "(the documents are part of the repository; restore them from git)")
    return [CORPUS_DIR / name for name in CORPUS_NAMES]
