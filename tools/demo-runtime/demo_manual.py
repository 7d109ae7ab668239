"""The demo app's manual, served by the demo VovorarUraz at GET /api/app/manual.tar.zst.

The archive holds the Markdown sources in manual/, two PNG images and a two-page PDF drawn
here (page 1 with text, page 2 a scanned page without text), and the ".search.sqlite" index
built by tools/search-fixtures/build_search_index.py. It is tar compressed with zstd; the answer
carries the entity tag (the manual version), "x-manual-sha256" (the archive's digest) and
"x-quinlet-current-key" (the deployment key), and a matching If-None-Match gets a 304.
Flags make it fail on purpose, for the tests.

Run alone, it writes the archive: demo_manual.py OUT.tar.zst [--bulk-mib N]
"""
import base64
import hashlib
import io
import os
import random
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "manual")
MANUAL_PATH = "/api/app/manual.tar.zst"
SEARCH_INDEX = ".search.sqlite"
PDF_PATH = "pdf/quick-reference.pdf"
HEADERS = ("etag", "x-manual-sha256", "x-quinlet-current-key")


def add_arguments(parser):
    g = parser.add_argument_group("manual")
    g.add_argument("--manual-status", type=int, default=None, help="answer the manual with this status and no body")
    g.add_argument("--manual-omit-header", action="append", default=[], choices=HEADERS,
                   help="leave this header out (repeatable)")
    g.add_argument("--manual-break-header", action="append", default=[], choices=HEADERS,
                   help="send a malformed value: a weak or upper-case entity tag, a short digest, another key")
    g.add_argument("--manual-drop-after", type=int, default=None,
                   help="send the head and this many body bytes, then drop the connection")
    g.add_argument("--manual-bulk-mib", type=int, default=0,
                   help="add this many MiB of incompressible files (benchmarks)")


# ---------------------------------------------------------------- images

def png(width, height, pixel):
    """An RGB PNG whose pixel(x, y) answers (r, g, b)."""
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    head = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def panel_png():
    # A front panel: dark housing, a display, three buttons and a status light.
    def pixel(x, y):
        if 20 <= x < 220 and 20 <= y < 80:
            return (40, 70, 60) if (y // 6) % 3 else (120, 220, 170)
        for i, colour in enumerate(((70, 140, 230), (90, 190, 110), (220, 80, 70))):
            cx, cy = 50 + i * 70, 115
            if (x - cx) ** 2 + (y - cy) ** 2 < 15 ** 2:
                return colour
        if (x - 260) ** 2 + (y - 40) ** 2 < 9 ** 2:
            return (240, 180, 40)
        return (55, 58, 66)
    return png(280, 150, pixel)


def flow_diagram_png():
    # Tank, pump and meter as boxes joined by a pipe.
    boxes = ((20, 40, 80, 120), (140, 55, 200, 105), (260, 60, 310, 100))

    def pixel(x, y):
        for x0, y0, x1, y1 in boxes:
            if x0 <= x < x1 and y0 <= y < y1:
                edge = x in (x0, x1 - 1) or y in (y0, y1 - 1)
                return (30, 60, 120) if edge else (200, 220, 245)
        if 76 <= y < 84 and 80 <= x < 260:
            return (90, 90, 90)
        return (255, 255, 255)
    return png(330, 160, pixel)


# ---------------------------------------------------------------- PDF

PDF_PAGE1_LINES = [
    ("F1", 20, "Demo Station - quick reference"),
    ("F1", 12, "Start: press Prime, wait for a steady flow, then press Start."),
    ("F1", 12, "Stop: press Stop; the pump ramps down over ramp_down_s seconds."),
    ("F1", 12, "Alarm E101: line pressure above pressure.limit. Open the outlet valve, press Reset."),
    ("F1", 12, "Alarm E110: pump overheated. Let it cool for 15 minutes."),
    ("F2", 12, "\u62a5\u8b66 E101\uff1a\u7ba1\u8def\u538b\u529b\u8fc7\u9ad8\u3002"),
]


def pdf_text_ops():
    ops, y = [], 780
    for font, size, text in PDF_PAGE1_LINES:
        if font == "F2":
            shown = "<" + text.encode("utf-16-be").hex() + ">"
        else:
            shown = "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"
        ops.append(f"BT /{font} {size} Tf 56 {y} Td {shown} Tj ET")
        y -= 36 if size > 12 else 24
    return "\n".join(ops).encode("latin-1")


def scan_pixels(width, height):
    """Greyish paper with rows of dark words where the lines of a typed page would be."""
    rng = random.Random(3)
    ink = [[False] * width for _ in range(height)]
    for top in range(30, height - 36, 16):
        x, end = 24, width - 24 - (rng.randint(0, 80) if rng.random() < 0.3 else 0)
        while x < end:
            word = rng.randint(6, 26)
            for y in range(top, top + 6):
                for i in range(x, min(x + word, end)):
                    ink[y][i] = rng.random() < 0.85
            x += word + rng.randint(4, 6)
    return bytes(60 + rng.randint(-20, 20) if ink[y][x] else 225 + rng.randint(-12, 12)
                 for y in range(height) for x in range(width))


def pdf_document():
    """A4, two pages: text in Helvetica and a Chinese line in a CID font (its character map comes
    from the viewer's bundled maps), then a page that is one scanned image."""
    w, h = 240, 340
    scan = zlib.compress(scan_pixels(w, h), 9)
    page2 = b"q 500 0 0 708 47 67 cm /Im1 Do Q"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R"
        b" /Resources << /Font << /F1 7 0 R /F2 8 0 R >> >> >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R"
        b" /Resources << /XObject << /Im1 10 0 R >> >> >>",
        None,  # 5: page 1 content
        None,  # 6: page 2 content
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H"
        b" /DescendantFonts [9 0 R] >>",
        b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light"
        b" /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >>"
        b" /FontDescriptor 11 0 R >>",
        None,  # 10: the scan
        b"<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880]"
        b" /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>",
    ]

    def stream(dictionary, data):
        return dictionary.replace(b">>", b"/Length %d >>" % len(data), 1) + b"\nstream\n" + data + b"\nendstream"

    objects[4] = stream(b"<< >>", pdf_text_ops())
    objects[5] = stream(b"<< >>", page2)
    objects[9] = stream(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray"
                        b" /BitsPerComponent 8 /Filter /FlateDecode >>" % (w, h), scan)
    return pdf_file(objects)


