"""A user's whole journey with the in-page assistant in the real Player (WebKitGTK), in both request
styles.

The Player shows the demo app (tools/demo-runtime) through the harness's own site in front of it,
which adds a probe script to the app's pages: the probe follows the test's steps and reads the
assistant's conversation store and the page's view of the settings for it. The fake model endpoint
plays the scripted model tools/fake-model-endpoint/scenarios/journey.json, which takes element
references from the page snapshots it was sent. As a user: open the launcher, ask in Chinese to set
the pump to 40 % and start it; the model observes the page, searches and reads the manual, fills and
clicks, looks at a screenshot and answers. Then the page reloads and the conversation is there
again; a second request is stopped while its batch waits; a second deployment key shows its own
empty history. Each request style runs in its own Player: Chat Completions in light Chinese,
Responses in dark English. Screenshots go to QUINLET_SCREENSHOT_DIR (or a fresh temporary folder).

Usage: with_keyring.sh xvfb-run -a -s "-screen 0 1280x800x24" journey_e2e.py PLAYER [API ...]
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from urllib.request import urlopen

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    MODEL_ID, STEP_SECONDS, FakeModel, Harness, check, colour_check, demo_runtime, summary, wait_for)
from panel_geometry import PANEL_WIDTH, WIDTH, composer, launcher, panel_left, send_button, size_window  # noqa: E402

near = colour_check(4)

PLAYER = sys.argv[1]
APIS = sys.argv[2:] or ["openai-completions", "openai-responses"]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-journey-screens-")

API_KEY = "sk-journey-5c1e9a7b"
KEY_ONE = "4e7b1c2d-8a3f-4d6e-9b5c-0f1e2d3c4b5a"
KEY_TWO = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e"
PROMPT = "把演示泵设为 40% 并启动"
SECOND = "再改成 70%"
TITLE = "设置演示泵 40% 并启动"
ANSWER = "已将演示泵 P-101 的设定值设为 **40 %** 并启动。截图显示它正在运行。"
MAX_TOKENS = 4096
LAUNCHER = launcher()
COMPOSER = composer()
SEND = send_button()
# The trigger of the second answer's work details (below the first answer and the second request).
STOPPED_WORK = (panel_left() + 1 + 12 + 24, 285)
# Inside the right padding of the first user message's bubble, right below the panel's header.
BUBBLE = (WIDTH - 12 - 1 - 12 - 8, 12 + 40 + 1 + 12 + 22)

PROBE = r"""
(() => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const report = (name, value) => fetch("/result/" + name, { method: "POST", body: JSON.stringify(value) });
  // What each save of the conversations held (message count and unread mark per conversation), in
  // order: a mark that a later save changes is seen here.
  const writes = [];
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (value, key) {
    if (this.name === "session-indexes") {
      writes.push((value?.sessions ?? []).map((s) => ({ messages: s.messageCount, unread: s.unread })));
    }
    return put.call(this, value, key);
  };
  // Reads the assistant's store without ever creating it (its upgrade belongs to the assistant): each
  // key's index with every conversation's messages.
  const records = () => new Promise((resolve) => {
    const open = indexedDB.open("quinlet-player-ai");
    open.onupgradeneeded = () => open.transaction.abort();
    open.onerror = () => resolve({});
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains("session-indexes")) { db.close(); resolve({}); return; }
      const out = {};
      const tx = db.transaction(["session-indexes", "session-messages"]);
      const cursor = tx.objectStore("session-indexes").openCursor();
      cursor.onsuccess = () => {
        const at = cursor.result;
        if (!at) return;
        const key = at.key;
        const state = { ...at.value, sessions: [] };
        out[key] = state;
        at.value.sessions.forEach(({ messageCount, ...session }, i) => {
          const range = IDBKeyRange.bound([key, session.id, 0], [key, session.id, Math.max(0, messageCount - 1)]);
          const all = tx.objectStore("session-messages").getAll(range);
          all.onsuccess = () => {
            state.sessions[i] = { ...session, messages: messageCount === 0 ? [] : all.result.map((r) => r.message) };
          };
        });
        at.continue();
      };
      tx.oncomplete = () => { db.close(); resolve(out); };
      tx.onerror = () => { db.close(); resolve({ error: String(tx.error) }); };
    };
  });
  // A look that waits for good would stop the probe for the rest of the page: each wait is bounded and
  // one that runs out is named in the report and in the site's log.
  const stalled = [];
  const within = (what, promise, fallback) => new Promise((resolve) => {
    const timer = setTimeout(() => {
      stalled.push(what);
      fetch("/__console", { method: "POST", body: "probe: " + what + " gave no answer within 20 s" }).catch(() => {});
      resolve(fallback);
    }, 20000);
    promise.then((value) => { clearTimeout(timer); resolve(value); },
                 (e) => { clearTimeout(timer); resolve({ error: String(e) }); });
  });
  async function look(name) {
    // Taken before the store is read, so that the record read holds at least these saves.
    const saved = writes.slice();
    const config = await within("the AI configuration call",
                                window.quinletPlayer.call("quinletPlayerGetAiConfig"), { error: "no answer" });
    const stored = await within("the assistant's store read", records(), {});
    await report(name, {
      path: location.pathname, mounted: document.querySelector("[data-player-ai]") !== null,
      setpoint: document.querySelector("#setpoint")?.value ?? null, records: stored, config,
      storage: JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }), writes: saved,
      html: document.documentElement.outerHTML, stalled: stalled.slice(),
    });
  }
  (async () => {
    for (;;) {
      try {
        const next = await (await fetch("/__next")).json();
        if (next.go) { location.href = next.go; return; }
        if (next.look) await look(next.look);
      } catch (e) {}
      await sleep(150);
    }
  })();
})();
"""


class Steps:
    """The test's side of the probe: where the page goes next and what it sees."""

    def __init__(self, h):
        self.h = h

    def put(self, step):
        # One step at a time: the page takes it from /__next.
        wait_for(lambda: self.h.next_step is None, STEP_SECONDS)
        with self.h.arrived:
            self.h.next_step = step

    def go(self, path):
        self.put({"go": path})

    def look(self, name, wanted, seconds=STEP_SECONDS):
        """What the probe of the current page sees, asked again until wanted(it) holds or time is up."""
        deadline = time.monotonic() + seconds
        seen = None
        while time.monotonic() < deadline:
            self.h.forget(name)
            self.put({"look": name})
            seen = self.h.wait(name, 15)
            if seen is not None and wanted(seen):
                return seen
            time.sleep(0.3)
        return seen


