#!/usr/bin/python3
"""Builds the manual archive fixtures into OUTDIR.

good/<writer>.tar.zst  one sample manual written by GNU tar (gnu, ustar, pax)
                       and bsdtar, each compressed by the zstd tool
edge/*.tar.zst         accepted corner cases
bad/*.tar.zst          archives that must be refused
tree/                  the sample manual as plain files

Bad and edge archives are written byte by byte here so that each carries
exactly the fault it is named for; their zstd frames use raw and RLE blocks,
which lets a tiny file decode to gigabytes.
"""
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys

BLOCK = 512
MAX_BLOCK = 128 * 1024


# ---------------------------------------------------------------- tar bytes

def header(name, size=0, typeflag=b"0", prefix=b"", linkname=b"", magic=b"ustar\x0000",
           break_checksum=False):
    if isinstance(name, str):
        name = name.encode()
    h = bytearray(BLOCK)
    h[0:len(name[:100])] = name[:100]
    h[100:108] = b"0000644\x00"
    h[108:116] = b"0000000\x00"
    h[116:124] = b"0000000\x00"
    h[124:136] = b"%011o\x00" % size
    h[136:148] = b"00000000000\x00"
    h[156:157] = typeflag
    h[157:157 + len(linkname)] = linkname
    h[257:265] = magic
    h[345:345 + len(prefix)] = prefix
    h[148:156] = b" " * 8
    checksum = sum(h) + (1 if break_checksum else 0)
    h[148:156] = b"%06o\x00 " % checksum
    return bytes(h)


def padded(data):
    return data + b"\x00" * (-len(data) % BLOCK)


def entry(name, data=b"", **kw):
    return header(name, len(data), **kw) + padded(data)


def record(typeflag, payload):
    """A metadata record (GNU long name 'L', long link 'K', PAX 'x' or 'g')."""
    return header("././@LongLink" if typeflag in (b"L", b"K") else "PaxHeader", len(payload),
                  typeflag=typeflag) + padded(payload)


def pax_payload(pairs):
    out = b""
    for key, value in pairs:
        body = b" %s=%s\n" % (key, value)
        length = len(body) + 1
        while len(str(length)) + len(body) != length:
            length += 1
        out += str(length).encode() + body
    return out


END = b"\x00" * (2 * BLOCK)


# ---------------------------------------------------------------- zstd bytes

def frame_header(window_log):
    # No content size, no checksum: the decoder relies on the window descriptor.
    return struct.pack("<I", 0xFD2FB528) + bytes([0x00, (window_log - 10) << 3])


def block_header(last, kind, size):
    value = (1 if last else 0) | (kind << 1) | (size << 3)
    return struct.pack("<I", value)[:3]


def raw_frame(data, window_log=17, zero_run=0):
    """A frame of raw blocks for `data`, then RLE blocks for `zero_run` zero bytes."""
    out = bytearray(frame_header(window_log))
    pieces = [data[i:i + MAX_BLOCK] for i in range(0, len(data), MAX_BLOCK)] or [b""]
    runs = []
    while zero_run > 0:
        runs.append(min(zero_run, MAX_BLOCK))
        zero_run -= runs[-1]
    for i, piece in enumerate(pieces):
        out += block_header(i == len(pieces) - 1 and not runs, 0, len(piece)) + piece
    for i, run in enumerate(runs):
        out += block_header(i == len(runs) - 1, 1, run) + b"\x00"
    return bytes(out)


def zero_file_entry(name, size):
    """Header of a file of `size` zero bytes and the bytes that follow it (as a zero run)."""
    return header(name, size), size + (-size % BLOCK)


# ---------------------------------------------------------------- the sample manual

