"""Stored conversations at their edges, in WebKitGTK through the real Player: none of them locks the
assistant. The pages drive the real panel as a user does and read and write IndexedDB with plain calls.

Parts (each in one Player for a theme and language):
  refused    storage refuses: the screenshot's pixels twice (an UnknownError with older conversations
             stored, an abort with no reason without), or every put while a question is answered (a
             QuotaExceededError, an UnknownError): only the quota's error removes older screenshots, and
             that is said at once; once storage takes writes again the conversation is stored whole by
             itself. Then a question in a new conversation, the page reloaded 10-100 ms after Send, load
             after load: each question shown is stored and listed, no error is stored for the leaving.
             Last, every write of a screenshot's pixels refused for the quota: the panel says so and keeps
             the screenshot on the page; after a reload the conversation opens with every message, the
             screenshot read back as the dropped-image text.
  odd        odd records, one deployment key each: an index that is no object or of another version, an
             open conversation that does not exist, a message missing or of an unknown role, a damaged
             conversation in the index, earlier one-record histories with a bad message, with damaged
             conversations or that are no object. Each is said in the panel, which stays usable; an
             earlier record is not moved again by the next page load.
  moving     an earlier history's move interrupted by page loads resumes where it stopped and ends whole.
  full-disk  a real full disk: a small tmpfs for the Player's web data, filled to ~60 KB free after the
             seed (skipped, and passed, where mounting is refused).
  left       the demo app: the user asks to set the pump and, while the model is still thinking (after
             its first look at the page, then before any answer), opens the Event log and comes back to
             Pump control: the panel says the reply was cut off, or that the question got no reply.
The panel is usable when its composer and New chat are enabled, no alert shows, a question is answered
and the other conversations open. Screenshots of the panel with each note go to QUINLET_SCREENSHOT_DIR (or
a fresh temporary folder), named edges-<case>-<theme>-<language>.png.

Usage: storage_edges_e2e.py PLAYER PART [THEME/LANGUAGE ...]   (light/en and dark/zh when none is named)
"""
import ctypes
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    SHADOW_ROOT_HOOK, STEP_SECONDS, FakeModel, Harness, check, demo_runtime, summary, wait_for)

PLAYER = sys.argv[1]
PART = sys.argv[2] if len(sys.argv) > 2 else None
RUNS = [tuple(run.split("/")) for run in sys.argv[3:]] or [("light", "en"), ("dark", "zh")]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-storage-edges-screens-")
os.makedirs(SHOTS, exist_ok=True)

INDEX, MESSAGES, IMAGES, STATES = "session-indexes", "session-messages", "session-images", "session-states"
DROPPED = "(A screenshot was here; its image is no longer stored.)"
ANSWER = "Looked: all fine."
TITLE = "Edge check"  # every new conversation's, from the fake model
SCENARIO = {
    "per_message": True,
    "turns": [{"text": ["Looking."], "tool_calls": [{"id": "call_look", "name": "quinlet_capture", "arguments": {}}]},
              {"text": ["Looked: ", "all fine."]}],
    "title": {"text": [json.dumps({"title": TITLE})]},
}
TEXTS = {
    "en": {
        "new": "New chat", "history": "Chat history", "manage": "Manage ",
        "refused": "Some messages could not be stored: storage refused them. They stay on this page, and storing "
                   "them is tried again.",
        "gap": "(A stored message could not be read.)",
        "damaged": lambda n: ("1 stored conversation could not be read and is not listed." if n == 1 else
                              f"{n} stored conversations could not be read and are not listed."),
        "kept": "The stored conversation list could not be read. It was kept aside and a new list begun.",
        "moving": r"^Moving earlier conversations… (\d+) of (\d+)$",
        "full": "Storage is full: screenshots in older conversations were removed; their text is kept.",
        "image": "Storage is full: a screenshot could not be stored; its text is kept.",
        "moveStopped": "Storage is full: earlier conversations could not all be moved. Those moved are listed; the rest "
                       "move at the next page load.",
        "cutOff": "This reply was cut off: the page was left before it ended.",
        "noReply": "This question got no reply: the page was left before the reply began.",
        "work": "Work details",
        "questions": ["Set the demo pump to 40 % and start it", "Now set it to 70 %"],
    },
    "zh": {
        "new": "新对话", "history": "历史对话", "manage": "管理 ",
        "refused": "部分消息未能保存：存储拒绝了写入。它们仍在此页面上，稍后会再次尝试保存。",
        "gap": "（一条已保存的消息无法读取。）",
        "damaged": lambda n: f"{n} 个已保存的对话无法读取，未列出。",
        "kept": "无法读取已保存的对话列表。它已被保留在一旁，并开始了新的列表。",
        "moving": r"^正在迁移较早的对话… (\d+) / (\d+)$",
        "full": "存储空间已满：较早对话中的截图图像已删除，文字仍保留。",
        "image": "存储空间已满：一张截图的图像未能保存，文字仍保留。",
        "moveStopped": "存储空间已满：较早的对话未能全部迁移。已迁移的对话已列出，其余的将在下次打开页面时继续迁移。",
        "cutOff": "此回复未完成：页面在它结束前已离开。",
        "noReply": "此问题没有得到回复：页面在回复开始前已离开。",
        "work": "处理过程", "questions": ["把演示泵设为 40% 并启动", "再改成 70%"],
    },
}

# ---- what the pages share ----

