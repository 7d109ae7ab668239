#!/usr/bin/python3
"""Cuts a generated corpus with the `segment` probe and with python3-jieba's search mode
(HMM off) and fails on the first lines that differ. Usage: segment_differential.py SEGMENT [LINES]"""
import os
import random
import subprocess
import sys
import tempfile

import jieba

SEP = " / "


def dictionary_words():
    words = []
    with open(os.path.join(os.path.dirname(jieba.__file__), "dict.txt"), encoding="utf-8") as f:
        for line in f:
            words.append(line.split(" ", 1)[0])
    return words


def corpus(rng, words, count):
    han = lambda: chr(rng.randint(0x4E00, 0x9FD5))
    # Runs of a doubled-character word ("一一一") and these strings have routes of equal score:
    # they pin the tie rule (the longer first word wins).
    doubled = [w[0] for w in words if len(w) == 2 and w[0] == w[1]]
    ties = ["一一一", "丁丁丁", "垒上垒", "框上框", "框下框", "炕下炕", "稷下喙", "签下签"]
    pieces = [
        lambda: rng.choice(words),
        lambda: rng.choice(words),
        lambda: rng.choice(words) + rng.choice(words),
        han,
        lambda: "".join(han() for _ in range(rng.randint(2, 6))),
        lambda: chr(rng.choice([rng.randint(0x9FD6, 0x9FFF), rng.randint(0x3400, 0x4DBF), rng.randint(0x20000, 0x2A6DF)])),
        lambda: rng.choice(["hello", "World", "API", "parse_json", "v1.2.3", "--flag", "C++", "c#", "AT&T", "e-mail", "50%", "IP", "Q版", "x86_64"]),
        lambda: "".join(rng.choice("abcXYZ0123456789") for _ in range(rng.randint(1, 5))),
        lambda: str(rng.randint(0, 100000)),
        lambda: chr(rng.randint(0xFF01, 0xFF5E)),  # full-width forms
        lambda: rng.choice("，。、；：？！“”‘’（）《》【】…—·"),
        lambda: rng.choice(" \t\u3000\u00a0\u2003\x0b\x0c"),
        lambda: rng.choice(".,;:!?()[]{}<>/\\|'\"`~@$^*=+#&%_-"),
        lambda: rng.choice(["αβγ", "Ωμέγα", "привет", "ひらがな", "カタカナ", "한국어", "ﬁ", "İstanbul", "ß", "🙂", "👍🏽", "\u0301", "\ufeff"]),
        lambda: "\r",
        lambda: rng.choice(words) + "\r" + rng.choice(words),
        lambda: rng.choice(doubled) * rng.randint(3, 7),
        lambda: rng.choice(ties),
    ]
    weights = [8, 4, 3, 3, 3, 1, 2, 2, 1, 1, 2, 2, 1, 1, 0.1, 0.1, 0.5, 0.5]
    lines = []
    for _ in range(count):
        n = rng.randint(1, 14)
        lines.append("".join(f() for f in rng.choices(pieces, weights, k=n)))
    lines.append("")
    return lines


def main():
    segment = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 6000
    jieba.setLogLevel(60)
    with tempfile.TemporaryDirectory(prefix="jieba-") as cache:
        jieba.dt.tmp_dir = cache
        return compare(segment, count)


def compare(segment, count):
    rng = random.Random(20261213)
    lines = corpus(rng, dictionary_words(), count)
    # A lone "\r" before the line end would be taken as part of it; keep CR inside lines only.
    lines = [l + "x" if l.endswith("\r") else l for l in lines]
    data = "".join(l + "\n" for l in lines).encode("utf-8")
    got = subprocess.run([segment], input=data, stdout=subprocess.PIPE, check=True).stdout
    got_lines = got.decode("utf-8").split("\n")
    if got_lines and got_lines[-1] == "":
        got_lines.pop()
    failures = 0
    for i, line in enumerate(lines):
        want = SEP.join(jieba.cut_for_search(line, HMM=False))
        have = got_lines[i] if i < len(got_lines) else "<missing>"
        if want != have:
            failures += 1
            if failures <= 10:
                print(f"line {i}: {line!r}\n  jieba:   {want!r}\n  segment: {have!r}")
    if len(got_lines) != len(lines):
        print(f"segment printed {len(got_lines)} lines for {len(lines)}")
        failures += 1
    print(f"{len(lines)} lines compared, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
