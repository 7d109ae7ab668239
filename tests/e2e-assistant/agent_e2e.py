"""The assistant's agent loop and conversation store in WebKitGTK through the real Player.

A runtime page loads the agent test bundle (web/test/assistant/agent-page-entry.ts) as its own
script and runs a scripted conversation of the fake model endpoint through the real page bridge:
a reply with two tool calls, run one after the other, then the final answer; the conversation is
stored in IndexedDB, titled by the model, and reloads with the page. The same page then checks the
store's rules in this engine (records per trimmed key, an unknown version left untouched, writes in
save order, a record of the earlier layout moved over whole, the oldest images dropped when space is
refused), and a page left 0.3 s after a reply showed, beside a history of 60 MB, keeps it. Both
request styles are run, each with its own Player.

Usage: agent_e2e.py PLAYER
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import FakeModel, Harness, build_bundle, check, summary  # noqa: E402

PLAYER = sys.argv[1]
ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "test", "assistant",
                     "agent-page-entry.ts")

SCENARIO = {
    "turns": [
        {"text": ["Let me ", "look."],
         "tool_calls": [{"id": "call_ui", "name": "quinlet_ui", "arguments": {"actions": []}},
                        {"id": "call_cap", "name": "quinlet_capture", "arguments": {}}]},
        {"text": ["The pump ", "is running."]},
    ],
    "title": {"text": ["{\"title\":\"\u201cCheck the pump.\u201d\"}"]},
}


def test_page(result, body):
    """A page with the harness and the agent bundle that runs body (after setUp) and reports out as result."""
    return ("""<!doctype html><html><head><meta charset="utf-8"></head><body>
<script src="/__harness.js"></script><script src="/agent.js"></script>
<script>
const t = window.__agentTest;
async function setUp() {
  const key = (await (await fetch("/api/deployment")).json()).deployment.currentKey;
  const snapshot = await window.quinletPlayer.call("quinletPlayerGetAiConfig");
  t.configure(key, snapshot.ai);
  await harness.until(() => t.view().loaded || t.view().errorText, 120000);
  return key;
}
(async () => {
  const out = {};
  try {
    const key = await setUp();
""" + body + """
  } catch (e) { out.error = String(e && e.stack || e); }
  await harness.report(""" + json.dumps(result) + """, out);
})();
</script></body></html>""")


RUN_PAGE = test_page("run", """
    t.setTool("quinlet_ui", { kind: "answer", ms: 80 });
    t.setTool("quinlet_capture", { kind: "answer", ms: 10 });
    await t.send("Is the pump running?");
    await t.flush();
    out.tools = t.toolLog.map((e) => e.name + ":" + e.event);
    out.overlap = t.toolLog[2].at < t.toolLog[1].at;
    const view = t.view();
    out.roles = view.messages.map((m) => m.role);
    out.last = view.messages.at(-1);
    out.errorText = view.errorText;
    out.title = await harness.until(async () => {
      const rec = await t.rawRecord(key);
      return rec && rec.sessions[0].title === "Check the pump" ? rec.sessions[0].title : null;
    }, 20000);
    const rec = await t.rawRecord(key);
    out.bodyCancels = t.bodyCancels.length;
    out.eventTypes = [...new Set(t.transportEvents.map((e) => e.type))].sort();
    out.stored = { roles: rec.sessions[0].messages.map((m) => m.role), unread: rec.sessions[0].unread,
                   active: rec.activeSessionId === rec.sessions[0].id };