# After SHADOW_ROOT_HOOK, inside the page's own function: the panel as a user sees it, and the store
# read with plain IndexedDB.
COMMON_JS = r"""
  const T = @TEXTS@;
  const KEY = @KEY@;
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const one = (sel) => (root ? root.querySelector(sel) : null);
  const all = (sel) => (root ? [...root.querySelectorAll(sel)] : []);
  // The condition's value once it holds; null after the limit (the checks then say what was there).
  async function within(predicate, ms) {
    const end = performance.now() + ms;
    for (;;) {
      const value = predicate();
      if (value) return value;
      if (performance.now() > end) return null;
      await sleep(30);
    }
  }
  const texts = (sel) => all(sel).map((e) => e.textContent);
  const alerted = () => all('[role="alert"]').length > 0;
  const composer = () => one("textarea[name=message]");
  const labelled = (label) => all("button").find((b) => b.getAttribute("aria-label") === label);
  const enabled = (element) => !!element && !element.disabled;
  const inLog = () => all('[role="log"] [data-player-message]').map((e) => e.getAttribute("data-player-message"));
  const startView = () => all("h2").some((h) => h.textContent === T.history);
  const rows = () => all("button").map((b) => b.getAttribute("aria-label") || "")
    .filter((l) => l.startsWith(T.manage)).map((l) => l.slice(T.manage.length));
  const row = (title) => all("button").find((b) => !b.hasAttribute("aria-label") && b.textContent === title);
  const look = () => ({ statuses: texts('[role="status"]'), alerts: texts('[role="alert"]'), start: startView(),
    log: inLog(), gaps: texts('[data-player-message="gap"]'), composer: enabled(composer()),
    newChat: enabled(labelled(T.new)) });

  // Opens the panel and waits until it shows its list or its open conversation, or an error.
  async function openPanel() {
    const launcher = await within(() => one(".player-launcher"), 120000);
    if (!launcher) return false;
    launcher.click();
    return !!(await within(() => alerted() || (enabled(composer()) && (startView() || inLog().length > 0)), 120000));
  }
  // Opens every folded part of the log (the work before a reply, a tool result's content).
  async function unfold() {
    for (let i = 0; i < 20; i++) {
      const closed = all('[role="log"] button[aria-expanded="false"]');
      if (closed.length === 0) return;
      closed.forEach((b) => b.click());
      await frame();
      await frame();
    }
  }
  // The open conversation once its log holds at least `count` entries, unfolded.
  async function conversation(count) {
    await within(() => alerted() || inLog().length > 0, 60000);
    await unfold();
    await within(() => alerted() || inLog().length >= count, 30000);
    await unfold();
    return inLog();
  }
  async function toList() {
    if (startView()) return true;
    const back = labelled(T.history);
    if (!enabled(back)) return false;
    back.click();
    return !!(await within(startView, 30000));
  }
  async function visit(title, count) {
    if (!(await toList())) return { error: "no way back to the list" };
    const target = await within(() => row(title) || alerted(), 30000);
    if (!target || target === true) return { error: "not listed", rows: rows(), alerts: texts('[role="alert"]') };
    target.click();
    await within(() => alerted() || !startView(), 30000);
    return { log: await conversation(count), alerts: texts('[role="alert"]') };
  }
  // A question in a new chat (in the open conversation, `here`), answered by the fake model (a
  // screenshot, then a text).
  async function ask(question, here = false) {
    if (!here && !startView()) {
      const fresh = labelled(T.new);
      if (!enabled(fresh)) return { error: "New chat is disabled", alerts: texts('[role="alert"]') };
      fresh.click();
      await within(startView, 30000);
    }
    const field = composer();
    if (!enabled(field)) return { error: "the composer is disabled", alerts: texts('[role="alert"]') };
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setValue.call(field, question);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const submit = () => field.form.querySelector("button[type=submit]");
    const send = await within(() => enabled(submit()) && submit(), 30000);
    if (!send) return { error: "no send button" };
    send.click();
    const answered = () => all('[data-player-message="assistant"]').some((m) => m.textContent.includes(@ANSWER@))
      && submit();
    // An error ends the wait only once the run is over (the send button back after it went).
    await within(() => answered() || !submit(), 30000);
    await within(() => answered() || (alerted() && submit()), 120000);
    return { answered: !!answered(), alerts: texts('[role="alert"]') };
  }
  // The test takes a window screenshot of what shows now.
  async function shot(name, value) {
    await harness.report("shown-" + name, value);
    await harness.until(async () => (await (await fetch("/__shot/" + name)).json()).taken, 120000);
  }

  const request = (r) => new Promise((done, fail) => {
    r.onsuccess = () => done(r.result);
    r.onerror = () => fail(r.error);
  });
  async function connect() {
    const db = await request(indexedDB.open("quinlet-player-ai"));
    db.onversionchange = () => db.close();
    return db;
  }
  const blocks = (message) => Array.isArray(message?.content)
    ? message.content.map((b) => ({ type: b?.type, text: b?.type === "text" ? String(b.text).slice(0, 200) : undefined,
                                    data: typeof b?.data === "string" ? b.data.length : undefined }))
    : typeof message?.content;
  // The store once it holds the shown reply: its write may still be under way when the reply shows.
  async function storedWithReply() {
    const holds = (s) => Object.values(s.conversations).some((c) => c.messages.some((m) =>
      Array.isArray(m.blocks) && m.blocks.some((b) => typeof b.text === "string" && b.text.includes(@ANSWER@))));
    for (const end = performance.now() + 30000; ; await sleep(100)) {
      const now = await stored();
      if (holds(now) || performance.now() > end) return now;
    }
  }
  // The key's index, its earlier record, what was set aside for it and every listed conversation's records.
  async function stored() {
    const db = await connect();
    try {
      const tx = db.transaction(["session-indexes", "session-messages", "session-images", "session-states"]);
      const index = await request(tx.objectStore("session-indexes").get(KEY));
      const old = await request(tx.objectStore("session-states").count(KEY));
      const aside = IDBKeyRange.bound(["set-aside", KEY], ["set-aside", KEY, []]);
      const setAside = await request(tx.objectStore("session-states").getAll(aside));
      const conversations = {};
      const listed = index && Array.isArray(index.sessions) ? index.sessions : [];
      for (const s of listed) {
        if (typeof s?.id !== "string") continue;
        const range = IDBKeyRange.bound([KEY, s.id], [KEY, s.id, []]);
        const keys = await request(tx.objectStore("session-messages").getAllKeys(range));
        const records = await request(tx.objectStore("session-messages").getAll(range));
        const images = await request(tx.objectStore("session-images").getAllKeys(range));
        conversations[s.id] = { title: s.title, count: s.messageCount, positions: keys.map((k) => k[2]),
          messages: records.map((r) => ({ role: r?.message?.role, images: r?.images, blocks: blocks(r?.message),
                                          stop: r?.message?.stopReason, error: r?.message?.errorMessage })),
          images: images.map((k) => [k[2], k[3]]) };
      }
      return { index, old, setAside, conversations };
    } finally {
      db.close();
    }
  }
""".replace("@ANSWER@", json.dumps(ANSWER))

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>edges</title></head><body>
<h1>Storage edges</h1>@BODY_HTML@
<script>
(() => {
@HOOK@@COMMON@
@SCRIPT@
})();
</script><script src="/__harness.js"></script></body></html>"""


def page(script, key, language, body_html=""):
    return (PAGE.replace("@HOOK@", SHADOW_ROOT_HOOK).replace("@COMMON@", COMMON_JS).replace("@SCRIPT@", script)
            .replace("@BODY_HTML@", body_html).replace("@TEXTS@", json.dumps(page_texts(language)))
            .replace("@KEY@", json.dumps(key)))


def page_texts(language):
    t = TEXTS[language]
    return {"new": t["new"], "history": t["history"], "manage": t["manage"], "moving": t["moving"],
            "notes": [t["refused"], t["full"], t["image"]]}


# A page off the app's paths (no assistant reads a key there) writes records with plain IndexedDB: every
# [store, key, value] of /seed-data/<name>, into the database at whatever version it is (made with the
# assistant's stores when there is none yet, which the assistant's own opening then upgrades). A value
# {"$png": N, "v": V} anywhere becomes base64 PNG text of about N characters (noise, which PNG cannot
# squeeze), the same for the same marker.
SEED_PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>seed</title></head><body>
<script src="/__harness.js"></script>
<script>
(async () => {
  const out = {};
  const request = (r) => new Promise((done, fail) => {
    r.onsuccess = () => done(r.result);
    r.onerror = () => fail(r.error);
  });
  try {
    const seed = await (await fetch("/seed-data/@NAME@")).json();
    const made = new Map();
    const png = (marker) => {
      const id = JSON.stringify(marker);
      if (!made.has(id)) {
        const canvas = document.createElement("canvas");
        canvas.width = 1280;
        canvas.height = 800;
        const g = canvas.getContext("2d");
        g.fillStyle = `hsl(${(marker.v ?? 0) * 47} 40% 90%)`;
        g.fillRect(0, 0, 1280, 800);
        const rows = Math.max(1, Math.round(marker.$png / (1280 * 4)));
        const noise = g.createImageData(1280, rows);
        for (let p = 0; p < noise.data.length; p++) noise.data[p] = p % 4 === 3 ? 255 : (Math.random() * 256) | 0;
        g.putImageData(noise, 0, 100);
        made.set(id, canvas.toDataURL("image/png").slice("data:image/png;base64,".length));
      }
      return made.get(id);
    };
    const fill = (value) => Array.isArray(value) ? value.map(fill)
      : value !== null && typeof value === "object"
        ? ("$png" in value ? png(value) : Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v)])))
        : value;
    const open = indexedDB.open("quinlet-player-ai");
    open.onupgradeneeded = () => {
      for (const name of ["session-states", "session-indexes", "session-messages", "session-images"])
        if (!open.result.objectStoreNames.contains(name)) open.result.createObjectStore(name);
    };
    const db = await request(open);
    const tx = db.transaction(["session-states", "session-indexes", "session-messages", "session-images"], "readwrite");
    for (const [store, key, value] of seed) tx.objectStore(store).put(fill(value), key);
    await new Promise((done, fail) => { tx.oncomplete = done; tx.onabort = tx.onerror = () => fail(tx.error); });
    db.close();
    out.records = seed.length;
    out.pngChars = [...made.values()].map((p) => p.length);
  } catch (e) {
    out.error = String(e && e.stack || e);
  }
  await harness.report("seeded-@NAME@", out);
})();
</script></body></html>"""

IDLE_PAGE = '<!doctype html><html><head><meta charset="utf-8"></head><body><script src="/__harness.js"></script>'


# ---- records ----

AT = 1_700_000_000_000
USAGE = {"input": 10, "output": 10, "cacheRead": 0, "cacheWrite": 0, "totalTokens": 20,
         "cost": {"input": 0, "output": 0, "cacheRead": 0, "cacheWrite": 0, "total": 0}}


def user(text, at):
    return {"role": "user", "content": text, "timestamp": at}


def reply(text, at, call=None):
    content = [{"type": "text", "text": text}]
    if call:
        content.append({"type": "toolCall", "id": call, "name": "quinlet_capture", "arguments": {}})
    return {"role": "assistant", "content": content, "api": "openai-completions", "provider": "quinlet-player",
            "model": "fake", "usage": USAGE, "stopReason": "toolUse" if call else "stop", "timestamp": at}


def screenshot(call, at, data):
    return {"role": "toolResult", "toolCallId": call, "toolName": "quinlet_capture", "isError": False,
            "timestamp": at, "content": [{"type": "text", "text": "Screenshot of the page."},
                                         {"type": "image", "data": data, "mimeType": "image/png"}]}


def talk(title, turns=2, at=AT):
    messages = []
    for n in range(turns):
        messages += [user(f"Question {n} about {title}", at + 2 * n),
                     reply(f"Answer {n} about {title}.", at + 2 * n + 1)]
    return messages


