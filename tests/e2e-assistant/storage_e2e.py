"""The assistant when storage refuses its writes, in WebKitGTK through the real Player.

A first page leaves two older conversations with screenshots in the store's earlier layout (one
record for the key); the next page's assistant moves them over. Then storage refuses every write
(WebKit's QuotaExceededError, made to come at once) until images are dropped, and a question answered
after a screenshot is sent from the real panel: the writes without pixels are kept on the page, the
screenshot's write makes room, and the panel says that older screenshots were removed, the new conversation
with its question and answer is stored whole, the least recently used conversation lost its image and
kept its text; opened, its screenshot's result says in the panel's language that the image is gone.
Screenshots of the panel with its note and of that result (light/English and dark/Chinese) go to
QUINLET_SCREENSHOT_DIR (or a fresh temporary folder), named storage-<theme>-<language>.png and
storage-dropped-<theme>-<language>.png.

Usage: storage_e2e.py PLAYER [THEME/LANGUAGE ...]   (light/en and dark/zh when none is named)
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import SHADOW_ROOT_HOOK, FakeModel, Harness, check, summary  # noqa: E402

PLAYER = sys.argv[1]
RUNS = [tuple(run.split("/")) for run in sys.argv[2:]] or [("light", "en"), ("dark", "zh")]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-storage-screens-")
os.makedirs(SHOTS, exist_ok=True)
KEY = "5b7d9f1a-2c4e-4a6b-8d0f-1e3a5c7e9b2d"
NOTE = {"en": "Storage is full: screenshots in older conversations were removed; their text is kept.",
        "zh": "存储空间已满：较早对话中的截图图像已删除，文字仍保留。"}
DROPPED = {"en": "(A screenshot was here; its image is no longer stored.)",
           "zh": "（此处原有一张截图，图像已不再保存。）"}
# The answer looks at the page first: only a write that carries a screenshot's pixels makes room.
SCENARIO = {"turns": [{"text": ["Looking."], "tool_calls": [{"id": "call_look", "name": "quinlet_capture", "arguments": {}}]},
                      {"text": ["Stored ", "answer."]}],
            "title": {"text": ['{"title":"Storage check"}']}}

SEED_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body>
<script src="/__harness.js"></script>
<script>
const shot = (id, at) => ({ role: "toolResult", toolCallId: id, toolName: "quinlet_capture", isError: false,
  timestamp: at, content: [{ type: "text", text: "Screenshot taken." },
                           { type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" }] });
const conversation = (id, title, at) => ({ id, title, createdAt: at, updatedAt: at, unread: false,
  messages: [{ role: "user", content: "Look at " + title, timestamp: at }, shot("c-" + id, at)] });
const record = { version: 1, activeSessionId: null,
                 sessions: [conversation("older", "Older one", 1000), conversation("old", "Older two", 2000)] };
const open = indexedDB.open("quinlet-player-ai");
open.onupgradeneeded = () => open.result.createObjectStore("session-states");
open.onsuccess = () => {
  const tx = open.result.transaction("session-states", "readwrite");
  tx.objectStore("session-states").put(record, "@KEY@");
  tx.oncomplete = () => { open.result.close(); location.replace("/pages/storage"); };
};
</script></body></html>""".replace("@KEY@", KEY)