""")

RELOAD_PAGE = test_page("reload", """
    const view = t.view();
    out.reloaded = { titles: view.state.sessions.map((s) => s.title), roles: view.messages.map((m) => m.role) };

    // Two keys on one origin, and a key with blanks, through the store itself.
    const state = (id, title) => ({ version: 1, activeSessionId: null,
      sessions: [{ id, title, createdAt: 1, updatedAt: 2, messages: [], unread: false }] });
    await t.writeSessionState("  k-one ", state("a", "One"));
    await t.writeSessionState("k-two", state("b", "Two"));
    out.keys = { one: (await t.readSessionState("k-one")).sessions.map((s) => s.title),
                 two: (await t.readSessionState(" k-two")).sessions.map((s) => s.title),
                 blankRecord: (await t.rawRecord("  k-one ")) === undefined };

    // A record of another version: kept aside as it was, and a new list begun.
    const v2 = { version: 2, activeSessionId: null, sessions: [] };
    await t.putRaw("k-v2", v2);
    t.configure("k-v2", (await window.quinletPlayer.call("quinletPlayerGetAiConfig")).ai);
    await harness.until(() => t.view().loaded || t.view().errorText, 120000);
    out.v2 = { errorText: t.view().errorText, loaded: t.view().loaded, listSetAside: t.view().listSetAside,
               keptAside: JSON.stringify(await t.rawSetAside("k-v2")) === JSON.stringify([v2]) };

    // Saves faster than writes land in order.
    await t.writeSessionState("k-burst", state("s", "Start"));
    t.configure("k-burst", (await window.quinletPlayer.call("quinletPlayerGetAiConfig")).ai);
    await harness.until(() => t.view().loaded, 120000);
    for (let i = 1; i <= 40; i++) t.rename("s", "Title " + i);
    await t.flush();
    out.burst = (await t.rawRecord("k-burst")).sessions[0].title;

    // A record of the earlier layout (every conversation in one record) opens whole, moved over.
    const image = { type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" };
    const shot = { role: "toolResult", toolCallId: "c1", toolName: "quinlet_capture", isError: false, timestamp: 2,
                   content: [{ type: "text", text: "Screenshot taken." }, image] };
    const whole = { version: 1, activeSessionId: "w1", sessions: [
      { id: "w1", title: "Old", createdAt: 1, updatedAt: 3, unread: true,
        messages: [{ role: "user", content: "look", timestamp: 1 }, shot] },
      { id: "w2", title: "Older", createdAt: 1, updatedAt: 2, unread: false, messages: [] }] };
    await t.putRaw("k-whole", whole);
    // Moved on a worker (a shared one, in a process of its own): counted, with any that fails to run.
    const workers = { made: 0, failed: 0 };
    const Made = window.Worker;
    window.Worker = class extends Made {
      constructor(url, options) { super(url, options); workers.made++; this.addEventListener("error", () => workers.failed++); }
    };
    const Shared = window.SharedWorker;
    window.SharedWorker = class extends Shared {
      constructor(url, options) { super(url, options); workers.made++; this.addEventListener("error", () => workers.failed++); }
    };
    t.configure("k-whole", (await window.quinletPlayer.call("quinletPlayerGetAiConfig")).ai);
    await harness.until(() => t.view().loaded || t.view().errorText, 120000);
    const moved = t.view();
    // The old record goes after the moved list is there.
    const gone = async () => (await t.rawGet("session-states", "k-whole")) === undefined;
    await harness.until(gone, 60000).catch(() => undefined);
    out.whole = { same: JSON.stringify(moved.messages) === JSON.stringify(whole.sessions[0].messages),
                  counts: moved.state.sessions.map((s) => [s.id, s.messageCount, s.unread]),
                  errorText: moved.errorText, oldRecordGone: (await t.rawGet("session-states", "k-whole")) === undefined,
                  workers };

    // Storage refusing a write: the images of the least recently used conversation go, the change
    // is stored. The refusal is WebKit's, made to come at once.
    const refusal = IDBObjectStore.prototype.put;
    let full = true;
    IDBObjectStore.prototype.put = function (value, key) {
      if (full) { this.transaction.abort(); throw new DOMException("not enough space for domain", "QuotaExceededError"); }
      return refusal.call(this, value, key);
    };
    const dropping = IDBObjectStore.prototype.delete;
    IDBObjectStore.prototype.delete = function (key) {
      if (this.name === "session-images" && this.transaction.objectStoreNames.length === 1) full = false;
      return dropping.call(this, key);
    };
    const index = { ...moved.state, sessions: moved.state.sessions.map((s) => s.id === "w2" ? { ...s, messageCount: 1 } : s),
                    activeSessionId: "w2" };
    let outcome;
    try {
      outcome = await t.writeSessionChange("k-whole", { state: index,
        messages: [{ sessionId: "w2", at: [[0, { ...shot, timestamp: 9 }]] }] });
    } finally {
      IDBObjectStore.prototype.put = refusal;
      IDBObjectStore.prototype.delete = dropping;
    }
    const older = await t.readSessionMessages("k-whole", "w1", 0, 2);
    const newest = await t.readSessionMessages("k-whole", "w2", 0, 1);
    out.full = { stored: outcome.stored, removedImages: outcome.removedImages, olderImage: older[1].content[1].type,
                 newestImage: newest[0].content[1].data === image.data };
""")

# A history of 60 MB (150 screenshots of 400 KB), a question, and the page left 0.3 s after the
# reply shows.
QUICK_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body>
<script src="/__harness.js"></script><script src="/agent.js"></script>
<script>
const t = window.__agentTest;
(async () => {
  const big = "A".repeat(400000);
  const sessions = Array.from({ length: 150 }, (_, n) => ({ id: "h" + n, title: "History " + n, createdAt: n,
    updatedAt: n, unread: false, messages: [{ role: "user", content: "q" + n, timestamp: n },
      { role: "toolResult", toolCallId: "c" + n, toolName: "quinlet_capture", isError: false, timestamp: n,
        content: [{ type: "text", text: "Screenshot taken." }, { type: "image", data: big, mimeType: "image/png" }] }] }));
  // The page's own key: the Player answers model requests for it alone.
  const key = (await (await fetch("/api/deployment")).json()).deployment.currentKey;
  await t.writeSessionState(key, { version: 1, activeSessionId: null, sessions });
  t.configure(key, (await window.quinletPlayer.call("quinletPlayerGetAiConfig")).ai);
  await harness.until(() => t.view().loaded, 120000);
  void t.send("Is the pump running?");
  const shown = await harness.until(
    () => JSON.stringify(t.view().messages.at(-1)?.content ?? "").includes("The pump is running."), 120000);
  if (!shown) {
    const view = t.view();
    await harness.report("after", { error: "no reply shown: " + JSON.stringify({ errorText: view.errorText,
      busy: view.busy, roles: view.messages.map((m) => m.role), tools: t.toolLog.map((e) => e.name + ":" + e.event),
      last: view.messages.at(-1) }) });
    return;
  }
  await new Promise((done) => setTimeout(done, 300));
  location.replace("/pages/after");
})();
</script></body></html>"""

AFTER_PAGE = test_page("after", """
    const view = t.view();
    out.kept = { conversations: view.state.sessions.length, roles: view.messages.map((m) => m.role),
                 last: (view.messages.at(-1)?.content ?? []).map((p) => p.text ?? "").join("") };
""")


def run(api, bundle):
    scenario = "agent-" + api
    with FakeModel() as fake:
        fake.store_scenario(scenario, SCENARIO)
        with Harness(PLAYER, model=fake.endpoint(f"/s/scenario={scenario}/v1"), api=api) as h:
            h.route("/agent.js", bundle, "text/javascript")
            h.route("/pages/check", RUN_PAGE)
            h.route("/pages/reload", RELOAD_PAGE)
            h.route("/pages/quick", QUICK_PAGE)
            h.route("/pages/after", AFTER_PAGE)
            h.start()
            out = h.wait("run", 120) or {}
            check(f"{api}: the run ends without a failure", "error" not in out and out.get("errorText") is None,
                  str(out.get("error") or out.get("errorText")))
            check(f"{api}: two tool calls of one reply run one after the other",
                  out.get("tools") == ["quinlet_ui:start", "quinlet_ui:end", "quinlet_capture:start",
                                       "quinlet_capture:end"] and out.get("overlap") is False, str(out.get("tools")))
            check(f"{api}: the conversation ends with the model's answer",
                  out.get("roles") == ["user", "assistant", "toolResult", "toolResult", "assistant"]
                  and (out.get("last") or {}).get("stopReason") == "stop"
                  and (out.get("last") or {}).get("content", [{}])[0].get("text") == "The pump is running.",
                  str(out.get("roles")))
            check(f"{api}: stored whole, unread and titled by the model",
                  out.get("title") == "Check the pump"
                  and out.get("stored") == {"roles": out.get("roles"), "unread": True, "active": True},
                  f"{out.get('title')} {out.get('stored')}")
            # The Chat Completions client cancels each body after [DONE]; the Player's answer to that
            # cancel must not turn into an error anywhere.
            check(f"{api}: no transport error around the client's cancels",
                  "error" not in (out.get("eventTypes") or ["error"])
                  and (out.get("bodyCancels", 0) >= 3 if api == "openai-completions" else True),
                  f"{out.get('bodyCancels')} {out.get('eventTypes')}")
            posts = [r for r in fake.posts() if f"scenario={scenario}/" in r["path"]]
            check(f"{api}: two turns and one title request reached the endpoint", len(posts) == 3, str(len(posts)))

            h.navigate("/pages/reload")
            again = h.wait("reload", 120) or {}
            check(f"{api}: the conversation reloads with the page",
                  again.get("reloaded") == {"titles": ["Check the pump"], "roles": out.get("roles")},
                  str(again.get("reloaded") or again.get("error")))
            if api == "openai-completions":
                check("IndexedDB: one record per trimmed key",
                      again.get("keys") == {"one": ["One"], "two": ["Two"], "blankRecord": True}, str(again.get("keys")))
                check("IndexedDB: a version-2 record is kept aside as it was and a new list begun",
                      again.get("v2") == {"errorText": None, "loaded": True, "listSetAside": True, "keptAside": True},
                      str(again.get("v2")))
                check("IndexedDB: writes land in save order", again.get("burst") == "Title 40", str(again.get("burst")))
                check("IndexedDB: a record of the earlier layout opens whole, moved on a worker, and is then removed",
                      again.get("whole") == {"same": True, "counts": [["w1", 2, True], ["w2", 0, False]],
                                             "errorText": None, "oldRecordGone": True,
                                             "workers": {"made": 1, "failed": 0}}, str(again.get("whole")))
                check("IndexedDB: refused for space, the oldest images go and the newest conversation is stored",
                      again.get("full") == {"stored": True, "removedImages": 1, "olderImage": "text",
                                            "newestImage": True},
                      str(again.get("full")))
                h.navigate("/pages/quick")
                after = h.wait("after", 180) or {}
                check("IndexedDB: a page left 0.3 s after the reply showed keeps the question and the reply",
                      after.get("kept") == {"conversations": 151, "roles": out.get("roles"),
                                            "last": "The pump is running."},
                      str(after.get("kept") or after.get("error")))


def main():
    bundle = build_bundle(os.path.normpath(ENTRY))
    for api in ("openai-completions", "openai-responses"):
        run(api, bundle)
    sys.exit(summary())


if __name__ == "__main__":
    main()