def looked(title, at=AT, data="iVBORw0KGgo=", call="c1"):
    """A question answered after a screenshot."""
    return [user(f"Look at {title}", at), reply("Looking.", at + 1, call), screenshot(call, at + 2, data),
            reply("Looked.", at + 3)]


def meta(cid, title, at=AT):
    return {"id": cid, "title": title, "createdAt": at, "updatedAt": at, "unread": False}


def index_of(conversations, active=None):
    return {"version": 1, "activeSessionId": active,
            "sessions": [dict(meta(cid, title, AT + i), messageCount=len(m)) for i, (cid, title, m) in
                         enumerate(conversations)]}


def whole(conversations, active=None):
    return {"version": 1, "activeSessionId": active,
            "sessions": [dict(meta(cid, title, AT + i), messages=m) for i, (cid, title, m) in enumerate(conversations)]}


def records(key, cid, messages, skip=()):
    """A conversation's message and image records in the store's layout."""
    puts = []
    for position, message in enumerate(messages):
        if position in skip:
            continue
        content = message.get("content")
        images = ([i for i, b in enumerate(content) if isinstance(b, dict) and b.get("type") == "image"
                   and isinstance(b.get("data"), str)] if isinstance(content, list) else [])
        if images:
            message = dict(message, content=[dict(b, data="") if i in images else b for i, b in enumerate(content)])
        puts.append([MESSAGES, [key, cid, position], {"message": message, "images": images}])
        puts += [[IMAGES, [key, cid, position, i], content[i]["data"]] for i in images]
    return puts


def new_layout(key, conversations, active=None, skip=None):
    puts = [[INDEX, key, index_of(conversations, active)]]
    for cid, _, messages in conversations:
        puts += records(key, cid, messages, (skip or {}).get(cid, ()))
    return puts


# ---- checks shared by the parts ----

def holes(stored):
    """Conversations of the index whose stored records are not those of positions 0..count-1."""
    holes = {}
    for cid, c in (stored or {}).get("conversations", {}).items():
        if c.get("positions") != list(range(c.get("count") or 0)):
            holes[cid] = {"count": c.get("count"), "positions": c.get("positions")}
    return holes


def dropped_in_store(conversation):
    """Each screenshot of the conversation's tool results reads back as the dropped-image text: its block
    is listed as an image with no pixels stored, or was made that text."""
    stored_images = {tuple(k) for k in conversation.get("images", [])}
    found = []
    for position, m in zip(conversation.get("positions", []), conversation.get("messages", [])):
        if m.get("role") != "toolResult" or not isinstance(m.get("blocks"), list):
            continue
        for block, b in enumerate(m["blocks"]):
            if b.get("type") == "image":
                found.append(block in (m.get("images") or []) and (position, block) not in stored_images)
            elif b.get("type") == "text" and b.get("text") == DROPPED:
                found.append(True)
    return bool(found) and all(found)


def dropped_in_panel(tool_result, language):
    """The tool result shows no image and the dropped-image text (the panel may say it in Chinese)."""
    shown = tool_result.get("texts", [])
    said = any(t == DROPPED for t in shown) if language == "en" else any(t == DROPPED or "截图" in t for t in shown)
    return tool_result.get("images") == 0 and said


def usable(label, look, asked, visits=None, expected_visits=None):
    look = look or {}
    check(f"{label}: the panel opens without an error, its composer and New chat enabled",
          look.get("alerts") == [] and look.get("composer") is True and look.get("newChat") is True, str(look))
    if expected_visits:
        check(f"{label}: the other conversations open",
              all((visits or {}).get(t, {}).get("log") == kinds and not (visits or {}).get(t, {}).get("alerts")
                  for t, kinds in expected_visits.items()), str(visits))
    check(f"{label}: a question is sent and answered",
          (asked or {}).get("answered") is True and not (asked or {}).get("alerts"), str(asked))


class Shots:
    """Window screenshots the pages ask for: a page reports shown-<name> and waits for /__shot/<name>."""

    def __init__(self, h, theme, language):
        self.h, self.theme, self.language, self.taken = h, theme, language, set()

    def route(self, name):
        self.h.routes[f"/__shot/{name}"] = lambda: (200, json.dumps({"taken": name in self.taken}),
                                                    "application/json", {})

    def take(self, name, seconds=300):
        shown = self.h.wait(f"shown-{name}", seconds)
        if shown is not None:
            path = os.path.join(SHOTS, f"edges-{name}-{self.theme}-{self.language}.png")
            self.h.window_png(path)
            print(f"screenshot: {path}", flush=True)
        self.taken.add(name)
        return shown


def seeded(h, name, puts):
    h.route(f"/seed/{name}", SEED_PAGE.replace("@NAME@", name))
    h.route(f"/seed-data/{name}", json.dumps(puts), "application/json")
    h.navigate(f"/seed/{name}")
    out = h.wait(f"seeded-{name}", 600) or {"error": "no report"}
    check(f"seed {name}: the records are written", "error" not in out, str(out.get("error")))
    return out


# ---- refused: storage refuses a screenshot's pixels ----

# Every write of a screenshot's pixels refused: a QuotaExceededError thrown by the put (as WebKit does
# when the origin is over its quota), or the transaction aborted with no reason once the put is done.
REFUSING_JS = r"""
  const MODE = @MODE@;
  let refused = 0;
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (value, key) {
    if (this.name !== "session-images") return put.call(this, value, key);
    refused++;
    const tx = this.transaction;
    if (MODE === "quota") {
      tx.abort();
      throw new DOMException("Failed to PutOrAdd in database because not enough space for domain",
                             "QuotaExceededError");
    }
    const made = put.call(this, value, key);
    made.addEventListener("success", () => tx.abort());
    return made;
  };
"""

# A question answered after a screenshot, in a new conversation; what the panel says then.
ASKING_JS = r"""
  (async () => {
    const out = {};
    try {
      out.settled = await openPanel();
      out.ask = await ask("Take a look at the page.");
      await within(() => alerted() || T.notes.some((n) => texts('[role="status"]').includes(n)), 60000);
      await unfold();
      out.first = look();
      out.images = all('[data-player-message="toolResult"] img').length;
      if (typeof refused === "number") out.refused = refused;
      await shot(@NAME@, out.first);
      out.stored = await stored();
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    await harness.report("case-" + @NAME@, out);
  })();
"""

# The same key on a new page: the asked conversation as stored (opened from the list unless it is open).
RELOADED_JS = r"""
  (async () => {
    const out = {};
    try {
      out.settled = await openPanel();
      if (startView() && row(@OPEN@)) {
        row(@OPEN@).click();
        await within(() => alerted() || !startView(), 30000);
      }
      out.log = startView() ? [] : await conversation(4);
      out.first = look();
      out.toolResult = { images: all('[data-player-message="toolResult"] img').length,
                         texts: texts('[data-player-message="toolResult"] pre') };
      out.stored = await stored();
      out.visits = {};
      for (const [title, count] of @VISITS@) out.visits[title] = await visit(title, count);
      out.ask = await ask("Is all of it there?");
      out.after = look();
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    await harness.report("case-" + @NAME@, out);
  })();
""".replace("@OPEN@", json.dumps(TITLE))


# Storage refuses for a while, as set by REFUSE: {stores: "images" (a screenshot's pixels) or "all" (every
# put; deletes go through), kind: "quota" (the quota's own error), "unknown" (an UnknownError) or
# "abort" (the transaction aborted once the put is done, with no reason), times: how many puts (null:
# until the page says, once the answer shows)}.
STRETCH_JS = r"""
  const REFUSE = @REFUSE@;
  let refused = 0, refusing = true;
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (value, key) {
    const tx = this.transaction;
    if (!refusing || tx.db.name !== "quinlet-player-ai" || (REFUSE.stores === "images" && this.name !== "session-images")
        || (REFUSE.times !== null && refused >= REFUSE.times))
      return put.call(this, value, key);
    refused++;
    if (REFUSE.kind === "abort") {
      const made = put.call(this, value, key);
      made.addEventListener("success", () => tx.abort());
      return made;
    }
    tx.abort();
    throw REFUSE.kind === "quota"
      ? new DOMException("Failed to PutOrAdd in database because not enough space for domain", "QuotaExceededError")
      : new DOMException("An unknown error occurred within Indexed Database.", "UnknownError");
  };
  // Every note the panel shows, as it comes.
  const seen = [];
  const noting = setInterval(() => {
    for (const s of texts('[role="status"]')) if (!seen.includes(s)) seen.push(s);
  }, 10);
  const whole = (s) => Object.values(s.conversations).find((c) => c.title === @TITLE@ && c.count === 4
    && JSON.stringify(c.positions) === "[0,1,2,3]" && c.images.length === 1);
  (async () => {
    const out = {};
    try {
      out.before = await stored();
      out.settled = await openPanel();
      out.ask = await ask("Take a look at the page.");
      // A stretch ends once the panel has said that what it holds is not stored (its writes are
      // over); what is held is then stored by itself, and the note that said so goes.
      if (REFUSE.times === null) await within(() => texts('[role="status"]').includes(T.notes[0]), 60000);
      if (REFUSE.shot) await shot(@NAME@, look());
      refusing = false;
      out.refused = refused;
      for (const end = performance.now() + 120000; performance.now() < end; await sleep(100)) {
        out.stored = await stored();
        if (whole(out.stored)) break;
      }
      await within(() => !texts('[role="status"]').includes(T.notes[0]), 60000);
      out.last = look();
      out.seen = seen;
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    clearInterval(noting);
    await harness.report("case-" + @NAME@, out);
  })();
""".replace("@TITLE@", json.dumps(TITLE))

