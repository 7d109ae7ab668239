"""Benchmark of the assistant script in the real Player (WebKitGTK); run by bench_assistant.sh.

Side by side in one run, in pages of the Player whose load is held open (so the Player's own
evaluation cannot interfere): the time from evaluating a script to its launcher in the DOM, for
the assistant and for a bundle of React + ReactDOM alone (the floor), cold (the first script in a
new web process) and warm (the same source again in that process); the web process's memory growth
(RSS) from the page without the script to the page with the launcher; the script's raw and
Brotli size. Then 50 MB streamed through native_transport into a page reader, against the
Player's own event rate (bench_ai_transport).

Arguments: the player, the built player-ai.js, the bench_ai_transport program (optional).
"""
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import FakeModel, Harness, build_bundle  # noqa: E402

PLAYER, SCRIPT = sys.argv[1], sys.argv[2]
BENCH_TRANSPORT = sys.argv[3] if len(sys.argv) > 3 else None
COLD_RUNS = int(os.environ.get("QUINLET_BENCH_COLD_RUNS", "3"))
WARM_RUNS = int(os.environ.get("QUINLET_BENCH_WARM_RUNS", "3"))
STREAM_BYTES = 50 * 1024 * 1024

BENCH_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body>
<script src="/__harness.js"></script>
<script>
(() => {
  const attach = Element.prototype.attachShadow;
  let root = null;
  Element.prototype.attachShadow = function (init) {
    const made = attach.call(this, init);
    if (this.hasAttribute("data-player-ai")) root = made;
    return made;
  };
  const launcher = () => root && root.querySelector(".player-launcher");
  (async () => {
    const text = await (await fetch("/bench/@KIND@.js")).text();
    await harness.report("ready-@ID@", {});
    await harness.until(async () => (await (await fetch("/bench-go/@ID@")).json()).go, 60000);
    const t0 = performance.now();
    const script = document.createElement("script");
    script.textContent = text;
    document.head.appendChild(script);
    const t1 = performance.now();
    await new Promise((done) => {
      if (launcher()) return done();
      const seen = new MutationObserver(() => launcher() && (seen.disconnect(), done()));
      const watch = () => (root ? seen.observe(root, { childList: true, subtree: true }) : requestAnimationFrame(watch));
      watch();
      const poll = () => (launcher() ? done() : requestAnimationFrame(poll));
      poll();
    });
    const t2 = performance.now();
    await harness.report("timing-@ID@", { evaluate: t1 - t0, launcher: t2 - t0 });
  })();
})();
</script>
<img src="/stall/@ID@" alt="">
</body></html>"""

STREAM_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>stream</title></head><body>
<script src="/__harness.js"></script><script src="/stream.js"></script></body></html>"""


class Gate:
    """Per page: 'go' lets the page evaluate; 'release' ends its held load."""

    def __init__(self):
        self.go, self.release = set(), set()
        self.lock = threading.Condition()

    def stall(self, page_id):
        with self.lock:
            self.lock.wait_for(lambda: page_id in self.release, 120)


