"""The manual client, the PDF engine and the manual tool in the real Player (WebKitGTK).

An app page of a loopback runtime loads web/test/assistant/manual-page-entry.ts (built as the
assistant script is built, pdf.js as a lazy part) and works against the Player's real manual
cache with the demo app's manual (tools/demo-runtime/demo_manual.py): a synchronisation aborted
mid-download leaves no transfer open, the next one downloads and commits the archive, a second one revalidates with a 304, and the tool lists,
searches in English and Chinese, reads Markdown lines and both PDF pages, renders the scanned
PDF page and hands back a PNG image; pdf.js parses in a real worker and reads Chinese text
through the character maps carried in the script. Last, a manual call under another deployment key while the
runtime answers its deployment lookup with a 401, then with an HTML page, is refused with the bridge's text.

Argument: the player. Run under xvfb-run.
"""
import base64
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    STEP_SECONDS, Harness, run_bundle, check, demo_manual, png_size, summary)

PLAYER = sys.argv[1]
DEPLOYMENT_KEY = "3d9a6c1e-5f2b-4e8d-a7c0-1b2c3d4e5f60"

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Manual check</title></head>
<body><h1>Runtime page</h1>
<script src="/__harness.js"></script>
<script src="/manual-page.js"></script>
<script>
(async () => {
  const t = window.manualTest;
  const key = (await (await fetch("/api/deployment")).json()).deployment.currentKey;
  const run = async (id, start) => { start(id); return t.outcome(id); };
  const phase = (n) => harness.until(async () => (await (await fetch("/phase")).json()).phase === n, 60000);
  t.sync("aborted", key);
  setTimeout(() => t.abort("aborted", "stopped mid-download"), 300);
  await harness.report("aborted", await t.outcome("aborted"));
  await phase(1);
  await harness.report("first", await run("first", (id) => t.sync(id, key)));
  await phase(2);
  await harness.report("second", await run("second", (id) => t.sync(id, key)));
  const calls = [
    { action: "list", limit: 50 },
    { action: "search", query: "E101 pressure.limit" },
    { action: "search", query: "水泵过热" },
    { action: "read", path: "docs/parameters.md", startLine: 5, lineCount: 4 },
    { action: "read", path: "pdf/quick-reference.pdf" },
    { action: "read", path: "pdf/quick-reference.pdf", page: 2 },
    { action: "image", path: "pdf/quick-reference.pdf", page: 2 },
    { action: "image", path: "images/panel.png" },
    { action: "image", path: "images/logo.svg" },
  ];
  await harness.report("tool", await run("tool", (id) => t.tool(id, key, true, calls)));
  const snapshot = (await t.outcome("first")).value;
  const pdf = await run("pdf", (id) => t.file(id, snapshot, "pdf/quick-reference.pdf"));
  await harness.report("engine", await t.inspectPdf(pdf.value.data, 1));
  const jpx = await (await fetch("/jpx.pdf")).arrayBuffer();
  const jpxImage = await run("jpx", (id) =>
    t.pageImage(id, btoa(Array.from(new Uint8Array(jpx), (b) => String.fromCharCode(b)).join("")), 1));
  await harness.report("jpx", jpxImage.ok ? await t.pixelAt(jpxImage.value, 200, 200) : jpxImage);
  // Another deployment key makes the Player ask the runtime again, which now answers 401, then HTML.
  const refusal = async (n, currentKey) => {
    await phase(n);
    try {
      return { answered: await window.quinletPlayer.call("quinletPlayerManual",
                                                          { currentKey, operation: { action: "status" } }) };
    } catch (e) {
      return { refused: String(e) };
    }
  };
  await harness.report("scope401", await refusal(3, "4d9a6c1e-5f2b-4e8d-a7c0-1b2c3d4e5f61"));
  await harness.report("scopeHtml", await refusal(4, "5d9a6c1e-5f2b-4e8d-a7c0-1b2c3d4e5f62"));
})().catch((e) => harness.report("failure", String((e && e.stack) || e)));
</script></body></html>"""


def text_of(result):
    return "\n".join(part.get("text", "") for part in result["value"]["content"] if part["type"] == "text")


def check_tool(results, version, files):
    head = f"Manual version: {version}\nStatus: verified with Runtime\n"
    ok = [r for r in results if r["ok"]]
    check("tool: eight calls answer, the SVG is refused", len(ok) == 8 and not results[8]["ok"]
          and results[8]["error"] == "Error: Use a PNG, JPEG, WebP or GIF image.", results[8])
    if len(ok) < 8:
        return
    listed = text_of(results[0])
    names = sorted(p for p in files if p != demo_manual.SEARCH_INDEX)
    check("list: every document but the search index, with sizes",
          listed == head + f"Files: {len(names)}; offset: 0; nextOffset: none\n"
          + "\n".join(f"{p} ({files[p]} bytes)" for p in names), listed)
    english = text_of(results[1])
    check("search (English): hits with titles and numbered lines",
          english.startswith(head + "Matches: ") and "docs/troubleshooting.md:" in english
          and " \u2014 Alarm codes\n" in english and "pressure.limit" in english, english)
    chinese = text_of(results[2])
    check("search (Chinese): the Chinese troubleshooting page", "zh/troubleshooting.md:" in chinese
          and "水泵过热" in chinese, chinese)
    lines = text_of(results[3])
    check("read: Markdown lines 5 to 8", lines.startswith(head + "docs/parameters.md; totalLines: ")
          and "\n5: ## Flow\n6: \n7: | Identifier | Meaning | Range | Default |\n8: |---|" in lines, lines)
    pdf1, pdf2 = text_of(results[4]), text_of(results[5])
    check("read: PDF page 1 text", pdf1.startswith(head + "pdf/quick-reference.pdf; page: 1/2\n")
          and "Alarm E101" in pdf1, pdf1)
    check("read: the scanned PDF page asks for OCR", pdf2 == head + "pdf/quick-reference.pdf; page: 2/2\n"
          "No extractable text; OCR required. Use image with this page to inspect it.", pdf2)
    image = results[6]["value"]["content"]
    size = png_size(base64.b64decode(image[1]["data"])) if len(image) == 2 else None
    check("image: the scanned PDF page rendered as a PNG of 1131 x 1600 pixels",
          image[0]["text"] == head + "Path: pdf/quick-reference.pdf; page: 2"
          and image[1]["mimeType"] == "image/png" and size == (1131, 1600), (image[0], size))
    png = results[7]["value"]["content"]
    check("image: a PNG from the manual unchanged", png[1] == {"type": "image", "mimeType": "image/png",
          "data": base64.b64encode(files_bytes["images/panel.png"]).decode()}, png[0])


files_bytes = {}


def main():
    script = run_bundle("manual-page")
    files = demo_manual.manual_files()
    files_bytes.update(files)
    version, archive = demo_manual.pack(files)
    digest = hashlib.sha256(archive).hexdigest()
    big_version, big_archive = demo_manual.pack(demo_manual.manual_files(bulk_mib=24))
    with Harness(PLAYER, deployment_key=DEPLOYMENT_KEY) as h:
        h.route("/pages/check", PAGE)
        h.route("/manual-page.js", script, "text/javascript")
        h.route("/jpx.pdf", demo_manual.jpx_pdf(), "application/pdf")
        # First a large archive, whose download the page aborts: the transfer must be cancelled natively,
        # or the next synchronisation's begin would find it still open.
        h.route_manual(big_version, big_archive)
        h.route("/phase", json.dumps({"phase": 0}), "application/json")
        h.start()
        aborted = h.wait("aborted", 120)
        check("an abort mid-download answers the abort reason", aborted == {
            "ok": False, "error": "Error: stopped mid-download"}, aborted or h.results.get("failure"))
        h.route_manual(version, archive)
        h.route("/phase", json.dumps({"phase": 1}), "application/json")

        first = h.wait("first", 120)
        if not check("first synchronisation reported", first is not None, h.results.get("failure")):
            return
        sizes = {p: len(b) for p, b in files.items()}
        check("first synchronisation downloads and commits the archive",
              first.get("ok") and first["value"] == {"version": version, "archiveSha256": digest, "files": sizes,
                                                      "currentKey": h.deployment_key, "offline": False}, first)

        h.route_manual(version, archive, status=304)
        h.route("/phase", json.dumps({"phase": 2}), "application/json")
        second = h.wait("second", STEP_SECONDS)
        check("second synchronisation revalidates with a 304", second == first, second)

        tool = h.wait("tool", 120)
        if check("tool calls reported", tool is not None and tool.get("ok"), tool or h.results.get("failure")):
            check_tool(tool["value"], version, sizes)

        engine = h.wait("engine", STEP_SECONDS)
        check("engine: its worker half parses in the page (no worker started), and the Chinese line reads through"
              " the carried character maps", engine is not None and engine["workers"] == 0 and engine["pages"] == 2
              and "\u62a5\u8b66 E101" in engine["text"], engine or h.results.get("failure"))
        jpx = h.wait("jpx", STEP_SECONDS)
        check("engine: a JPEG 2000 image decodes through the carried wasm module",
              isinstance(jpx, list) and all(abs(a - b) < 12 for a, b in zip(jpx, (200, 40, 40))), jpx)

        # The runtime refuses the deployment lookup, then answers it with a page: the bridge's text for both.
        h.route("/api/deployment", json.dumps({"error": "unauthorized"}), "application/json", status=401)
        h.route("/phase", json.dumps({"phase": 3}), "application/json")
        refused = h.wait("scope401", STEP_SECONDS)
        check("a 401 from the deployment lookup is the bridge's invalid-request text",
              refused == {"refused": "Player bridge request is invalid: Runtime deployment scope failed: 401"},
              refused or h.results.get("failure"))
        h.route("/api/deployment", "<!doctype html><title>Sign in</title>")
        h.route("/phase", json.dumps({"phase": 4}), "application/json")
        refused = h.wait("scopeHtml", STEP_SECONDS)
        check("an HTML page where the deployment was expected is the same text with the engine's words",
              refused == {"refused": "Player bridge request is invalid: The string did not match the expected "
                                     "pattern."}, refused or h.results.get("failure"))


if __name__ == "__main__":
    main()
    sys.exit(summary())