# name: (what storage refuses, whether older conversations with screenshots are stored first)
STRETCHES = {
    "twice-unknown": ({"stores": "images", "kind": "unknown", "times": 2}, True),
    "twice-abort": ({"stores": "images", "kind": "abort", "times": 2}, False),
    "stretch-quota": ({"stores": "all", "kind": "quota", "times": None, "shot": True}, True),
    "stretch-unknown": ({"stores": "all", "kind": "unknown", "times": None}, True),
}


def older_images(stored):
    return {c.get("title"): len(c.get("images", [])) for c in (stored or {}).get("conversations", {}).values()
            if c.get("title") != TITLE}


def stretch_cases(h, shots, theme, language):
    t = TEXTS[language]
    older = [(f"older-{n}", f"Older {n}", looked(f"older {n}", AT + n * 10, "iVBORw0KGgo=", "c1") +
              looked(f"older {n} again", AT + n * 10 + 5, "iVBORw0KGgo=", "c2")) for n in range(4)]
    seeds = []
    for name, (refuse, with_older) in STRETCHES.items():
        if with_older:
            seeds += new_layout(f"edges-{name}", older)
        h.route(f"/pages/{name}", page(STRETCH_JS.replace("@REFUSE@", json.dumps(refuse))
                                       .replace("@NAME@", json.dumps(name)), f"edges-{name}", language))
    seeded(h, "stretches", seeds)
    for name, (refuse, with_older) in STRETCHES.items():
        label = f"{theme}/{language} {name}"
        h.deployment_key = f"edges-{name}"
        shots.route(name)
        h.navigate(f"/pages/{name}")
        if refuse.get("shot"):
            shots.take(name)
        out = h.wait(f"case-{name}", 600) or {"error": "no report"}
        seen, last = out.get("seen") or [], out.get("last") or {}
        before, after = older_images(out.get("before")), older_images(out.get("stored"))
        removed = sum(before.values()) - sum(after.values())
        print(f"{label}: refused {out.get('refused')} puts; older screenshots {before} -> {after}; notes seen {seen}",
              flush=True)
        check(f"{label}: the question is answered, with no error",
              (out.get("ask") or {}).get("answered") is True and last.get("alerts") == [],
              str(out.get("ask") or out.get("error")) + f" alerts {last.get('alerts')}")
        if refuse["kind"] == "quota":
            check(f"{label}: screenshots removed to make room are said when it happens, and stay said",
                  removed == 0 or (t["full"] in seen and t["full"] in last.get("statuses", [])),
                  f"{removed} removed; seen {seen}; now {last.get('statuses')}")
        else:
            check(f"{label}: an unexplained refusal removes no screenshot and never says storage is full",
                  removed == 0 and t["full"] not in seen and t["image"] not in seen, f"{removed} removed; seen {seen}")
        if refuse["times"] is None:
            check(f"{label}: the panel says what is not stored yet while storage refuses", t["refused"] in seen,
                  str(seen))
        stored = out.get("stored") or {}
        new = [c for c in (stored.get("conversations") or {}).values() if c.get("title") == TITLE]
        # On a slow machine the stretch can end between a write's refused try and its try without the pixels,
        # which the quota allows: then the panel says so, and keeps saying it.
        pixels = bool(new) and (len(new[0].get("images", [])) == 1 or (
            refuse["kind"] == "quota" and t["image"] in last.get("statuses", [])))
        check(f"{label}: once storage takes writes again, the conversation is stored whole by itself, "
              "its screenshot's pixels and all (or, after a quota's refusal, their loss said)",
              len(new) == 1 and new[0].get("count") == 4 and new[0].get("positions") == [0, 1, 2, 3]
              and pixels and not holes(stored),
              str([{k: c.get(k) for k in ("count", "positions", "images")} for c in new]) + str(out.get("error") or ""))
        check(f"{label}: the note that it was not stored goes once it is", t["refused"] not in last.get("statuses", []),
              str(last.get("statuses")))


# Sends a question in a new conversation and reloads the page DELAYS[i] ms later, load after load; each
# load first reads what the store holds and how long the panel took to show.
LEAVING_JS = r"""
  const DELAYS = @DELAYS@;
  const state = JSON.parse(sessionStorage.getItem("leaving") || '{"i": 0, "loads": []}');
  (async () => {
    const load = {};
    try {
      const start = performance.now();
      load.settled = await openPanel();
      load.panelMs = Math.round(performance.now() - start);
      load.shown = look();
      load.stored = await stored();
      state.loads.push(load);
      if (state.i < DELAYS.length) {
        const delay = DELAYS[state.i];
        state.i += 1;
        sessionStorage.setItem("leaving", JSON.stringify(state));
        if (!startView()) {
          (await within(() => enabled(labelled(T.new)) && labelled(T.new), 30000)).click();
          await within(startView, 30000);
        }
        const field = composer();
        const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
        setValue.call(field, "Question " + state.i);
        field.dispatchEvent(new Event("input", { bubbles: true }));
        const send = await within(() => enabled(field.form.querySelector("button[type=submit]"))
                                  && field.form.querySelector("button[type=submit]"), 30000);
        send.click();
        await new Promise((done) => setTimeout(done, delay));
        location.reload();
        return;
      }
    } catch (e) {
      state.error = String(e && e.stack || e);
    }
    await harness.report("leaving", state);
  })();
"""
# Reloads this long after Send: the page leaves while the question's write and the model request's
# scope check are under way.
LEAVING_DELAYS = [10, 30, 50, 55, 60, 65, 70, 100]


def leaving_case(h, theme, language):
    label = f"{theme}/{language} leaving after Send"
    key = "edges-leaving"
    h.route("/pages/leaving", page(LEAVING_JS.replace("@DELAYS@", json.dumps(LEAVING_DELAYS)), key, language))
    h.deployment_key = key
    h.navigate("/pages/leaving")
    out = h.wait("leaving", 900) or {"error": "no report"}
    loads = out.get("loads") or []
    print(f"{label}: the panel showed after " + ", ".join(f"{l.get('panelMs')} ms" for l in loads), flush=True)
    check(f"{label}: every load ran", len(loads) == len(LEAVING_DELAYS) + 1 and not out.get("error"),
          f"{len(loads)} loads; {out.get('error')}")
    for i, delay in enumerate(LEAVING_DELAYS):
        after = loads[i + 1] if i + 1 < len(loads) else {}
        conversations = list(((after.get("stored") or {}).get("conversations") or {}).values())
        question = f"Question {i + 1}"
        asked = [c for c in conversations if c.get("messages")
                 and (c["messages"][0].get("blocks") or [{}])[0].get("text") == question]
        check(f"{label}, {delay} ms: the question shown is stored and listed, as its conversation's first message",
              len(asked) == 1 and asked[0].get("count", 0) >= 1 and asked[0]["positions"][:1] == [0],
              str([dict({k: c.get(k) for k in ("title", "count", "positions")},
                        first=((c.get("messages") or [{}])[0].get("blocks") or [{}])[0]) for c in conversations]))
        invented = [m for c in conversations for m in c.get("messages", [])
                    if m.get("stop") == "error" or m.get("error")]
        check(f"{label}, {delay} ms: no error was stored for the page's leaving", invented == [], str(invented))
        check(f"{label}, {delay} ms: the next load shows the panel with no error", after.get("settled") is True
              and (after.get("shown") or {}).get("alerts") == [], str(after.get("shown")))