def web_process_rss(player_pid):
    """KiB of resident memory of the Player's web content processes."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(entry), comm))
    total, todo = 0, [player_pid]
    while todo:
        for pid, comm in children.get(todo.pop(), []):
            todo.append(pid)
            if comm.startswith("WebKitWebProc"):  # comm is cut at 15 characters
                with open(f"/proc/{pid}/status") as f:
                    total += int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    return total


def serve_bench(h, gate, kinds):
    for kind, text in kinds.items():
        h.route(f"/bench/{kind}.js", text, "text/javascript")

    def stall_route(page_id):
        def answer():
            gate.stall(page_id)
            return 200, b"GIF89a\x01\x00\x01\x00\x00\x00\x00;", "image/gif", {}
        return answer

    def go_route(page_id):
        return lambda: (200, json.dumps({"go": page_id in gate.go}), "application/json", {})

    for kind in kinds:
        for n in range(COLD_RUNS + WARM_RUNS + 2):
            page_id = f"{kind}-{n}"
            h.route(f"/pages/bench-{page_id}", BENCH_PAGE.replace("@KIND@", kind).replace("@ID@", page_id))
            h.routes[f"/stall/{page_id}"] = stall_route(page_id)
            h.routes[f"/bench-go/{page_id}"] = go_route(page_id)


def measure_page(h, gate, page_id, first=False):
    """The page (its load held open) reports ready; the memory is read, the page evaluates its script,
    the memory is read again once the launcher is there. The first page of a Player is "/" itself."""
    if not first:
        h.navigate(f"/pages/bench-{page_id}")
    if h.wait(f"ready-{page_id}", 90) is None:
        raise RuntimeError(f"bench page {page_id} did not start")
    time.sleep(0.5)
    before = web_process_rss(h.player.pid)
    with gate.lock:
        gate.go.add(page_id)
    timing = h.wait(f"timing-{page_id}", 60)
    if timing is None:
        raise RuntimeError(f"bench page {page_id} did not report")
    time.sleep(0.5)
    after = web_process_rss(h.player.pid)
    with gate.lock:
        gate.release.add(page_id)
        gate.lock.notify_all()
    return timing, after - before


def scripts_bench(results):
    floor = build_bundle("bundles/react-floor.tsx")
    with open(SCRIPT, encoding="utf-8") as f:
        assistant = f.read()
    gate = Gate()
    samples = {(kind, temp): [] for kind in ("assistant", "react") for temp in ("cold", "warm")}
    memory = {"assistant": [], "react": []}
    evaluations = {}
    with Harness(PLAYER) as h:
        serve_bench(h, gate, {"assistant": assistant, "react": floor})
        for run in range(COLD_RUNS):
            for kind in ("react", "assistant") if run % 2 == 0 else ("assistant", "react"):
                page_id = f"{kind}-{run}"
                # A new Player, whose first page is the bench page: the first script in a new web process.
                h.route("/", BENCH_PAGE.replace("@KIND@", kind).replace("@ID@", page_id))
                h.restart()
                timing, grown = measure_page(h, gate, page_id, first=True)
                samples[(kind, "cold")].append(timing["launcher"])
                evaluations.setdefault(kind, []).append(timing["evaluate"])
                memory[kind].append(grown)
                # The same source again in the same process (the Player evaluated the assistant in between).
                for w in range(WARM_RUNS if run == 0 else 0):
                    timing, _ = measure_page(h, gate, f"{kind}-{COLD_RUNS + w}")
                    samples[(kind, "warm")].append(timing["launcher"])
        h.stop_player()
    for (kind, temp), values in samples.items():
        results[f"{kind}_{temp}_ms"] = round(statistics.median(values), 1)
        results[f"{kind}_{temp}_samples_ms"] = [round(v, 1) for v in values]
    results["cold_evaluation_only_ms"] = {k: round(statistics.median(v), 1) for k, v in evaluations.items()}
    results["memory_growth_kib"] = {k: int(statistics.median(v)) for k, v in memory.items()}
    raw = os.path.getsize(SCRIPT)
    brotli = len(subprocess.run(["brotli", "-c", "-q", "11", SCRIPT], capture_output=True, check=True).stdout)
    results["script_bytes"] = {"raw": raw, "brotli": brotli}
    results["mount_vs_floor"] = {temp: round(results[f"assistant_{temp}_ms"] / results[f"react_{temp}_ms"], 2)
                                 for temp in ("cold", "warm")}


def stream_bench(results):
    stream_js = build_bundle("bundles/stream-reader.ts")
    with FakeModel() as fake, Harness(PLAYER, model=fake.endpoint(f"/s/big={STREAM_BYTES}/v1")) as h:
        h.route("/stream.js", stream_js, "text/javascript")
        h.route("/pages/check", STREAM_PAGE)
        h.start()
        report = h.wait("stream-rate", 300)
        raw = h.wait("raw-rate", 300)
    results["page_events_only"] = raw
    if report is None or "error" in report:
        results["page_stream"] = report
        return
    results["page_stream"] = report
    if raw and "seconds" in raw:
        results["native_transport_vs_events_only_time_ratio"] = round(report["seconds"] / raw["seconds"], 2)
    if BENCH_TRANSPORT:
        out = subprocess.run([BENCH_TRANSPORT, "--benchmark_format=json"], capture_output=True, text=True)
        try:
            bench = json.loads(out.stdout)
            rates = [b for b in bench["benchmarks"] if "bytes_per_second" in b]
            player_rate = rates[0]["bytes_per_second"]
            results["player_transport_mb_s"] = round(player_rate / 1e6, 1)
            results["page_vs_player_time_ratio"] = round(player_rate / (report["bytes"] / report["seconds"]), 2)
        except (ValueError, KeyError, IndexError) as failure:
            results["player_transport"] = f"unreadable: {failure}: {out.stdout[-400:]}"


def main():
    results = {}
    scripts_bench(results)
    stream_bench(results)
    print(json.dumps(results, indent=2), flush=True)


if __name__ == "__main__":
    main()