STORAGE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>storage</title></head><body>
<h1>Storage</h1>
<script>
(() => {
@HOOK@  // Every write refused for space until whole conversations' images are dropped.
  let refusing = false, refused = 0;
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (value, key) {
    if (refusing) {
      refused++;
      this.transaction.abort();
      throw new DOMException("Failed to PutOrAdd in database because not enough space for domain",
                             "QuotaExceededError");
    }
    return put.call(this, value, key);
  };
  const remove = IDBObjectStore.prototype.delete;
  IDBObjectStore.prototype.delete = function (key) {
    if (this.name === "session-images" && this.transaction.objectStoreNames.length === 1) refusing = false;
    return remove.call(this, key);
  };
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const one = (sel) => (root ? root.querySelector(sel) : null);
  const all = (sel) => (root ? [...root.querySelectorAll(sel)] : []);
  async function until(predicate, what) {
    const end = performance.now() + 120000;
    for (;;) {
      const value = predicate();
      if (value) return value;
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await frame();
    }
  }
  const request = (r) => new Promise((done, fail) => { r.onsuccess = () => done(r.result); r.onerror = () => fail(r.error); });
  async function stored() {
    const db = await request(indexedDB.open("quinlet-player-ai"));
    const tx = db.transaction(["session-indexes", "session-messages", "session-images", "session-states"]);
    const index = await request(tx.objectStore("session-indexes").get("@KEY@"));
    const out = { old: await request(tx.objectStore("session-states").get("@KEY@")) === undefined, sessions: [] };
    for (const s of index.sessions) {
      const range = IDBKeyRange.bound(["@KEY@", s.id], ["@KEY@", s.id, []]);
      const messages = await request(tx.objectStore("session-messages").getAll(range));
      const images = await request(tx.objectStore("session-images").count(range));
      out.sessions.push({ title: s.title, count: s.messageCount, roles: messages.map((m) => m.message.role),
                          images });
    }
    db.close();
    return out;
  }
  (async () => {
    const out = {};
    try {
      (await until(() => one(".player-launcher"), "the launcher")).click();
      await until(() => all("button").some((b) => b.textContent === "Older two"), "the moved conversations");
      const field = await until(() => { const f = one("textarea[name=message]"); return f && !f.disabled && f; },
                                "the composer");
      refusing = true;
      const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      setValue.call(field, "Is everything stored?");
      field.dispatchEvent(new Event("input", { bubbles: true }));
      (await until(() => { const b = field.form.querySelector("button[type=submit]"); return b && !b.disabled && b; },
                   "the send button")).click();
      await until(() => all('[data-player-message="assistant"]').some((m) => m.textContent.includes("Stored answer."))
                  && field.form.querySelector("button[type=submit]"), "the answer");
      out.note = (await until(() => all('[role="status"]').find((s) => s.textContent.startsWith("Storage is full")
                  || s.textContent.startsWith("存储空间已满")), "the note")).textContent;
      out.refused = refused;
      field.blur();
      await harness.report("shown", out);
      await harness.until(async () => (await (await fetch("/__shot-taken")).json()).taken, 120000);
      out.stored = await stored();
      // The conversation that lost its image, opened from the history.
      const named = (...names) => all("button").find((b) => names.includes(b.getAttribute("aria-label")));
      (await until(() => named("Chat history", "历史对话"), "the history button")).click();
      (await until(() => all("button").find((b) => b.textContent === "Older one"), "the older conversation")).click();
      (await until(() => all("button").find((b) => ["Work details", "处理过程"].includes(b.textContent)),
                   "its work details")).click();
      (await until(() => one('[data-player-message="toolResult"] button'), "its screenshot's result")).click();
      out.dropped = await until(() => {
        const texts = all('[data-player-message="toolResult"] pre').map((p) => p.textContent);
        return texts.length === 2 && texts;
      }, "the result's texts");
      await harness.report("dropped", out.dropped);
      await harness.until(async () => (await (await fetch("/__shot-taken")).json()).dropped, 120000);
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    await harness.report("storage", out);
  })();
})();
</script><script src="/__harness.js"></script></body></html>""".replace("@HOOK@", SHADOW_ROOT_HOOK).replace("@KEY@", KEY)


def run(fake, theme, language):
    print(f"-- {theme}, {language}", flush=True)
    taken = {"taken": False, "dropped": False}
    with Harness(PLAYER, model=fake.endpoint("/s/scenario=storage/v1"), deployment_key=KEY) as h:
        h.route("/", SEED_PAGE)
        h.route("/pages/storage", STORAGE_PAGE)
        h.routes["/__shot-taken"] = lambda: (200, json.dumps(taken), "application/json", {})
        h.start(theme=theme, language=language)
        shown = h.wait("shown", 300) or {}
        path = os.path.join(SHOTS, f"storage-{theme}-{language}.png")
        if "error" not in shown:
            h.window_png(path)
        taken["taken"] = True
        dropped_path = os.path.join(SHOTS, f"storage-dropped-{theme}-{language}.png")
        if h.wait("dropped", 300) is not None:
            h.window_png(dropped_path)
        taken["dropped"] = True
        out = h.wait("storage", 300) or {}
        label = f"{theme}/{language}"
        check(f"{label}: refused for space, the panel says once that older screenshots were removed",
              shown.get("note") == NOTE[language] and shown.get("refused", 0) >= 1,
              str(shown.get("note") or shown.get("error") or out.get("error")))
        stored = out.get("stored") or {}
        sessions = {s["title"]: s for s in stored.get("sessions", [])}
        newest = next((s for t, s in sessions.items() if t not in ("Older one", "Older two")), {})
        check(f"{label}: the new conversation is stored with its question and answer",
              newest.get("count") == 4 and newest.get("roles") == ["user", "assistant", "toolResult", "assistant"],
              str(stored or out))
        check(f"{label}: the least recently used conversation lost its image and kept its text",
              (sessions.get("Older one") or {}).get("images") == 0
              and (sessions.get("Older one") or {}).get("roles") == ["user", "toolResult"], str(sessions))
        check(f"{label}: the record of the earlier layout is gone once moved", stored.get("old") is True, str(stored))
        check(f"{label}: opened, its screenshot's result says in the panel's language that the image is gone",
              out.get("dropped") == ["Screenshot taken.", DROPPED[language]], str(out.get("dropped") or out.get("error")))
        print(f"screenshot: {path}", flush=True)
        print(f"screenshot: {dropped_path}", flush=True)


def main():
    with FakeModel() as fake:
        fake.store_scenario("storage", SCENARIO)
        for theme, language in RUNS:
            run(fake, theme, language)
    sys.exit(summary())


main()