# Holds the text (its argument) on the clipboard until ended.
CLIPBOARD_OWNER = """
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
print("ready", flush=True)
Gtk.main()
"""


class User:
    """Mouse, keyboard and screenshots of the Player's window."""

    def __init__(self, h, api, theme, language):
        self.h, self.background = h, {"light": (0xff, 0xff, 0xff), "dark": (0x19, 0x19, 0x19)}[theme]
        self.busy = {"light": (0x20, 0x23, 0x25), "dark": (0xe5, 0xe5, 0xe5)}[theme]
        self.bubble = {"light": (0xf5, 0xf5, 0xf5), "dark": (0x26, 0x26, 0x26)}[theme]
        self.prefix = os.path.join(SHOTS, f"journey-{api}-{theme}-{language}")

    def raw(self):
        return subprocess.run(["import", "-silent", "-window", hex(self.h.window()), "-depth", "8", "RGB:-"],
                              capture_output=True, check=True).stdout

    def resize(self):
        return size_window(self.h.window())

    def panel(self, raw):
        # The panel above the composer (whose caret blinks).
        left = panel_left()
        return b"".join(raw[(row * WIDTH + left) * 3:(row * WIDTH + left + PANEL_WIDTH) * 3] for row in range(600))

    def click(self, x, y):
        """Clicks, then waits until the panel has changed and stopped moving."""
        before = self.panel(self.raw())
        self.h.click(x, y)
        # Away from the panel's buttons, so that no tooltip opens under the pointer.
        subprocess.run(["xdotool", "mousemove", "--window", str(self.h.window()), "5", "5"], check=False)
        last = {"shot": None}

        def settled():
            shot = self.panel(self.raw())
            done = shot != before and shot == last["shot"]
            last["shot"] = shot
            return done
        return wait_for(settled, 30)

    def colour_near(self, point, colour, tolerance=4):
        at = (point[1] * WIDTH + point[0]) * 3
        return near(self.raw()[at:at + 3], colour, tolerance)

    def open_panel(self):
        """Clicks the launcher once it shows; true once the panel's background covers the page and the
        panel stopped moving."""
        # Beside the launcher's icon: its background.
        launcher_face = (LAUNCHER[0] - 15, LAUNCHER[1])
        wait_for(lambda: self.colour_near(launcher_face, self.background), STEP_SECONDS)
        # The click's first change on screen may be the launcher's own hover, not the panel yet.
        self.click(*LAUNCHER)
        return wait_for(lambda: self.colour_near((COMPOSER[0], 300), self.background), STEP_SECONDS)

    def shows_message(self):
        """Whether the panel shows a conversation: a user message's bubble in its first line."""
        return self.colour_near(BUBBLE, self.bubble, 3)

    def idle(self):
        """Waits until the composer's button no longer shows Stop: its circle leaves the busy colour."""
        return wait_for(lambda: not self.colour_near((SEND[0] - 11, SEND[1]), self.busy, 24), STEP_SECONDS)

    def send(self, text, arrived):
        """Pastes text into the composer and presses Enter until arrived() holds. (xdotool types a Chinese
        character by mapping it to a spare key first, and a busy window drops some of those keys: the
        clipboard carries it whole.)"""
        self.release_clipboard()
        self.owner = subprocess.Popen(["/usr/bin/python3", "-c", CLIPBOARD_OWNER, text], stdout=subprocess.PIPE,
                                      text=True, env=dict(os.environ, NO_AT_BRIDGE="1"))
        self.owner.stdout.readline()
        # No window manager under xvfb: give the window the keyboard focus first.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.h.window())], check=False)

        # Each try pastes again over whatever the composer holds: a paste can be lost to a composer still
        # disabled while the panel reads its conversations, or land after the Enter that followed it.
        def pasted_and_arrived():
            self.h.click(*COMPOSER)
            self.h.key("ctrl+a")
            self.h.key("ctrl+v")
            self.h.key("Return")
            return wait_for(arrived, 30)
        return wait_for(pasted_and_arrived, STEP_SECONDS)

    def release_clipboard(self):
        if getattr(self, "owner", None) is not None:
            self.owner.terminate()
            self.owner.wait()
            self.owner = None

    def shot(self, step):
        subprocess.run(["xdotool", "mousemove", "--window", str(self.h.window()), "5", "5"], check=False)
        self.h.window_png(f"{self.prefix}-{step}.png")


