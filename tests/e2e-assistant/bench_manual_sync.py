"""Benchmark of the manual synchronisation and the PDF engine in the real Player (WebKitGTK).

A 64 MiB manual (the demo app's plus incompressible files) from a loopback runtime:
  - the whole synchronisation (page fetch, bridge appends, native commit) into an empty project,
  - the native commit of the same archive alone (handed over first, untimed), in another project,
  - a revalidation answered with a 304 (median of several),
  - the first PDF page image from a cold engine (the lazy part compiled on first use) and from a warm one.
Prints "[bench] ..." lines. Arguments: the player, optionally the manual size in MiB. Run under xvfb-run.
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from assistant_harness import ROOT, Harness  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "demo-runtime"))
import demo_manual  # noqa: E402

PLAYER = sys.argv[1]
MIB = int(sys.argv[2]) if len(sys.argv) > 2 else 64
KEYS = ["8e2f4a6c-1b3d-4f5e-9a7c-0d1e2f3a4b5c", "8e2f4a6c-1b3d-4f5e-9a7c-0d1e2f3a4b5d"]
REVALIDATIONS = 9

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Manual benchmark</title></head>
<body><script src="/__harness.js"></script><script src="/manual-page.js"></script>
<script>
(async () => {
  const t = window.manualTest;
  const key = async () => (await (await fetch("/api/deployment")).json()).deployment.currentKey;
  const phase = async (n) => harness.until(async () => (await (await fetch("/phase")).json()).phase === n, 120000);
  const out = {};
  const pdf = await (await fetch("/quick-reference.pdf")).arrayBuffer();
  const base64 = btoa(Array.from(new Uint8Array(pdf), (b) => String.fromCharCode(b)).join(""));
  out.imageCold = await t.timedImage(base64, 1);
  out.imageWarm = await t.timedImage(base64, 1);
  out.chunks = await t.bodyChunks();
  out.commit = await t.timedCommit(await key());
  await harness.report("commit", out);
  await phase(2);
  const second = await key();
  out.sync = await t.timedSync(second);
  out.revalidations = [];
  for (let i = 0; i < %d; i++) out.revalidations.push((await t.timedSync(second)).ms);
  await harness.report("done", out);
})().catch((e) => harness.report("failure", String((e && e.stack) || e)));
</script></body></html>""" % REVALIDATIONS


def main():
    out = os.path.join(tempfile.mkdtemp(prefix="quinlet-manual-bench-"), "manual-page.js")
    subprocess.run(["node", os.path.join(ROOT, "web", "test", "assistant", "manual-build.mjs"), out],
                   cwd=os.path.join(ROOT, "web"), check=True, stdout=subprocess.DEVNULL)
    with open(out, encoding="utf-8") as f:
        script = f.read()
    version, archive = demo_manual.pack(demo_manual.manual_files(bulk_mib=MIB))
    digest = hashlib.sha256(archive).hexdigest()
    with Harness(PLAYER, deployment_key=KEYS[0]) as h:
        def serve_archive():
            h.route(demo_manual.MANUAL_PATH, archive, "application/zstd", headers={
                "etag": f'"{version}"', "x-manual-sha256": digest, "x-quinlet-current-key": h.deployment_key})

        h.route("/pages/bench", PAGE)
        h.route("/", '<script>location.replace("/pages/bench")</script>')
        h.route("/manual-page.js", script, "text/javascript")
        h.route("/quick-reference.pdf", demo_manual.pdf_document(), "application/pdf")
        h.route("/phase", json.dumps({"phase": 1}), "application/json")
        serve_archive()
        h.start()
        if h.wait("commit", 300) is None:
            sys.exit(f"benchmark failed: {h.results.get('failure')}")
        # A second project for the whole synchronisation; then every later answer is a 304.
        h.deployment_key = KEYS[1]
        serve_archive()
        h.route("/phase", json.dumps({"phase": 2}), "application/json")
        first = True

        def revalidate():
            nonlocal first
            if first:  # the synchronisation itself downloads
                first = False
                return (200, archive, "application/zstd", {"etag": f'"{version}"', "x-manual-sha256": digest,
                                                           "x-quinlet-current-key": h.deployment_key})
            return (304, b"", "application/zstd", {"etag": f'"{version}"', "x-manual-sha256": digest,
                                                   "x-quinlet-current-key": h.deployment_key})

        h.routes[demo_manual.MANUAL_PATH] = revalidate
        done = h.wait("done", 600)
        if done is None:
            sys.exit(f"benchmark failed: {h.results.get('failure')}")
    size = done["commit"]["bytes"] / (1024 * 1024)
    sync, commit = done["sync"]["ms"], done["commit"]["ms"]
    print(f"[bench] manual sync of a {size:.1f} MiB archive: {sync:.0f} ms; native commit alone: {commit:.0f} ms; "
          f"ratio {sync / commit:.2f} (target <= 1.5)")
    print(f"[bench]   of which, before the commit alone: {done['commit']['appendMs']:.0f} ms of bridge appends "
          f"({done['commit']['encodeMs']:.0f} ms of it base64 in the page)")
    chunks = done["chunks"]
    print(f"[bench]   the page received the body in {chunks['count']} chunks of at most {chunks['largest']} bytes, "
          "each handed over as it came (at most 131,072 bytes an append)")
    print(f"[bench] revalidation with 304: median {statistics.median(done['revalidations']):.1f} ms "
          f"over {len(done['revalidations'])} (target < 50 ms)")
    print(f"[bench] first PDF page image: cold engine {done['imageCold']:.0f} ms, warm engine {done['imageWarm']:.0f} ms")


if __name__ == "__main__":
    main()
