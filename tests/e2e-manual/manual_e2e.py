"""The manual cache in the real program (run under dbus-run-session and xvfb-run).

A loopback VovorarUraz serves an app page "/pages/manual", its deployment key and a manual
archive (GNU tar through zstd, with a search index built by the manual build's index tool). The
page hands the archive over in base64 chunks, commits it, reads a Markdown window and a PDF page,
searches in Chinese and in English, and posts every answer back as the JSON text it received.
The test compares those texts byte for byte and looks at the cache on disk. Around them: a call
with another deployment key is refused without forgetting the confirmed scope (an open download
survives it), and a reload of the page discards the open download.

Arguments: the player, the search index builder, a work folder for the fixture.
"""
import base64
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_support  # noqa: E402
from e2e_support import DEPLOYMENT_PATH, PLAYER_START_SECONDS, FakeRuntime, fresh_home, serve_loopback, summary  # noqa: E402

PLAYER = sys.argv[1]
INDEX_BUILDER = sys.argv[2]
WORK = sys.argv[3]
INSTANCE_ID = "6a1f0c2b-8d3e-4f5a-9b6c-7d8e9fa0b1c2"
CURRENT_KEY = "3f2a9c1e-7b4d-4e8a-9c6f-2d1b0a9e8f7c"
OTHER_KEY = "3F2A9C1E-7B4D-4E8A-9C6F-2D1B0A9E8F7C"  # the same UUID in upper case is another deployment
VERSION = hashlib.sha256(b"manual build 1").hexdigest()
CHUNK_BYTES = 393216  # the largest chunk: exactly 524,288 base64 characters
APP_FOLDER = "ai.halvo.quinlet.player"

GUIDE = "# Guide\r\n\r\nFirst steps.\n欢迎使用\nInstall it last".encode()
PDF = b"%PDF-1.4\n% three pages, text in the search index\n"
PHOTO = random.Random(7).randbytes(1_000_000)  # incompressible: the archive needs three chunks
CHUNKS = [
    {"id": 1, "path": "guide.md", "heading": "Guide", "page": None, "start_line": 1,
     "text": "# Guide\n\nFirst steps.\n欢迎使用\nInstall it last", "reference": 0},
    {"id": 2, "path": "manual.pdf", "heading": "Page 1", "page": 1, "start_line": 1,
     "text": "Welcome to the device\nInstall the battery\n安装电池", "reference": 1},
    {"id": 3, "path": "manual.pdf", "heading": "Page 2", "page": 2, "start_line": 1,
     "text": "Charging\nConnect the cable\nWait\n充电说明\nKeep dry\nThe end\nAppendix", "reference": 1},
    {"id": 4, "path": "manual.pdf", "heading": "Page 3", "page": 3, "start_line": 1,
     "text": "  \n ", "reference": 1},
]

# Both pages keep the in-page assistant out (its mount flag set first): its own deployment lookups would
# be counted with the Player's scope probes, which are what this suite checks. This one's flag says when
# the assistant script read it: the Player runs that script once it has handled the page's load.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Manual check</title><script>
let assistantLooked = false;
Object.defineProperty(window, "__playerAiMounted", { get() { assistantLooked = true; return true; } });
</script></head>
<body><h1>Manual check</h1><script>
const CHUNK = %(chunk)d;
const OTHER_KEY = %(other)s;
const steps = [];
async function manual(currentKey, operation) {
  return await window.quinletPlayer.call("quinletPlayerManual", { currentKey, operation });
}
async function step(name, currentKey, operation) {
  try {
    const answer = await manual(currentKey, operation);
    steps.push({ name, json: JSON.stringify(answer) });
    return answer;
  } catch (e) {
    steps.push({ name, error: String(e) });
    return undefined;
  }
}
function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}
async function run() {
  if (sessionStorage.getItem("transferId") !== null) return afterReload();
  try {
    const deployment = await (await fetch("/api/deployment?from=page")).json();
    const key = deployment.deployment.currentKey;
    const info = await (await fetch("/manual/info")).json();
    const archive = new Uint8Array(await (await fetch("/manual/archive")).arrayBuffer());

    await step("status before", key, { action: "status" });
    const begun = await step("begin", key,
      { action: "begin", version: info.version, archiveSha256: info.archiveSha256 });
    const transferId = begun ? begun.transferId : "";
    for (let at = 0; at < archive.length; at += CHUNK) {
      await step("append", key, { action: "append", transferId, data: base64(archive.subarray(at, at + CHUNK)) });
    }
    await step("commit", key, { action: "commit", transferId });
    await step("status after", key, { action: "status" });
    await step("file", key, { action: "file", version: info.version, path: "guide.md" });
    await step("file image", key, { action: "file", version: info.version, path: "images/photo.png" });
    await step("read markdown", key,
      { action: "read", version: info.version, path: "guide.md", startLine: 2, lineCount: 3 });
    await step("read pdf page", key,
      { action: "read", version: info.version, path: "manual.pdf", startLine: 0, lineCount: 0, page: 2 });
    await step("search chinese", key,
      { action: "search", version: info.version, query: "充电", offset: 0, limit: 10 });
    await step("search english", key,
      { action: "search", version: info.version, query: "Install BATTERY, install", offset: 0, limit: 1 });

    // A download stays open across a refused call only if the confirmed scope survived it.
    const second = await step("begin again", key,
      { action: "begin", version: info.version, archiveSha256: info.archiveSha256 });
    const secondId = second ? second.transferId : "";
    await step("other key", OTHER_KEY, { action: "status" });
    await step("append after refusal", key,
      { action: "append", transferId: secondId, data: base64(archive.subarray(0, 30)) });
    // A new page load must discard the open download before its first manual call runs.
    sessionStorage.setItem("steps", JSON.stringify(steps));
    sessionStorage.setItem("transferId", secondId);
    location.reload();
    return;
  } catch (e) {
    steps.push({ name: "page failure", error: String(e) });
  }
  await fetch("/result", { method: "POST", body: JSON.stringify(steps) });
}
async function afterReload() {
  steps.push(...JSON.parse(sessionStorage.getItem("steps")));
  const transferId = sessionStorage.getItem("transferId");
  try {
    const key = (await (await fetch("/api/deployment?from=page")).json()).deployment.currentKey;
    await step("append after reload", key, { action: "append", transferId, data: "" });
    await step("cancel unknown", key, { action: "cancel", transferId });
    await step("status at end", key, { action: "status" });
  } catch (e) {
    steps.push({ name: "page failure", error: String(e) });
  }
  await fetch("/result", { method: "POST", body: JSON.stringify(steps) });
}
// The Player has handled this page's load once its assistant script ran (it runs in every page of the
// runtime after the load): a call made before then could see that load counted after it.
window.addEventListener("load", function ready() { if (assistantLooked) run(); else setTimeout(ready, 20); });
</script></body></html>
"""

HOME_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Home</title><script>window.__playerAiMounted = true;</script></head>
<body><script>location.replace("/pages/manual");</script></body></html>
"""


