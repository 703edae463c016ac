"""A catalogue-shaped document for the output-memory checks: a few thousand records whose
descriptions are 300 to 3,000 code points of Latin-1, UCS-2 or UCS-4 text (one kind per
record, in turn), built from a fixed seed so every run writes the same bytes (about 3 MB of
JSON with the default record count)."""
import random

_LATIN1 = "abcdefghijklmnopqrstuvwxyz éèàüöäßçñøå"
_UCS2 = "abcdefghij привет мир κόσμος 日本語の説明文 한국어 עברית"
_UCS4 = "abcdefghij 😀🎉🚀 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 日本 ñ"


def catalogue(records: int = 950, seed: int = 20) -> list:
    rng = random.Random(seed)
    alphabets = (_LATIN1, _UCS2, _UCS4)
    out = []
    for i in range(records):
        alphabet = alphabets[i % 3]
        length = rng.randint(300, 3000)
        description = "".join(rng.choices(alphabet, k=length))
        out.append({
            "id": i,
            "name": f"project-{i:05d}",
            "description": description,
            "stars": rng.randint(0, 100000),
            "score": rng.random(),
            "tags": [f"tag{rng.randint(0, 99)}" for _ in range(rng.randint(1, 5))],
            "archived": rng.random() < 0.1,
            "homepage": None if i % 4 else f"https://example.org/p/{i}",
        })
    return out