SAMPLE = {
    "guide.md": b"# Guide\r\n\r\nFirst steps.\nSecond line\n",
    "docs/setup.md": b"# Setup\n\nInstall it.\n",
    "docs/.notes.md": b"hidden but valid\n",
    "docs/empty.md": b"",
    "images/logo.png": bytes(range(256)) * 8,
    "\u6307\u5357/\u6982\u8ff0.md".encode().decode(): "# \u6982\u8ff0\n\u6b22\u8fce\u4f7f\u7528\n".encode(),
    # Long enough to need a GNU long name, a PAX path or the ustar prefix.
    "reference/" + "chapter-one-installation-and-setup/" * 3 + "a-rather-long-file-name-for-this-page.md":
        b"# Deep\n\nA page with a long path.\n",
    "Docs-Upper/Readme.md": b"upper case folder\n",
    "scans/Report.PDF": b"%PDF-1.4\n% scanned\n",
}


def encode_terms(text):
    """The index's term form for ASCII text: "t" + hex of each lower-cased word."""
    words = re.findall(r"[A-Za-z0-9_.-]+", text)
    return " ".join("t" + w.strip("-._").lower().encode().hex() for w in words if w.strip("-._"))


def write_search_index(path):
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE chunks(id INTEGER PRIMARY KEY, path TEXT NOT NULL, heading TEXT NOT NULL,"
        " page INTEGER, start_line INTEGER NOT NULL, text TEXT NOT NULL, reference INTEGER NOT NULL);"
        "CREATE VIRTUAL TABLE search USING fts5(title, heading, body);"
        "PRAGMA user_version=1;")
    rows = [
        (1, "manual.pdf", "Page 1", 1, 1, "Welcome to the device", 0),
        (2, "manual.pdf", "Page 2", 2, 1, "  \n ", 0),
        (3, "guide.md", "Guide", None, 1, "# Guide\nFirst steps.\nSecond line", 0),
        (4, "scans/Report.PDF", "Page 1", 1, 1, "Scanned report", 0),
    ]
    db.executemany("INSERT INTO chunks VALUES(?,?,?,?,?,?,?)", rows)
    db.executemany("INSERT INTO search(rowid,title,heading,body) VALUES(?,?,?,?)",
                   [(r[0], encode_terms(r[1]), encode_terms(r[2]), encode_terms(r[5])) for r in rows])
    db.commit()
    db.close()