def parsed(record):
    try:
        return json.loads(record.get("body") or "null")
    except ValueError:
        return None


def text(value):
    return json.dumps(value, ensure_ascii=False)


def demo_json(demo, path):
    with urlopen(demo.origin + path, timeout=10) as answer:
        return json.load(answer)


def session_of(look, key=KEY_ONE):
    record = ((look or {}).get("records") or {}).get(key) or {}
    sessions = record.get("sessions") or []
    return sessions[0] if len(sessions) == 1 else None


def saved_marks(look, count):
    """The unread marks of the saves, seen by the probe, in which the one conversation held `count` messages."""
    return [w[0]["unread"] for w in (look or {}).get("writes", []) if len(w) == 1 and w[0]["messages"] == count]


def finished(look, count):
    """The stored conversation holds `count` messages and ends with a final answer."""
    session = session_of(look)
    return session is not None and len(session["messages"]) == count \
        and session["messages"][-1].get("stopReason") == "stop"


def check_requests(label, api, fake, turns):
    posts = fake.posts()
    turn_posts = [p for p in posts if (parsed(p) or {}).get("tools")]
    titles = [p for p in posts if not (parsed(p) or {}).get("tools")]
    check(f"{label}: {turns} model turns and one title request reached the endpoint",
          len(turn_posts) == turns and len(titles) == 1, [p["path"] for p in posts])
    suffix = "/v1/chat/completions" if api == "openai-completions" else "/v1/responses"
    check(f"{label}: every request went to the configured endpoint's {suffix}",
          all(p["path"] == "/s/scenario=journey" + suffix for p in posts), [p["path"] for p in posts])
    bodies = [parsed(p) or {} for p in posts]
    if api == "openai-completions":
        # The page asks with max_completion_tokens.
        rewritten = all(b.get("max_completion_tokens") == MAX_TOKENS and "max_tokens" not in b for b in bodies)
    else:
        rewritten = all(b.get("max_output_tokens") == MAX_TOKENS and b.get("store") is False for b in bodies)
    check(f"{label}: the Player set the model, streaming and the token limit (the title's 128 too)",
          rewritten and all(b.get("model") == MODEL_ID and b.get("stream") is True for b in bodies),
          [{k: b.get(k) for k in ("model", "stream", "max_tokens", "max_output_tokens", "store")} for b in bodies])
    auth = [dict(p["headers"]).get("authorization") for p in posts]
    check(f"{label}: every request carries the stored key, set by the Player",
          auth == ["Bearer " + API_KEY] * len(posts), auth)
    check(f"{label}: no request carries the page's stand-in key or the key in its body",
          not any("native-transport" in text(p["headers"]) or API_KEY in p["body"] for p in posts), "")
    return turn_posts