def pdf_file(objects):
    """A PDF of these object bodies (object 1 the catalogue), with its cross-reference table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


# A 16 x 16 JPEG 2000 code stream of one colour, rgb(200, 40, 40), for the viewer's JPEG 2000 decoder.
RED_J2K = base64.b64decode(
    "/0//UQAvAAAAAAAQAAAAEAAAAAAAAAAAAAAAEAAAABAAAAAAAAAAAAADDwEBDwEBDwEB/1IADAAAAAEBBAQEAAH/XAAQQICIiJCIiJCIiJCIiJD/"
    "ZAAlAAFDcmVhdGVkIGJ5IE9wZW5KUEVHIHZlcnNpb24gMi41LjD/kAAKAAAAAAApAAH/k8f+DAYGHr+A3/iQGALWB4CAgICAgICAgICAgP/Z")


def jpx_pdf():
    """One 200 x 200 page filled by that image."""
    content = b"q 200 0 0 200 0 0 cm /Im1 Do Q"
    return pdf_file([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        b" /Resources << /XObject << /Im1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        b"<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /Filter /JPXDecode /Length %d >>\nstream\n%s"
        b"\nendstream" % (len(RED_J2K), RED_J2K),
    ])


def many_page_pdf(pages):
    """A PDF of `pages` Letter pages, each with a few lines of text."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for p in range(1, pages + 1):
        ops = ("BT /F1 14 Tf 72 720 Td 18 TL " + " ".join(
            f"(Page {p}, line {i}: dose and flow settings for the station.) '" for i in range(30)) + " ET").encode()
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(ops), ops))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % len(objects))
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    return pdf_file(objects)


# ---------------------------------------------------------------- search index

def markdown_sections(path, text):
    """One chunk per heading section: its heading, first line and lines."""
    sections, current = [], None
    for number, line in enumerate(text.split("\n"), start=1):
        if line.startswith("#"):
            current = {"path": path, "heading": line.lstrip("#").strip(), "start_line": number, "lines": []}
            sections.append(current)
        if current is None:
            current = {"path": path, "heading": path, "start_line": number, "lines": []}
            sections.append(current)
        current["lines"].append(line)
    return [dict(s, text="\n".join(s["lines"]).rstrip("\n")) for s in sections]


def build_index(files, out_path):
    sys.path.insert(0, os.path.join(HERE, "..", "search-fixtures"))
    import build_search_index  # noqa: E402: the project's own index builder
    import jieba

    jieba.setLogLevel(60)
    jieba.dt.tmp_dir = tempfile.gettempdir()
    chunks = []
    for path in sorted(files):
        if path.endswith(".md"):
            chunks += markdown_sections(path, files[path].decode("utf-8"))
    page1 = "\n".join(text for _, _, text in PDF_PAGE1_LINES)
    for page, text in ((1, page1), (2, "")):
        chunks.append({"path": PDF_PATH, "heading": f"Quick reference, page {page}", "page": page,
                       "start_line": 1, "text": text})
    for number, c in enumerate(chunks, start=1):
        c["id"] = number
        c["reference"] = 0 if c["path"] == "docs/parameters.md" else 1
    build_search_index.build(out_path, chunks)