def build_tree(tree):
    shutil.rmtree(tree, ignore_errors=True)
    for rel, data in SAMPLE.items():
        target = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    with open(os.path.join(tree, "manual.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\n% fixture\n")
    write_search_index(os.path.join(tree, ".search.sqlite"))
    files = []
    for root, _, names in os.walk(tree):
        for name in names:
            files.append(os.path.relpath(os.path.join(root, name), tree))
    return sorted(files)


def run_pipeline(writer_cmd, cwd, list_path, out_path):
    with open(list_path, "rb") as names, open(out_path, "wb") as out:
        tar = subprocess.Popen(writer_cmd, cwd=cwd, stdin=names, stdout=subprocess.PIPE)
        zstd = subprocess.run(["zstd", "-q", "-c", "-3"], stdin=tar.stdout, stdout=out, check=False)
        tar.stdout.close()
        if tar.wait() != 0 or zstd.returncode != 0:
            sys.exit(f"fixture writer failed: {writer_cmd}")


def build_good(out, tree, files):
    gnu = ["tar", "--no-recursion", "--numeric-owner", "-T", "-", "-cf", "-"]
    writers = {
        "gnu": gnu[:-2] + ["--format=gnu", "-cf", "-"],
        "ustar": gnu[:-2] + ["--format=ustar", "-cf", "-"],
        "pax": gnu[:-2] + ["--format=pax", "-cf", "-"],
        "bsdtar": ["bsdtar", "-n", "-T", "-", "-cf", "-"],
    }
    os.makedirs(os.path.join(out, "good"), exist_ok=True)
    list_path = os.path.join(out, "tree-list.txt")
    with open(list_path, "w") as f:
        f.write("\n".join(files) + "\n")
    for name, cmd in writers.items():
        run_pipeline(cmd, tree, list_path, os.path.join(out, "good", name + ".tar.zst"))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def build_edge_and_bad(out):
    edge = os.path.join(out, "edge")
    bad = os.path.join(out, "bad")
    os.makedirs(edge, exist_ok=True)
    os.makedirs(bad, exist_ok=True)
    small = entry("a.md", b"# A\n")

    # Accepted corner cases.
    write(os.path.join(edge, "empty.tar.zst"), raw_frame(END))
    write(os.path.join(edge, "trailing-data.tar.zst"), raw_frame(small + END + b"not tar at all" * 1000))
    head, run = zero_file_entry("big.bin", 64 * 1024 * 1024)
    write(os.path.join(edge, "exactly-64mib.tar.zst"), raw_frame(head) + raw_frame(b"", zero_run=run + len(END)))
    half = len(small) // 2
    write(os.path.join(edge, "two-frames.tar.zst"), raw_frame(small[:half]) + raw_frame(small[half:] + END))
    write(os.path.join(edge, "no-end-blocks.tar.zst"), raw_frame(small))
    write(os.path.join(edge, "long-names.tar.zst"), raw_frame(
        record(b"L", b"gnu/" + b"n" * 150 + b".md\x00") + entry("ignored", b"g") +
        record(b"x", pax_payload([(b"path", b"pax/" + b"p" * 150 + b".md"), (b"mtime", b"1")])) +
        entry("ignored-too", b"p") +
        entry("name.md", b"u", prefix=b"ustar-prefix/dir") + END))

    # Refused archives.
    cases = {
        "traversal": entry("../x", b"evil"),
        "absolute": entry("/x", b"evil"),
        "symlink": entry("link", typeflag=b"2", linkname=b"/etc/passwd"),
        "hardlink": entry("hard", typeflag=b"1", linkname=b"a.md"),
        "device": entry("dev", typeflag=b"3"),
        "fifo": entry("fifo", typeflag=b"6"),
        "folder": entry("docs/", typeflag=b"5"),
        "pax-global": record(b"g", pax_payload([(b"comment", b"hi")])) + small,
        "duplicate-case": entry("Docs/a.md", b"1") + entry("docs/A.md", b"2"),
        "bad-checksum": header("a.md", 4, break_checksum=True) + padded(b"# A\n"),
        "long-name-traversal": record(b"L", b"../../evil.md\x00") + entry("ok.md", b"x"),
        "pax-path-absolute": record(b"x", pax_payload([(b"path", b"/tmp/evil.md")])) + entry("ok.md", b"x"),
        "not-utf8": entry(b"caf\xe9.md", b"x"),
        "huge-long-name": record(b"L", b"a" * 70000),
        "file-then-folder": entry("a", b"1") + entry("a/b", b"2"),
        "folder-then-file": entry("a/b", b"1") + entry("a", b"2"),
        "too-many-files": b"".join(entry("f/%05d" % i) for i in range(10001)),
    }
    for name, tar in cases.items():
        write(os.path.join(bad, name + ".tar.zst"), raw_frame(tar + END))

    # The stream ends inside the file's data.
    write(os.path.join(bad, "truncated-file.tar.zst"), raw_frame(header("a.md", 1000) + b"short"))
    head, run = zero_file_entry("big.bin", 64 * 1024 * 1024 + 1)
    write(os.path.join(bad, "file-over-64mib.tar.zst"), raw_frame(head) + raw_frame(b"", zero_run=run + len(END)))
    # Decodes to more than 1 GiB + 64 MiB of zeros after a valid archive.
    write(os.path.join(bad, "bomb.tar.zst"), raw_frame(small + END, zero_run=1_140_850_688))
    write(os.path.join(bad, "window-log-28.tar.zst"), raw_frame(small + END, window_log=28))
    whole = raw_frame(small + END)
    write(os.path.join(bad, "cut-frame.tar.zst"), whole[:-100])
    write(os.path.join(bad, "trailing-garbage.tar.zst"), whole + b"garbage!")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_manual_fixtures.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, "tree")
    files = build_tree(tree)
    build_good(out, tree, files)
    build_edge_and_bad(out)
    with open(os.path.join(out, "tree-files.txt"), "w") as f:
        for rel in files:
            f.write("%s\t%d\n" % (rel, os.path.getsize(os.path.join(tree, rel))))


if __name__ == "__main__":
    main()