def check_tool_work(label, turn_posts):
    """What each tool answered, as the model got it in the next request."""
    def result_after(turn):
        return text(parsed(turn_posts[turn]) or {}) if turn < len(turn_posts) else ""
    check(f"{label}: the observation is a snapshot of the pump page", 'spinbutton \\"Pump setpoint' in result_after(1)
          and 'button \\"Start' in result_after(1), result_after(1)[-1500:])
    check(f"{label}: the manual search found the Chinese page", "zh/troubleshooting.md" in result_after(2)
          and "Status: verified with Runtime" in result_after(2), result_after(2)[-1500:])
    check(f"{label}: the manual read answered the lines asked for", "docs/getting-started.md; totalLines" in
          result_after(3) and "Press **Start**" in result_after(3), result_after(3)[-1500:])
    # The batch as the endpoint sent it, its references filled in from the snapshot.
    calls = (turn_posts[3].get("turn") or {}).get("tool_calls", [{}]) if len(turn_posts) > 3 else [{}]
    refs = [a.get("ref", "") for a in calls[0].get("arguments", {}).get("actions", [])]
    check(f"{label}: the batch used references from the snapshot", len(refs) == 3 and all(
        r.startswith("n") and r[1:].isdigit() for r in refs), refs)
    check(f"{label}: the batch completed its three steps", "completed; completed steps: 3" in result_after(4),
          result_after(4)[-1500:])
    after_capture = result_after(5)
    check(f"{label}: the screenshot went to the model as an image",
          "data:image/png;base64," in after_capture or '"input_image"' in after_capture, after_capture[-600:])


def journey(api, theme, language):
    label = api
    print(f"-- {api}: {theme}, {language}", flush=True)
    with FakeModel() as fake, demo_runtime(KEY_ONE) as demo, Harness(
            PLAYER, model=fake.endpoint("/s/scenario=journey/v1"), api=api, deployment_key=KEY_ONE,
            api_key=API_KEY) as h:
        h.proxy(demo.origin, '<script src="/__journey.js"></script>')
        h.route("/__journey.js", PROBE, "text/javascript")
        user = User(h, api, theme, language)
        try:
            run(label, api, fake, demo, h, Steps(h), user, theme, language)
        finally:
            user.release_clipboard()