# ---------------------------------------------------------------- archive

def manual_files(bulk_mib=0):
    files = {}
    for root, _, names in os.walk(SOURCES):
        for name in names:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, SOURCES).replace(os.sep, "/")] = f.read()
    files["images/panel.png"] = panel_png()
    files["images/flow-diagram.png"] = flow_diagram_png()
    files[PDF_PATH] = pdf_document()
    rng = random.Random(11)
    left, n = bulk_mib * 1024 * 1024, 0
    while left > 0:
        size = min(left, 16 * 1024 * 1024)
        files[f"bulk/blob-{n:02d}.bin"] = rng.randbytes(size)
        left -= size
        n += 1
    with tempfile.TemporaryDirectory() as tmp:
        index = os.path.join(tmp, SEARCH_INDEX)
        build_index(files, index)
        with open(index, "rb") as f:
            files[SEARCH_INDEX] = f.read()
    return files


def pack(files):
    """tar (regular files only, fixed metadata) compressed by the zstd tool; the tar's digest is
    the manual version."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for path in sorted(files):
            info = tarfile.TarInfo(path)
            info.size, info.mtime, info.mode = len(files[path]), 0, 0o644
            tar.addfile(info, io.BytesIO(files[path]))
    tar_bytes = raw.getvalue()
    zstd = subprocess.run(["zstd", "-q", "-c", "-3", "-T0"], input=tar_bytes, stdout=subprocess.PIPE, check=True)
    return hashlib.sha256(tar_bytes).hexdigest(), zstd.stdout


class DemoManual:
    """Built once in the background when the server starts; requests wait for it. `requests` lists the
    status of every archive request answered so far (tests read it from GET /__manual-requests)."""

    def __init__(self, opts):
        self.opts = opts
        self.requests = []
        self.ready = threading.Event()
        self.version = self.archive = self.digest = None
        self.error = None
        threading.Thread(target=self._build, daemon=True).start()

    def _build(self):
        try:
            self.version, self.archive = pack(manual_files(self.opts.manual_bulk_mib))
            self.digest = hashlib.sha256(self.archive).hexdigest()
        except Exception as error:  # served as a 500 with the reason
            self.error = f"{type(error).__name__}: {error}"
        self.ready.set()

    def _headers(self):
        o = self.opts
        values = {"etag": f'"{self.version}"', "x-manual-sha256": self.digest,
                  "x-quinlet-current-key": o.deployment_key}
        broken = {"etag": f'W/"{self.version}"', "x-manual-sha256": self.digest[:-1],
                  "x-quinlet-current-key": o.deployment_key + "-old"}
        for name in o.manual_break_header:
            values[name] = broken[name]
        for name in o.manual_omit_header:
            values.pop(name, None)
        values["Cache-Control"] = "no-cache"
        return values

    def serve(self, handler):
        self.ready.wait()
        o = self.opts
        if self.error is not None:
            self.requests.append(500)
            return handler.send(500, self.error + "\n", "text/plain")
        if o.manual_status is not None:
            self.requests.append(o.manual_status)
            return handler.send(o.manual_status, "", "text/plain")
        headers = self._headers()
        revalidated = handler.headers.get("If-None-Match") == f'"{self.version}"'
        self.requests.append(304 if revalidated else 200)
        if revalidated:
            handler.send_response(304)
            for name, value in headers.items():
                handler.send_header(name, value)
            handler.end_headers()
            return None
        handler.send_response(200)
        handler.send_header("Content-Type", "application/zstd")
        handler.send_header("Content-Length", str(len(self.archive)))
        for name, value in headers.items():
            handler.send_header(name, value)
        handler.end_headers()
        body = self.archive if o.manual_drop_after is None else self.archive[:o.manual_drop_after]
        step = 256 * 1024
        for offset in range(0, len(body), step):
            handler.wfile.write(body[offset:offset + step])
        if o.manual_drop_after is not None:
            handler.wfile.flush()
            handler.close_connection = True
            handler.connection.shutdown(2)  # the body ends short of its Content-Length
        return None


def main():
    import argparse
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--bulk-mib", type=int, default=0)
    args = p.parse_args()
    version, archive = pack(manual_files(args.bulk_mib))
    with open(args.out, "wb") as f:
        f.write(archive)
    print(f"version {version}\nsha256 {hashlib.sha256(archive).hexdigest()}\nbytes {len(archive)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