def refused_part(fake, theme, language):
    t = TEXTS[language]
    with Harness(PLAYER, model=fake.endpoint("/s/scenario=edges/v1"), deployment_key="edges-idle") as h:
        shots = Shots(h, theme, language)
        h.route("/", IDLE_PAGE)
        for mode in ("quota",):
            name, key = f"refused-{mode}", f"edges-refused-{mode}"
            h.route(f"/pages/{name}", page(REFUSING_JS.replace("@MODE@", json.dumps(mode))
                                           + ASKING_JS.replace("@NAME@", json.dumps(name)), key, language))
            h.route(f"/pages/{name}-reloaded", page(RELOADED_JS.replace("@NAME@", json.dumps(name + "-reloaded"))
                                                    .replace("@VISITS@", "[]"), key, language))
            shots.route(name)
        h.start(theme=theme, language=language)
        stretch_cases(h, shots, theme, language)
        leaving_case(h, theme, language)
        for mode in ("quota",):
            name, label = f"refused-{mode}", f"{theme}/{language} refused ({mode})"
            h.deployment_key = f"edges-refused-{mode}"
            h.navigate(f"/pages/{name}")
            shots.take(name)
            out = h.wait(f"case-{name}", 600) or {"error": "no report"}
            first = out.get("first") or {}
            check(f"{label}: the question is answered", (out.get("ask") or {}).get("answered") is True,
                  str(out.get("ask") or out.get("error")))
            check(f"{label}: the panel says the screenshot's image could not be stored, with no error",
                  t["image"] in first.get("statuses", []) and first.get("alerts") == []
                  and out.get("refused", 0) >= 1,
                  str({k: first.get(k) for k in ("statuses", "alerts")}) + f" refused {out.get('refused')}")
            check(f"{label}: the refused screenshot stays on the page", out.get("images", 0) >= 1,
                  f"{out.get('images')} images in the tool results")
            h.navigate(f"/pages/{name}-reloaded")
            again = h.wait(f"case-{name}-reloaded", 600) or {"error": "no report"}
            stored = again.get("stored") or {}
            conversations = stored.get("conversations") or {}
            ran = next(iter(conversations.values()), {})
            check(f"{label}: after a reload the conversation opens with every message",
                  again.get("log") == ["user", "assistant", "toolResult", "assistant"],
                  f"{again.get('log')} {again.get('error') or ''}")
            check(f"{label}: its messages are stored at positions 0..n-1, as many as the index counts",
                  len(conversations) == 1 and ran.get("count") == 4 and not holes(stored),
                  str({cid: {k: c.get(k) for k in ("count", "positions")} for cid, c in conversations.items()}))
            check(f"{label}: the screenshot reads back as the dropped-image text",
                  dropped_in_store(ran) and dropped_in_panel(again.get("toolResult") or {}, language),
                  f"stored {[m for m in ran.get('messages', []) if m.get('role') == 'toolResult']} "
                  f"images {ran.get('images')}; shown {again.get('toolResult')}")
            usable(f"{label}, reloaded", again.get("first"), again.get("ask"))


# ---- odd: records the store did not write ----

ODD_JS = r"""
  const CASE = @CASE@;
  (async () => {
    const out = {};
    try {
      out.settled = await openPanel();
      if (CASE.note) await within(() => alerted() || texts('[role="status"]').includes(CASE.note), 60000);
      if (CASE.log) await conversation(CASE.log.length);
      out.first = look();
      if (CASE.shot) await shot(CASE.name, out.first);
      if (await toList()) await within(() => alerted() || rows().length >= CASE.rows.length, 30000);
      out.rows = rows();
      out.visits = {};
      for (const [title, count] of CASE.visits) out.visits[title] = await visit(title, count);
      if (CASE.ask) out.ask = await ask("Is this stored?", CASE.here === true);
      out.stored = CASE.ask && out.ask.answered ? await storedWithReply() : await stored();
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    await harness.report("case-" + CASE.name, out);
  })();
"""


def odd_cases(language):
    t = TEXTS[language]
    first, second = ("first", "First talk", talk("First talk")), ("second", "Second talk", talk("Second talk"))
    four = ["user", "assistant", "user", "assistant"]
    both = {"First talk": four, "Second talk": four}
    holed = ("holed", "With a hole", talk("With a hole", 3))
    odd_role = talk("Odd role", 3)
    odd_role[3] = {"role": "narrator", "content": "Not a role the store knows.", "timestamp": AT + 3}
    no_call_id = looked("Capture without id")
    del no_call_id[2]["toolCallId"]
    broken = dict(meta("broken", 7), messageCount=2)
    nameless = dict(meta("", "Nameless"), messages=talk("Nameless"))
    undated = dict(meta("undated", "Undated"), messages=talk("Undated"))
    undated["createdAt"] = "yesterday"

    # A reply with parts of the wrong types and no usage, a question whose image has no pixels and whose
    # text part has no text: read as far as they are sound, the question asked in their conversation.
    damaged = talk("Damaged parts", 2)
    damaged[3] = {"role": "assistant", "timestamp": AT + 3, "stopReason": "stop", "content": [
        7, {"type": 5}, {"type": "text", "text": {"nested": True}}, {"type": "toolCall", "id": 12, "arguments": {}},
        {"type": "text", "text": "Still readable."}]}
    damaged[2] = {"role": "user", "timestamp": AT + 2, "content": [
        {"type": "image", "data": 42, "mimeType": "image/png"}, {"type": "text"}, {"type": "text", "text": "Again?"}]}

    def case(name, puts, note=None, log=None, listed=(), visits=None, aside=None, moved=False, again=False,
             here=False, gaps=1):
        key = "edges-" + name
        return {"name": name, "key": key, "puts": puts(key), "note": note, "log": log, "rows": list(listed),
                "visits": visits or {}, "aside": aside, "moved": moved, "again": again, "here": here, "gaps": gaps}

    return [
        case("index-string", lambda k: [[INDEX, k, "not an index"]], note=t["kept"], aside="not an index"),
        case("index-version", lambda k: [[INDEX, k, dict(index_of([first]), version=3)]] + records(k, *first[::2]),
             note=t["kept"], aside=3),
        case("active-missing", lambda k: new_layout(k, [first, second], active="gone"),
             listed=["First talk", "Second talk"], visits=both),
        case("message-missing", lambda k: new_layout(k, [holed, second], active="holed", skip={"holed": {2}}),
             log=["user", "assistant", "gap", "assistant", "user", "assistant"],
             listed=["With a hole", "Second talk"], visits={"Second talk": four}),
        case("unknown-role", lambda k: new_layout(k, [("odd", "Odd role", odd_role), second], active="odd"),
             log=["user", "assistant", "user", "gap", "user", "assistant"],
             listed=["Odd role", "Second talk"], visits={"Second talk": four}),
        case("damaged-entry", lambda k: [[INDEX, k, dict(index_of([first, second]), sessions=index_of(
            [first, second])["sessions"] + [broken])]] + records(k, *first[::2]) + records(k, *second[::2]),
             note=t["damaged"](1), listed=["First talk", "Second talk"], visits=both),
        case("old-result-without-call", lambda k: [[STATES, k, whole(
            [("shot", "Capture without id", no_call_id), second], active="shot")]],
             log=["user", "assistant", "gap", "assistant"], listed=["Capture without id", "Second talk"],
             visits={"Second talk": four}, moved=True, again=True),
        case("old-damaged", lambda k: [[STATES, k, dict(whole([first]), sessions=whole([first])["sessions"]
                                                                     + [nameless, undated])]],
             note=t["damaged"](2), listed=["First talk"], visits={"First talk": four}, moved=True),
        case("old-string", lambda k: [[STATES, k, "an old history"]], note=t["kept"], aside="an old history",
             moved=True, again=True),
        case("damaged-parts", lambda k: new_layout(k, [("damaged", "Damaged parts", damaged)], active="damaged"),
             log=four, listed=["Damaged parts"], here=True, gaps=0),
    ]