def check(name, condition, detail=""):
    detail = str(detail)
    if len(detail) > 2000:  # a base64 file answer would flood the log
        detail = detail[:2000] + "..."
    return e2e_support.check(name, condition, detail)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def build_archive():
    """The manual tree, its search index and the zstd'd tar; gives (archive bytes, {path: bytes})."""
    shutil.rmtree(WORK, ignore_errors=True)
    tree = os.path.join(WORK, "tree")
    os.makedirs(tree)
    with open(os.path.join(WORK, "index.json"), "w", encoding="utf-8") as f:
        json.dump({"chunks": CHUNKS}, f, ensure_ascii=False)
    subprocess.run(["/usr/bin/python3", INDEX_BUILDER, "--from", os.path.join(WORK, "index.json"),
                    os.path.join(tree, ".search.sqlite")], check=True)
    os.makedirs(os.path.join(tree, "images"))
    for name, data in (("guide.md", GUIDE), ("manual.pdf", PDF), ("images/photo.png", PHOTO)):
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    names = ["guide.md", "manual.pdf", "images/photo.png", ".search.sqlite"]
    archive = os.path.join(WORK, "manual.tar.zst")
    with open(archive, "wb") as out:
        tar = subprocess.Popen(["tar", "--format=gnu", "--numeric-owner", "-C", tree, "-cf", "-", *names],
                               stdout=subprocess.PIPE)
        zstd = subprocess.run(["zstd", "-q", "-c", "-3"], stdin=tar.stdout, stdout=out)
        tar.stdout.close()
        if tar.wait() != 0 or zstd.returncode != 0:
            sys.exit("could not write the manual archive")
    with open(archive, "rb") as f:
        data = f.read()
    files = {}
    for name in names:
        with open(os.path.join(tree, name), "rb") as f:
            files[name] = f.read()
    return data, files


def serve(archive):
    info = compact({"archiveSha256": hashlib.sha256(archive).hexdigest(), "version": VERSION})
    seen = {"probes": 0}
    result = {}
    arrived = threading.Event()

    class Handler(FakeRuntime):
        identity = (INSTANCE_ID, "Manual check")
        routes = {
            "/": (200, HOME_PAGE, "text/html; charset=utf-8"),
            "/pages/manual": (200, PAGE % {"chunk": CHUNK_BYTES, "other": json.dumps(OTHER_KEY)},
                              "text/html; charset=utf-8"),
            "/manual/info": (200, info, "application/json"),
            "/manual/archive": (200, archive, "application/zstd"),
        }

        def route(self, path):
            # Only the bare path counts as a probe.
            if path.split("?")[0] == DEPLOYMENT_PATH:
                if path == DEPLOYMENT_PATH:
                    seen["probes"] += 1
                return 200, compact({"deployment": {"currentKey": CURRENT_KEY}}), "application/json"
            return super().route(path)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            if self.path == "/result" and not arrived.is_set():
                result["steps"] = json.loads(body)
                arrived.set()
            self.send(204 if self.path == "/result" else 404, "", "text/plain")

    return serve_loopback(Handler), seen, result, arrived