def run(label, api, fake, demo, h, steps, user, theme, language):
    h.start(theme=theme, language=language)
    if not check(f"{label}: the Player shows a window", h.window(60) is not None and user.resize(), "no window"):
        return
    steps.go("/pages/pump")
    ready = steps.look("ready", lambda s: s["path"] == "/pages/pump" and s["mounted"] and s["setpoint"], 120)
    if not check(f"{label}: the pump page loads with the assistant", ready is not None and ready["mounted"]
                 and ready["setpoint"] == "25", ready and {k: ready[k] for k in ("path", "mounted", "setpoint", "stalled")}):
        return
    check(f"{label}: the page's settings view names the model but holds no endpoint or key",
          (ready["config"].get("ai") or {}).get("model") == MODEL_ID and API_KEY not in text(ready["config"])
          and fake.origin not in text(ready["config"]), ready["config"])

    # The user's request.
    check(f"{label}: the launcher opens the panel", user.open_panel(), "the panel did not appear")
    sent = user.send(PROMPT, lambda: any(PROMPT in text(parsed(p)) for p in fake.posts()))
    if not check(f"{label}: the typed Chinese request reaches the model", sent,
                 [text(parsed(p))[:300] for p in fake.posts()]):
        user.shot("not-sent")
        return
    # Until the reply's unread mark has been saved and then cleared (the panel is open).
    done = steps.look("done", lambda s: finished(s, 12) and session_of(s)["title"] == TITLE
                      and True in saved_marks(s, 12) and saved_marks(s, 12)[-1] is False, 150)
    session = session_of(done) or {}
    check(f"{label}: after the answer the composer offers Send again", user.idle(), "the Stop button stays")
    user.shot("answer")
    messages = session.get("messages", [])
    check(f"{label}: the conversation is stored with the model's answer, titled by the title request",
          [m.get("role") for m in messages] == ["user"] + ["assistant", "toolResult"] * 5 + ["assistant"]
          and session.get("title") == TITLE
          and "".join(p.get("text", "") for p in messages[-1].get("content", [])) == ANSWER,
          (session.get("title"), [(m.get("role"), m.get("stopReason")) for m in messages]))
    # The last message is stored as it ends (not yet unread), then the run's end marks it unread.
    marks = saved_marks(done, 12)
    first = marks.index(True) if True in marks else len(marks)
    check(f"{label}: the completed reply is saved unread, then read (the panel is open), in that order",
          first < len(marks) - 1 and not any(marks[first + 1:]) and session.get("unread") is False,
          (done or {}).get("writes"))
    state = demo_json(demo, "/__state")["pump"]
    check(f"{label}: the app's pump runs at 40 %", state["setpoint"] == 40 and state["running"] is True, state)
    manual = demo_json(demo, "/__manual-requests")
    check(f"{label}: the manual was downloaded once for the two manual calls", manual == [200], manual)
    turn_posts = check_requests(label, api, fake, 6)
    check_tool_work(label, turn_posts)
    check(f"{label}: the page's storage and document never hold the key",
          not any(API_KEY in text(done.get(k)) for k in ("records", "storage", "html")), "")

    # A reload: the conversation is there again.
    steps.go("/pages/pump")
    again = steps.look("reloaded", lambda s: s["mounted"] and s["setpoint"] == "40", 90)
    before, after = session_of(done) or {}, session_of(again) or {}
    # Its unread mark may have been cleared since (the panel is open).
    differing = [k for k in ("id", "title", "createdAt", "updatedAt", "messages") if before.get(k) != after.get(k)]
    check(f"{label}: after a reload the same conversation is read back", after and not differing,
          {k: (before.get(k), after.get(k)) for k in differing} if after else again)
    user.open_panel()
    user.shot("reloaded")
    # The panel may show before the stored conversation is drawn in it.
    check(f"{label}: after the reload the panel opens on the conversation", wait_for(user.shows_message, STEP_SECONDS),
          "no message")

    # Stop while a batch waits after its first step.
    user.send(SECOND, lambda: any(SECOND in text(parsed(p)) for p in fake.posts()))
    waiting = steps.look("waiting", lambda s: s["setpoint"] == "70", 90)
    if check(f"{label}: the second request's batch filled 70 and waits", waiting is not None
             and waiting["setpoint"] == "70", waiting and waiting["setpoint"]):
        user.shot("batch")
        h.click(*SEND)
    stopped = steps.look("stopped", lambda s: len((session_of(s) or {}).get("messages", [])) > 12
                         and session_of(s)["messages"][-1].get("stopReason") in ("aborted", "error")
                         and saved_marks(s, len(session_of(s)["messages"])), 60)
    check(f"{label}: after Stop the composer offers Send again", user.idle(), "the Stop button stays")
    # The second answer's work, opened: the batch's line with its state.
    user.click(*STOPPED_WORK)
    user.shot("stopped")
    session = session_of(stopped) or {}
    tail = session.get("messages", [])[12:]
    slow = [m for m in tail if m.get("role") == "toolResult" and m.get("toolCallId", "").startswith("call_slow")]
    details = slow[0].get("details", {}) if slow else {}
    first = (details.get("steps") or [{}])[0]
    check(f"{label}: Stop leaves the batch cancelled in its first step's wait, and the run aborted",
          details.get("status") == "cancelled" and details.get("completedSteps") == 0
          and first.get("status") == "cancelled" and first.get("phase") == "delay"
          and tail[-1].get("stopReason") == "aborted",
          [(m.get("role"), m.get("stopReason")) for m in tail] + [details])
    ends = saved_marks(stopped, len(session.get("messages", [])))
    check(f"{label}: the stopped conversation is never saved unread", ends and not any(ends)
          and session.get("unread") is False, (stopped or {}).get("writes"))
    state = demo_json(demo, "/__state")["pump"]
    check(f"{label}: the app keeps 40 % (the batch never applied 70)", state["setpoint"] == 40, state)
    check(f"{label}: no model request followed the stop",
          sum(1 for p in fake.posts() if (parsed(p) or {}).get("tools")) == 8, len(fake.posts()))

    # Another deployment key: its own, empty history; the first key's conversation stays.
    h.route("/api/deployment", json.dumps({"deployment": {"currentKey": KEY_TWO}}), "application/json")
    steps.go("/pages/pump")
    other = steps.look("other", lambda s: s["mounted"] and s["setpoint"] == "40", 90)
    user.open_panel()
    user.shot("second-key")
    records = (other or {}).get("records") or {}
    check(f"{label}: a second deployment key has no conversations; the first keeps its own",
          KEY_TWO not in records and session_of(other) is not None and not user.shows_message(), list(records))


def main():
    os.makedirs(SHOTS, exist_ok=True)
    styles = {"openai-completions": ("light", "zh"), "openai-responses": ("dark", "en")}
    for api in APIS:
        journey(api, *styles[api])
    print(f"screenshots: {SHOTS}", flush=True)
    sys.exit(summary())


if __name__ == "__main__":
    main()