def odd_part(fake, theme, language):
    t = TEXTS[language]
    cases = odd_cases(language)
    with Harness(PLAYER, model=fake.endpoint("/s/scenario=edges/v1"), deployment_key="edges-idle") as h:
        shots = Shots(h, theme, language)
        h.route("/", IDLE_PAGE)
        for c in cases:
            settings = {"name": c["name"], "note": c["note"], "log": c["log"], "rows": c["rows"], "here": c["here"],
                        "visits": [[title, len(kinds)] for title, kinds in c["visits"].items()], "ask": True,
                        "shot": bool(c["note"] or c["log"])}
            h.route(f"/pages/{c['name']}", page(ODD_JS.replace("@CASE@", json.dumps(settings)), c["key"], language))
            again = dict(settings, name=c["name"] + "-again", note=None, log=None, visits=[], ask=False, shot=False)
            h.route(f"/pages/{c['name']}-again", page(ODD_JS.replace("@CASE@", json.dumps(again)), c["key"], language))
            shots.route(c["name"])
        h.start(theme=theme, language=language)
        seeded(h, "odd", [put for c in cases for put in c["puts"]])
        for c in cases:
            name, label = c["name"], f"{theme}/{language} {c['name']}"
            h.deployment_key = c["key"]
            h.navigate(f"/pages/{name}")
            if c["note"] or c["log"]:
                shots.take(name)
            out = h.wait(f"case-{name}", 600) or {"error": "no report"}
            first, stored = out.get("first") or {}, out.get("stored") or {}
            if out.get("error"):
                check(f"{label}: the page ran", False, out["error"])
            if c["note"]:
                check(f"{label}: the panel says: {c['note']}", c["note"] in first.get("statuses", []),
                      str({k: first.get(k) for k in ("statuses", "alerts")}))
            if c["log"]:
                check(f"{label}: the conversation opens with {c['gaps']} gap line in the damaged message's place",
                      first.get("log") == c["log"] and first.get("gaps") == [t["gap"]] * c["gaps"],
                      str({k: first.get(k) for k in ("log", "gaps", "alerts")}))
            else:
                check(f"{label}: no conversation is open", first.get("start") is True and first.get("log") == [],
                      str({k: first.get(k) for k in ("start", "log", "alerts")}))
            check(f"{label}: the list shows {c['rows'] or 'nothing'}",
                  sorted(out.get("rows") or []) == sorted(c["rows"]), str(out.get("rows")))
            usable(label, first, out.get("ask"), out.get("visits"), c["visits"])
            if c["aside"] is not None:
                kept = stored.get("setAside") or []
                value = kept[0] if len(kept) == 1 else None
                check(f"{label}: the unreadable record is kept aside under its key, a new list begun",
                      (value == c["aside"] or (isinstance(value, dict) and value.get("version") == c["aside"]))
                      and (stored.get("index") or {}).get("version") == 1,
                      f"set aside {str(kept)[:300]}; index {str(stored.get('index'))[:300]}")
            if c["moved"]:
                check(f"{label}: the earlier record is moved out of its key",
                      stored.get("old") == 0 and isinstance(stored.get("index"), dict), str(stored)[:300])
            if c["again"]:
                h.navigate(f"/pages/{name}-again")
                later = h.wait(f"case-{name}-again", 600) or {"error": "no report"}
                seen, now = later.get("first") or {}, later.get("stored") or {}
                listing = lambda s: sorted((x.get("id"), x.get("messageCount"))  # noqa: E731
                                           for x in ((s.get("index") or {}).get("sessions") or []))
                check(f"{label}: the next page load moves nothing again",
                      now.get("old") == 0 and len(now.get("setAside") or []) == len(stored.get("setAside") or [])
                      and listing(now) == listing(stored) and t["kept"] not in seen.get("statuses", [])
                      and seen.get("alerts") == [],
                      f"before {listing(stored)} set aside {len(stored.get('setAside') or [])}; after {listing(now)} "
                      f"set aside {len(now.get('setAside') or [])} old {now.get('old')} "
                      f"statuses {seen.get('statuses')} alerts {seen.get('alerts')}")


# ---- moving: an earlier history's move, interrupted ----

# About 65 MB: a move that takes some seconds, so that loads can break into it and the panel finds it
# under way.
MOVING_CONVERSATIONS = 60
MOVING_SHOTS = 3
MOVING_PNG_CHARS = 300_000

# Loads 1 and 2 go to the next page as soon as the index says a conversation was moved (by this load:
# beyond where the earlier one stopped); the last waits for the move's end. Each load notes every moving.done it read and every moving line the panel showed.
MOVING_JS = r"""
  const LOAD = @LOAD@, NEXT = @NEXT@;
  const MOVING = new RegExp(T.moving);
  const earlier = JSON.parse(new URLSearchParams(location.search).get("loads") || "[]");
  const reached = Math.max(0, ...earlier.flatMap((load) => load.dones));
  async function peek() {
    const db = await connect();
    try {
      const tx = db.transaction(["session-indexes", "session-states"]);
      const index = await request(tx.objectStore("session-indexes").get(KEY));
      const old = await request(tx.objectStore("session-states").count(KEY));
      return { moving: index?.moving ?? null, complete: index !== undefined && !index.moving && old === 0 };
    } finally {
      db.close();
    }
  }
  (async () => {
    const seen = { load: LOAD, dones: [], lines: [], alerts: [] };
    let ended = false;
    const watch = (async () => {
      const launcher = await within(() => ended || one(".player-launcher"), 120000);
      if (ended || !launcher) return;
      launcher.click();
      while (!ended) {
        const line = texts('[role="status"]').find((s) => MOVING.test(s));
        if (line && seen.lines.at(-1)?.line !== line) {
          seen.lines.push({ line, rows: rows().length });
          if (seen.lines.length === 1) harness.report("shown-moving-" + LOAD, seen.lines[0]);
        }
        if (alerted()) seen.alerts = texts('[role="alert"]');
        await sleep(15);
      }
    })();
    const end = performance.now() + 600000;
    for (;;) {
      const s = await peek();
      if (s.moving && seen.dones.at(-1) !== s.moving.done) seen.dones.push(s.moving.done);
      if (s.complete) { seen.complete = true; break; }
      if (NEXT && s.moving && s.moving.done >= 1 && s.moving.done > reached) break;
      if (performance.now() > end) { seen.timedOut = true; break; }
      await sleep(15);
    }
    if (NEXT) {
      ended = true;
      location.href = NEXT + "?loads=" + encodeURIComponent(JSON.stringify([...earlier, seen]));
      return;
    }
    const out = { loads: [...earlier, seen] };
    try {
      // The move's line gone, the whole list shown as the user scrolls it.
      await within(() => alerted() || (startView() && !texts('[role="status"]').some((s) => MOVING.test(s))), 120000);
      ended = true;
      await watch;
      for (const until = performance.now() + 120000; rows().length < @COUNT@ && performance.now() < until; ) {
        const list = row(rows().at(-1) ?? "")?.closest(".player-scroll");
        if (list) list.scrollTop = list.scrollHeight;
        await sleep(100);
      }
      out.rows = rows();
      out.last = look();
      out.stored = await stored();
    } catch (e) {
      out.error = String(e && e.stack || e);
    }
    await harness.report("moving", out);
  })();
"""


def moving_history(key):
    conversations = []
    for c in range(MOVING_CONVERSATIONS):
        messages = [m for n in range(MOVING_SHOTS)
                    for m in looked(f"moved {c}", AT + c * 100 + n * 4, {"$png": MOVING_PNG_CHARS, "v": (c + n) % 4},
                                    f"c{n}")]
        conversations.append((f"moved-{c}", f"Moved {c}", messages))
    return [[STATES, key, whole(conversations)]]


def wait_any(h, names, seconds):
    with h.arrived:
        h.arrived.wait_for(lambda: any(n in h.results for n in names), seconds)
        return next((n for n in names if n in h.results), None)