def expected_answers(archive, files):
    """Each step's answer as the page must receive it (members in byte order of their names)."""
    index = compact({"archiveSha256": hashlib.sha256(archive).hexdigest(),
                     "files": {name: len(files[name]) for name in sorted(files)},
                     "version": VERSION})
    return {
        "status before": {"json": "null"},
        "commit": {"json": index},
        "status after": {"json": index},
        "file": {"json": compact({"data": base64.b64encode(GUIDE).decode(), "mimeType": "text/markdown"})},
        "file image": {"json": compact({"data": base64.b64encode(PHOTO).decode(), "mimeType": "image/png"})},
        # CRLF ends the first line; the text after the last line feed is a line of its own.
        "read markdown": {"json": compact({"lines": [{"line": 2, "text": ""}, {"line": 3, "text": "First steps."},
                                                     {"line": 4, "text": "欢迎使用"}],
                                           "path": "guide.md", "totalLines": 5})},
        # startLine and lineCount 0 are ignored for a PDF.
        "read pdf page": {"json": compact({"ocrRequired": False, "page": 2, "path": "manual.pdf",
                                           "text": CHUNKS[2]["text"], "totalPages": 3})},
        # The match sits on the fourth line: the snippet starts two lines before it and ends two after.
        "search chinese": {"json": compact({"nextOffset": None, "offset": 0, "results": [
            {"heading": "Page 2", "line": 4, "page": 2, "path": "manual.pdf", "startLine": 2,
             "text": "Connect the cable\nWait\n充电说明\nKeep dry\nThe end"}], "total": 1})},
        # Two chunks match; the page that holds both words outranks the guide's single one.
        "search english": {"json": compact({"nextOffset": 1, "offset": 0, "results": [
            {"heading": "Page 1", "line": 2, "page": 1, "path": "manual.pdf", "startLine": 1,
             "text": CHUNKS[1]["text"]}], "total": 2})},
        "other key": {"error": "Manual project does not match the running app"},
        "append after refusal": {"json": "null"},
        "append after reload": {"error": "Unknown manual download"},
        "cancel unknown": {"json": "null"},
        "status at end": {"json": index},
    }


def check_answers(steps, archive, files):
    by_name = {}
    for s in steps:
        by_name.setdefault(s["name"], []).append(s)
    check("the page did not fail", "page failure" not in by_name, by_name.get("page failure"))
    uuid4 = re.compile(r'\{"transferId":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\}')
    for name in ("begin", "begin again"):
        got = by_name.get(name, [{}])[0]
        check(f"{name} answers a new transfer id", uuid4.fullmatch(got.get("json", "")) is not None, got)
    appends = by_name.get("append", [])
    chunks = -(-len(archive) // CHUNK_BYTES)
    check("the archive went over in several full-size appends, each answering null",
          chunks > 1 and len(appends) == chunks and all(a == {"name": "append", "json": "null"} for a in appends),
          f"{len(appends)} of {chunks}: {appends}")
    for name, want in expected_answers(archive, files).items():
        got = by_name.get(name, [{}])[0]
        got = {k: v for k, v in got.items() if k != "name"}
        check(f"{name} answers exactly", got == want, f"\n  got  {got}\n  want {want}")


def check_cache(home, origin, archive, files):
    root = os.path.join(home, "data", APP_FOLDER, "manual-v1")
    project = hashlib.sha256((origin + "\n" + CURRENT_KEY).encode()).hexdigest()
    entries = sorted(os.listdir(root)) if os.path.isdir(root) else []
    check("one project folder, named by origin and key", entries == [project], entries)
    folder = os.path.join(root, project)
    inside = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    check("the project holds the index and the version, no transfer folder",
          inside == sorted(["index.json", VERSION]), inside)
    try:
        with open(os.path.join(folder, "index.json"), "rb") as f:
            stored = f.read()
    except OSError as e:
        stored = str(e).encode()
    want = compact({"version": VERSION, "archiveSha256": hashlib.sha256(archive).hexdigest(),
                    "files": {name: len(files[name]) for name in sorted(files)}}).encode()
    check("index.json is the compact index", stored == want, f"\n  got  {stored!r}\n  want {want!r}")
    for name, data in files.items():
        path = os.path.join(folder, VERSION, name)
        try:
            with open(path, "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        check(f"{name} landed unchanged", same, path)


def main():
    archive, files = build_archive()
    server, seen, result, arrived = serve(archive)
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    home, env = fresh_home("quinlet-manual-e2e-")
    player = subprocess.Popen([PLAYER, "--runtime-origin", origin], env=env)
    try:
        check("the page reported back", arrived.wait(PLAYER_START_SECONDS), "no report")
        if arrived.is_set():
            check_answers(result["steps"], archive, files)
            # The first call, the refused one and the first after the reload probe; the rest ride on
            # the confirmed scope.
            check("only a new key or a new page load probes the deployment", seen["probes"] == 3, seen["probes"])
            check_cache(home, origin, archive, files)
    finally:
        player.kill()
        player.wait()
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
        status = summary()
    sys.exit(status)


if __name__ == "__main__":
    main()
