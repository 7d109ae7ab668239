#!/usr/bin/python3
"""Builds a manual search index (".search.sqlite") the way the manual build does, with
python3-jieba cutting non-ASCII text, for tests and benchmarks.

  build_search_index.py --from FIXTURE.json OUT.sqlite
  build_search_index.py --synthetic CHUNKS OUT.sqlite   (also writes OUT.query.txt: a 64-term query)

FIXTURE.json: {"user_version": 1 (optional), "chunks": [{"id", "path", "heading", "page",
"start_line", "text", "reference"}, ...], "sql": ["statement run after the build", ...] (optional)}.
A chunk may give "terms": {"heading": "...", "path": "...", "body": "..."} to set the indexed
texts of its three columns instead of its heading, path and text.
"""
import argparse
import json
import os
import random
import re
import sqlite3
import sys
import tempfile
import unicodedata

import jieba

SCHEMA = """
CREATE TABLE chunks(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  heading TEXT NOT NULL,
  page INTEGER,
  start_line INTEGER NOT NULL,
  text TEXT NOT NULL,
  reference INTEGER
);
CREATE VIRTUAL TABLE search USING fts5(heading, path, body, content='');
"""

_ascii_separator = re.compile(r"[^a-z0-9._\-]+")


def _letter_or_digit(ch):
    # Alphabetic or a number of category Nd, Nl, No (Python lacks the Alphabetic property;
    # isalpha() misses only Other_Alphabetic marks, which the fixtures do not use).
    return ch.isalpha() or unicodedata.category(ch) in ("Nd", "Nl", "No")


def words(text):
    """The index's words of a text, in text order, repeats kept."""
    text = text.lower()
    out = [w.strip("._-") for w in _ascii_separator.split(text)]
    out = [w for w in out if w]
    run = []
    for ch in text + "\0":
        if ord(ch) >= 0x80 and _letter_or_digit(ch):
            run.append(ch)
            continue
        if run:
            for piece in jieba.cut_for_search("".join(run), HMM=False):
                if any(_letter_or_digit(c) for c in piece):
                    out.append(piece)
            run = []
    return out


def encode(word):
    return "t" + word.encode("utf-8").hex()


def terms(text):
    return " ".join(encode(w) for w in words(text))


def build(out_path, chunks, user_version=1, sql=()):
    if os.path.exists(out_path):
        os.remove(out_path)
    db = sqlite3.connect(out_path)
    db.executescript(SCHEMA)
    for c in chunks:
        db.execute(
            "INSERT INTO chunks(id,path,heading,page,start_line,text,reference) VALUES(?,?,?,?,?,?,?)",
            (c["id"], c["path"], c["heading"], c.get("page"), c["start_line"], c["text"], c.get("reference", 1)),
        )
        t = c.get("terms", {})
        db.execute(
            "INSERT INTO search(rowid,heading,path,body) VALUES(?,?,?,?)",
            (
                c["id"],
                terms(t.get("heading", c["heading"])),
                terms(t.get("path", c["path"])),
                terms(t.get("body", c["text"])),
            ),
        )
    for statement in sql:
        db.execute(statement)
    db.execute(f"PRAGMA user_version={int(user_version)}")
    db.commit()
    db.execute("VACUUM")
    db.close()


def synthetic(count, seed=7):
    """`count` chunks of mixed English identifiers and Chinese dictionary words, and a query of 64 terms."""
    rng = random.Random(seed)
    with open(os.path.join(os.path.dirname(jieba.__file__), "dict.txt"), encoding="utf-8") as f:
        han = [line.split(" ", 1)[0] for line in f]
    han = [w for w in han if 2 <= len(w) <= 4 and all("\u4e00" <= ch <= "\u9fd5" for ch in w)]
    han = rng.sample(han, 3000)
    syllables = ["ka", "lo", "mi", "ter", "on", "ra", "sel", "vi", "dus", "pe", "no", "qua", "zen", "bri"]
    english = sorted({"".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))) for _ in range(4000)})
    idents = [f"{rng.choice(english)}_{rng.choice(english)}" for _ in range(500)]

    def sentence():
        parts = []
        for _ in range(rng.randint(5, 10)):
            r = rng.random()
            if r < 0.55:
                parts.append(rng.choice(english))
            elif r < 0.65:
                parts.append(rng.choice(idents))
            else:
                parts.append("".join(rng.choice(han) for _ in range(rng.randint(1, 4))) + "，")
        return " ".join(parts)

    chunks = []
    for i in range(1, count + 1):
        lines = [sentence() for _ in range(rng.randint(3, 8))]
        chunks.append(
            {
                "id": i,
                "path": f"docs/section-{i // 50}/page-{i % 50}.md",
                "heading": " ".join(rng.choice(english) for _ in range(3)),
                "page": None,
                "start_line": rng.randint(1, 400),
                "text": "\n".join(lines),
                "reference": rng.choice([0, 1, 1, 1]),
            }
        )
    # Query words until the query has exactly 64 distinct terms (Chinese words add their n-grams).
    candidates = rng.sample(english, 40) + rng.sample(idents, 8) + rng.sample(han, 60)
    query, seen = [], set()
    for w in candidates:
        more = seen | {encode(t) for t in words(w)}
        if len(more) <= 64:
            query.append(w)
            seen = more
        if len(seen) == 64:
            break
    return chunks, " ".join(query)


def main():
    ap = argparse.ArgumentParser()
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--from", dest="fixture")
    src.add_argument("--synthetic", type=int)
    ap.add_argument("out")
    args = ap.parse_args()
    jieba.setLogLevel(60)
    jieba.dt.tmp_dir = tempfile.gettempdir()
    tmp = args.out + ".tmp"
    if args.fixture:
        with open(args.fixture, encoding="utf-8") as f:
            spec = json.load(f)
        build(tmp, spec["chunks"], spec.get("user_version", 1), spec.get("sql", []))
    else:
        chunks, query = synthetic(args.synthetic)
        build(tmp, chunks)
        with open(args.out + ".query.txt", "w", encoding="utf-8") as f:
            f.write(query + "\n")
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