def moving_part(fake, theme, language):
    key = "edges-moving"
    pattern = TEXTS[language]["moving"]
    with Harness(PLAYER, model=fake.endpoint("/s/scenario=edges/v1"), deployment_key="edges-idle") as h:
        h.route("/", IDLE_PAGE)
        for load in (1, 2, 3):
            following = json.dumps(f"/pages/moving-{load + 1}" if load < 3 else None)
            h.route(f"/pages/moving-{load}", page(MOVING_JS.replace("@LOAD@", str(load)).replace("@NEXT@", following)
                                                  .replace("@COUNT@", str(MOVING_CONVERSATIONS)), key, language))
        h.start(theme=theme, language=language)
        seed = seeded(h, "moving", moving_history(key))
        print(f"seeded {MOVING_CONVERSATIONS} conversations, screenshots of {seed.get('pngChars')} characters",
              flush=True)
        h.deployment_key = key
        h.navigate("/pages/moving-1")
        shown = wait_any(h, ["shown-moving-1", "shown-moving-2", "shown-moving-3", "moving"], 900)
        if shown and shown.startswith("shown"):
            path = os.path.join(SHOTS, f"edges-moving-{theme}-{language}.png")
            h.window_png(path)
            print(f"screenshot: {path} (the line was {h.results[shown]})", flush=True)
        out = h.wait("moving", 900) or {"error": "no report"}
        label = f"{theme}/{language} moving"
        loads = out.get("loads") or []
        print("loads: " + json.dumps([dict(load, lines=load.get("lines", [])[:3]) for load in loads]), flush=True)
        check(f"{label}: each interrupted load left the move under way, a conversation or more moved",
              len(loads) == 3 and all(l.get("dones") and max(l["dones"]) >= 1 and not l.get("complete")
                                      for l in loads[:2]),
              str([{k: l.get(k) for k in ("load", "dones", "complete", "timedOut")} for l in loads]))
        resumed = [min(later["dones"]) >= max(before["dones"]) - 1 for before, later in zip(loads, loads[1:])
                   if before.get("dones") and later.get("dones")]
        check(f"{label}: a later load resumes the move where the earlier one stopped",
              len(resumed) == 2 and all(resumed), str([l.get("dones") for l in loads]))
        lines = [line for l in loads for line in l.get("lines", [])]
        numbered = [(re.match(pattern, x["line"]), x["rows"]) for x in lines]
        check(f"{label}: the panel shows the moving line with its numbers, the conversations moved so far listed",
              any(m and int(m.group(1)) >= 1 and int(m.group(2)) == MOVING_CONVERSATIONS and rows >= 1
                  for m, rows in numbered), str(lines[:6]))
        check(f"{label}: no error shows while the move goes on",
              all(not l.get("alerts") for l in loads) and (out.get("last") or {}).get("alerts") == [],
              str([l.get("alerts") for l in loads] + [(out.get("last") or {}).get("alerts")]))
        stored = out.get("stored") or {}
        conversations = stored.get("conversations") or {}
        check(f"{label}: in the end every conversation is listed",
              sorted(out.get("rows") or []) == sorted(f"Moved {c}" for c in range(MOVING_CONVERSATIONS)),
              f"{len(out.get('rows') or [])} rows; {out.get('error')}")
        count = 4 * MOVING_SHOTS
        complete = [cid for cid, c in conversations.items() if c.get("count") == count
                    and c.get("positions") == list(range(count)) and len(c.get("images", [])) == MOVING_SHOTS]
        check(f"{label}: every message and screenshot is stored, no move left under way",
              len(complete) == MOVING_CONVERSATIONS and "moving" not in (stored.get("index") or {}),
              f"{len(complete)} whole of {len(conversations)}; moving {(stored.get('index') or {}).get('moving')}")
        check(f"{label}: no earlier record is left under the key", stored.get("old") == 0, str(stored.get("old")))


# ---- full-disk: a real full disk ----

APP_ID = "ai.halvo.quinlet.player"
DISK_MB = 48
DISK_FREE = 60 * 1024
CLONE_NEWNS = 0x00020000

# A band of noise in sight, so that the page's screenshot is some hundreds of kilobytes.
NOISE_HTML = """<canvas id="noise" width="1000" height="120" style="display:block"></canvas><script>
(() => {
  const g = document.getElementById("noise").getContext("2d");
  const image = g.createImageData(1000, 120);
  for (let p = 0; p < image.data.length; p++) image.data[p] = p % 4 === 3 ? 255 : (Math.random() * 256) | 0;
  g.putImageData(image, 0, 0);
})();
</script>"""


def private_mounts():
    """Mounts made from here on are this process's and its children's alone, and go with them whatever
    ends the suite. False where that is not allowed."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return False
    return subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True).returncode == 0


def mount_small_disk(folder):
    """A DISK_MB tmpfs on folder; the reason when it cannot be mounted."""
    os.makedirs(folder, exist_ok=True)
    if os.geteuid() != 0:
        return "mounting needs root"
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_MB}m,mode=700", "tmpfs", folder],
                          capture_output=True, text=True)
    return None if done.returncode == 0 else (done.stderr.strip() or f"mount ended with {done.returncode}")


def unmount(folder):
    if subprocess.run(["umount", folder], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", folder], capture_output=True)


def fill(folder, leave):
    """A filler file that leaves `leave` bytes free; answers what is free after it."""
    stat = os.statvfs(folder)
    size = stat.f_bavail * stat.f_frsize - leave
    with open(os.path.join(folder, "filler"), "wb") as f:
        chunk = b"\0" * (1 << 20)
        while size > 0:
            f.write(chunk[:min(size, len(chunk))])
            size -= len(chunk)
    stat = os.statvfs(folder)
    return stat.f_bavail * stat.f_frsize


def full_disk_part(fake, theme, language):
    t = TEXTS[language]
    key, label = "edges-full-disk", f"{theme}/{language} full disk"
    older = [(f"older-{n}", f"Older {n}", looked(f"older {n}", AT + n * 10, {"$png": 300_000, "v": n}))
             for n in range(2)]
    # An earlier layout's history still to move when the disk is full: reading it must not need a write.
    move_key = "edges-full-disk-move"
    earlier = [(f"earlier-{n}", f"Earlier {n}", looked(f"earlier {n}", AT + n * 10, {"$png": 300_000, "v": 10 + n}))
               for n in range(2)]
    moving_case = {"name": "full-disk-move", "note": t["moveStopped"], "log": None, "rows": [], "visits": [],
                   "ask": True, "shot": True}
    with Harness(PLAYER, model=fake.endpoint("/s/scenario=edges/v1"), deployment_key="edges-idle") as h:
        folder = os.path.join(h.home, "data", APP_ID, "webview")
        refused = mount_small_disk(folder)
        if refused is not None:
            print(f"SKIP full disk: a tmpfs could not be mounted on the Player's web data ({refused})", flush=True)
            return
        try:
            shots = Shots(h, theme, language)
            shots.route("full-disk")
            shots.route("full-disk-move")
            h.route("/", IDLE_PAGE)
            h.route("/pages/full-disk", page(ASKING_JS.replace("@NAME@", json.dumps("full-disk")), key, language,
                                             NOISE_HTML))
            visits = json.dumps([[title, 4] for _, title, _ in older])
            h.route("/pages/full-disk-reloaded", page(RELOADED_JS.replace("@NAME@", json.dumps("full-disk-reloaded"))
                                                      .replace("@VISITS@", visits), key, language, NOISE_HTML))
            h.route("/pages/full-disk-move", page(ODD_JS.replace("@CASE@", json.dumps(moving_case)), move_key,
                                                  language))
            h.start(theme=theme, language=language)
            seeded(h, "full-disk", new_layout(key, older) + [[STATES, move_key, whole(earlier)]])
            found = [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files
                     if "indexeddb" in os.path.join(d, f).lower()]
            check(f"{label}: the site's IndexedDB lies on the small disk", bool(found),
                  str(sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder)
                             for f in files)[:20]))
            free = fill(folder, DISK_FREE)
            print(f"{DISK_MB} MB tmpfs, {free // 1024} KiB free after the filler", flush=True)
            h.deployment_key = key
            h.navigate("/pages/full-disk")
            shots.take("full-disk")
            out = h.wait("case-full-disk", 600) or {"error": "no report"}
            first = out.get("first") or {}
            check(f"{label}: the question is answered", (out.get("ask") or {}).get("answered") is True,
                  str(out.get("ask") or out.get("error")))
            notes = [n for n in (t["refused"], t["full"], t["image"]) if n in first.get("statuses", [])]
            print(f"notes shown: {notes}", flush=True)
            check(f"{label}: the panel says the disk refused the writes, with no error",
                  notes != [] and first.get("alerts") == [],
                  str({k: first.get(k) for k in ("statuses", "alerts")}))
            h.navigate("/pages/full-disk-reloaded")
            again = h.wait("case-full-disk-reloaded", 600) or {"error": "no report"}
            stored = again.get("stored") or {}
            conversations = (stored.get("conversations") or {}).values()
            print("stored after the reload: " + json.dumps([dict({k: c.get(k) for k in ("title", "count", "positions")},
                                                                images=len(c.get("images", [])))
                                                           for c in conversations]), flush=True)
            check(f"{label}: every stored conversation's messages are at positions 0..n-1, as many as the index counts",
                  bool(conversations) and not holes(stored), str(holes(stored) or again.get("error")))
            asked = [c for c in conversations if c.get("title") == TITLE]
            run = ["user", "assistant", "toolResult", "assistant"]
            # Where the disk refuses even the deletes that would make room, what was stored before it
            # filled stays (none of the new conversation, or its first messages, without a hole) and
            # the panel said the rest could not be stored.
            complete = len(asked) == 1 and asked[0].get("count") == 4 and again.get("log") == run
            count = asked[0].get("count", 0) if len(asked) == 1 else 0
            refused_rest = t["refused"] in notes and (asked == [] or again.get("log") == run[:count])
            print(f"the new conversation: {'stored whole' if complete else f'{count} of 4 stored, the rest said refused' if refused_rest else 'neither'}",
                  flush=True)
            check(f"{label}: after a reload the new conversation opens with every message, or with those stored "
                  "before the disk filled and the panel said the rest were refused",
                  complete or refused_rest,
                  f"stored {[c.get('title') for c in conversations]}; shown {again.get('log')} "
                  f"{again.get('error') or ''}")
            usable(f"{label}, reloaded", again.get("first"), again.get("ask"), again.get("visits"),
                   {title: ["user", "assistant", "toolResult", "assistant"] for _, title, _ in older})
            # The earlier history meets the full disk at its first read: the panel opens and says why the
            # rest is not listed yet, or lists it whole where the move fitted; nothing of it is lost.
            h.deployment_key = move_key
            h.navigate("/pages/full-disk-move")
            shots.take("full-disk-move")
            moved = h.wait("case-full-disk-move", 600) or {"error": "no report"}
            seen, kept = moved.get("first") or {}, moved.get("stored") or {}
            listed = sorted(moved.get("rows") or [])
            print(f"the earlier history on the full disk: listed {listed}, notes {seen.get('statuses')}, "
                  f"old record {'kept' if kept.get('old') else 'gone'}", flush=True)
            check(f"{label}: an earlier history to move opens the panel, which says the move could not end or "
                  "lists it all",
                  seen.get("alerts") == [] and (t["moveStopped"] in seen.get("statuses", [])
                                                or listed == ["Earlier 0", "Earlier 1"]),
                  str({k: seen.get(k) for k in ("statuses", "alerts")}) + f" rows {listed}")
            check(f"{label}: what is not moved stays in the earlier record",
                  kept.get("old") == 1 or listed == ["Earlier 0", "Earlier 1"], str(kept)[:300])
            usable(f"{label}, earlier history", seen, moved.get("ask"))
        finally:
            h.stop_player()
            unmount(folder)


# ---- left: the page left while the model thinks ----

LEFT_KEY = "9c2e4a6b-1d3f-4e5a-8b7c-6d5e4f3a2b1c"
LOOK = {"text": ["First I look at the page."],
        "tool_calls": [{"id": "call_observe", "name": "quinlet_ui",
                        "arguments": {"actions": [], "summary": "Look at the page"}}]}
# "hold": no answer at all, not even its head, until the page goes.
LEFT_RUNS = [("left-looked", "cutOff", False, [LOOK, {"hold": True}]),
             ("left-unanswered", "noReply", True, [{"hold": True}])]

# Steps from the test, one at a time from /__next-left, on whichever app page polls: send a question
# (in a new chat), follow a link of the app's menu, or look at the open conversation.
LEFT_JS = r"""
  async function send(question, fresh) {
    if (!composer() && !(await openPanel())) return { error: "the panel did not open", alerts: texts('[role="alert"]') };
    if (fresh && !startView()) {
      const button = await within(() => enabled(labelled(T.new)) && labelled(T.new), 30000);
      if (!button) return { error: "New chat is disabled" };
      button.click();
      await within(startView, 30000);
    }
    const field = await within(() => enabled(composer()) && composer(), 30000);
    if (!field) return { error: "the composer is disabled" };
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setValue.call(field, question);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const submit = await within(() => { const b = field.form.querySelector("button[type=submit]"); return enabled(b) && b; }, 30000);
    if (!submit) return { error: "no send button" };
    submit.click();
    return { shown: !!(await within(() => inLog().includes("user"), 30000)) };
  }
  async function lookAt(step) {
    if (!composer() && !(await openPanel())) return { error: "the panel did not open", alerts: texts('[role="alert"]') };
    const line = () => one("[data-player-cut-off]");
    await within(() => alerted() || (line() && line().textContent === step.look), 60000);
    const out = look();
    out.line = line() ? line().textContent : null;
    out.work = all("button").filter((b) => b.textContent === step.work).length;
    // What the page before kept is stored by the first read here: wait until it is.
    for (const end = performance.now() + 30000; ; await sleep(100)) {
      out.stored = await stored();
      const asked = Object.values(out.stored.conversations).find((c) => c.messages[0]?.blocks?.[0]?.text === step.question);
      if (asked?.messages.at(-1)?.stop === "aborted" || performance.now() > end) break;
    }
    await shot(step.name, out);
    return out;
  }
  (async () => {
    await harness.report("page-" + location.pathname, {});
    for (;;) {
      let step = {};
      try {
        step = await (await fetch("/__next-left")).json();
        if (step.ask) await harness.report("asked-" + step.name, await send(step.ask, step.fresh));
        if (step.look) await harness.report("look-" + step.name, await lookAt(step));
      } catch (e) {
        await harness.report("failed-" + step.name, { error: String(e && e.stack || e) });
      }
      if (step.nav) {
        // As a user would: once the assistant is on the page.
        await within(() => one(".player-launcher") || composer(), 60000);
        document.querySelector(`a[data-nav="${step.nav}"]`).click();
        return;
      }
      await sleep(150);
    }
  })();
