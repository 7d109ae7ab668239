#!/usr/bin/python3
"""The demo runtime's manual route against a real demo runtime process on loopback: the archive
and its headers, the 304, what the archive holds, and the fault flags.

Argument: the demo runtime script.
"""
import hashlib
import http.client
import io
import sqlite3
import subprocess
import sys
import tarfile
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else None
PATH = "/api/app/manual.tar.zst"
KEY = "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f"


class Demo:
    def __init__(self, *args):
        self.process = subprocess.Popen(["/usr/bin/python3", SCRIPT, "--port", "0", "--deployment-key", KEY, *args],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])

    def get(self, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request("GET", PATH, headers=headers or {})
            answer = conn.getresponse()
            try:
                body = answer.read()
            except http.client.IncompleteRead as short:
                body = None if short.partial is None else ("short", len(short.partial))
            return answer.status, {k.lower(): v for k, v in answer.getheaders()}, body
        finally:
            conn.close()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()


def untar(archive):
    raw = subprocess.run(["zstd", "-dc"], input=archive, stdout=subprocess.PIPE, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(raw)) as tar:
        return {m.name: (m, tar.extractfile(m).read() if m.isfile() else None) for m in tar.getmembers()}


class DemoManualTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()

    def test_archive_headers_and_revalidation(self):
        status, headers, archive = self.demo.get()
        self.assertEqual(status, 200)
        self.assertEqual(headers["x-manual-sha256"], hashlib.sha256(archive).hexdigest())
        self.assertEqual(headers["x-quinlet-current-key"], KEY)
        self.assertRegex(headers["etag"], r'^"[0-9a-f]{64}"$')
        status, again, body = self.demo.get({"If-None-Match": headers["etag"]})
        self.assertEqual((status, body), (304, b""))
        for name in ("etag", "x-manual-sha256", "x-quinlet-current-key"):
            self.assertEqual(again[name], headers[name])
        self.assertEqual(self.demo.get({"If-None-Match": '"' + "0" * 64 + '"'})[0], 200)

    def test_archive_holds_regular_files_and_a_search_index_of_every_document(self):
        _, _, archive = self.demo.get()
        entries = untar(archive)
        self.assertTrue(all(member.isfile() for member, _ in entries.values()))
        for path in ("README.md", "docs/parameters.md", "zh/troubleshooting.md", "images/panel.png",
                     "images/logo.svg", "pdf/quick-reference.pdf", ".search.sqlite"):
            self.assertIn(path, entries)
        self.assertTrue(entries["pdf/quick-reference.pdf"][1].startswith(b"%PDF-"))
        with tempfile.NamedTemporaryFile(suffix=".sqlite") as f:
            f.write(entries[".search.sqlite"][1])
            f.flush()
            db = sqlite3.connect(f.name)
            paths = {row[0] for row in db.execute("SELECT DISTINCT path FROM chunks")}
            pages = db.execute("SELECT page, length(trim(text)) > 0 FROM chunks WHERE page IS NOT NULL "
                               "ORDER BY page").fetchall()
            db.close()
        self.assertEqual(paths, {p for p in entries if p.endswith(".md")} | {"pdf/quick-reference.pdf"})
        self.assertEqual(pages, [(1, 1), (2, 0)])  # the scanned page has no text


class FaultFlagsTest(unittest.TestCase):
    def run_demo(self, *flags):
        demo = Demo(*flags)
        self.addCleanup(demo.stop)
        return demo.get()

    def test_status_flag(self):
        self.assertEqual(self.run_demo("--manual-status", "404")[0], 404)

    def test_header_flags(self):
        _, headers, _ = self.run_demo("--manual-omit-header", "etag", "--manual-break-header", "x-manual-sha256",
                                      "--manual-break-header", "x-quinlet-current-key")
        self.assertNotIn("etag", headers)
        self.assertEqual(len(headers["x-manual-sha256"]), 63)
        self.assertNotEqual(headers["x-quinlet-current-key"], KEY)
        _, weak, _ = self.run_demo("--manual-break-header", "etag")
        self.assertRegex(weak["etag"], r'^W/"[0-9a-f]{64}"$')

    def test_drop_flag_ends_the_body_short(self):
        status, _, body = self.run_demo("--manual-drop-after", "1000")
        self.assertEqual((status, body), (200, ("short", 1000)))


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