"""


def left_part(fake, theme, language):
    t = TEXTS[language]
    steps = []
    script = "(() => {\n" + SHADOW_ROOT_HOOK + COMMON_JS + LEFT_JS + "\n})();\n"
    script = script.replace("@TEXTS@", json.dumps(page_texts(language))).replace("@KEY@", json.dumps(LEFT_KEY))
    with demo_runtime(LEFT_KEY) as demo, Harness(PLAYER, model=fake.endpoint("/s/scenario=left/v1"),
                                                  deployment_key=LEFT_KEY) as h:
        h.proxy(demo.origin, '<script src="/__harness.js"></script><script src="/__left.js"></script>')
        h.route("/__left.js", script, "text/javascript")
        h.routes["/__next-left"] = lambda: (200, json.dumps(steps.pop(0) if steps else {}), "application/json", {})
        shots = Shots(h, theme, language)
        h.start(theme=theme, language=language)
        h.navigate("/pages/pump")
        if not check(f"{theme}/{language} left: the pump page loads", h.wait("page-/pages/pump", 300) is not None, ""):
            return
        for (name, line, fresh, turns), question in zip(LEFT_RUNS, t["questions"]):
            label = f"{theme}/{language} {name}"
            fake.reset()
            fake.store_scenario("left", {"per_message": True, "turns": turns, "title": {"text": ['{"title":"Pump"}']}})
            shots.route(name)
            steps.append({"name": name, "ask": question, "fresh": fresh})
            asked = h.wait("asked-" + name, 300) or h.results.get("failed-" + name) or {"error": "no report"}
            held = wait_for(lambda: [r for r in fake.posts() if (r.get("turn") or {}).get("hold")], STEP_SECONDS)
            if not check(f"{label}: the question is sent and the model thinks", asked.get("shown") is True and held,
                         f"{asked}; {len(fake.posts())} model requests"):
                return
            # To the Event log and back to Pump control, the model's answer not yet begun.
            steps.extend([{"name": name, "nav": "log"}, {"name": name, "nav": "pump"},
                          {"name": name, "look": t[line], "work": t["work"], "question": question}])
            shots.take(name)
            out = h.wait("look-" + name, 300) or h.results.get("failed-" + name) or {"error": "no report"}
            other = t["noReply" if line == "cutOff" else "cutOff"]
            check(f"{label}: the panel says \"{t[line]}\"", out.get("line") == t[line] and other not in str(out),
                  str(out.get("line") or out.get("error")))
            check(f"{label}: work details only for the look at the page, no error and no gap",
                  out.get("work") == (0 if fresh else 1) and out.get("alerts") == [] and out.get("gaps") == [],
                  str({k: out.get(k) for k in ("work", "alerts", "gaps", "log")}))
            stored = out.get("stored") or {}
            ran = [c for c in (stored.get("conversations") or {}).values() if c.get("messages")
                   and (c["messages"][0].get("blocks") or [{}])[0].get("text") == question]
            roles = ["user", "assistant"] if fresh else ["user", "assistant", "toolResult", "assistant"]
            last = (ran[-1].get("messages") or [{}])[-1] if ran else {}
            check(f"{label}: stored without a hole, ending in an empty answer marked cut off",
                  ran != [] and [m.get("role") for m in ran[-1]["messages"]] == roles and not holes(stored)
                  and last.get("stop") == "aborted" and last.get("blocks") == [] and not last.get("error"),
                  str([{k: c.get(k) for k in ("count", "positions", "messages")} for c in ran]))


def main():
    parts = {"refused": refused_part, "odd": odd_part, "moving": moving_part, "full-disk": full_disk_part,
             "left": left_part}
    if PART not in parts:
        print(f"usage: storage_edges_e2e.py PLAYER PART [THEME/LANGUAGE ...]; PART is one of {', '.join(parts)}")
        sys.exit(2)
    # Before any thread starts: a mount namespace is left only by a single-threaded process.
    if PART == "full-disk" and not private_mounts():
        print("full disk: no private mount namespace; the tmpfs is unmounted at the end", flush=True)
    with FakeModel() as fake:
        fake.store_scenario("edges", SCENARIO)
        for theme, language in RUNS:
            print(f"-- {PART}, {theme}, {language}", flush=True)
            parts[PART](fake, theme, language)
    sys.exit(summary())


main()
