"""The assistant panel by keyboard in WebKitGTK through the real Player, read through the accessibility tree.

Clicked on a fresh page and typed into at once, the panel puts every key in the composer, even those typed before
its code was ready. After a run that took a screenshot (which hides the assistant for a moment), the composer has the focus again and
shows its ring. On the demo app: a click on the launcher puts the focus in the composer, so that typing goes there
at once; Escape with no run under way leaves the panel open; Collapse gives the focus back to the launcher, and
Enter there opens the panel with the focus in the composer again, its caret at the draft's end. Closed while keys
still arrive, the panel stays closed: the space among them that reaches the launcher does not open it. Documents
opened from the conversation takes the keys typed at once in its search field, which shows once the manual has
been read. In the documents view with a document open, the header holds the one back control and it leads back to
the list; closed there and opened again by Enter with keys typed at once, every key lands in the documents'
search. By keyboard, Documents in the header leads to the chat and back, each view taking the keys typed at
once in its field. On the pump page, while the assistant's batch sets the setpoint and starts the pump, the focus is back in the
composer after its fill, the user's Escape pressed twice stops the run before the pump starts; through the demo's
whole scripted run, letters typed steadily all land in the composer in order, and the app ends exactly as the
assistant set it. In the expanded width, the header, the history and the composer start at one left edge; a history
row whose title fits shows no tooltip, its menu opened by keyboard starts on Rename, and a title renamed too long
for the row shows its tooltip beside the row; a header button's tooltip goes when the pointer leaves the button in
one jump. A table of the panel's and the reader's actions, by keyboard: for each, the name of what has the focus
after it and a key typed next landing where it belongs (the composer, the history's or the documents' search, a
row's menu button, the document, a PDF's page field or its other step button); the unread dot by its name, the
status bar named by what it shows, the document no editable text; heard as a screen reader hears them (the events
of a live region), the unread reply, the Escape hint, no conversation matching, the sync status and the number of
matches. Screenshots go to QUINLET_SCREENSHOT_DIR (or a fresh temporary folder), named
focus-<theme>-<language>-<step>.png.

Usage: panel_focus_e2e.py PLAYER [THEME/LANGUAGE ...]   (default: light/en dark/zh)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from urllib.request import Request, urlopen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

run_in_private_session(__file__)

import pyatspi  # noqa: E402  (only inside the session bus)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    PLAYER_START_SECONDS, STEP_SECONDS, FakeModel, Harness, centre, check, colour_check, demo_manual, named, pixel,
    png_pixels, summary, wait_for)
from e2e_support import Announcements, nodes, page_texts, text_of  # noqa: E402

PLAYER = sys.argv[1]
RUNS = [tuple(run.split("/")) for run in sys.argv[2:]] or [("light", "en"), ("dark", "zh")]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-focus-screens-")
os.makedirs(SHOTS, exist_ok=True)

TEXTS = {
    "en": {"open": "Open app assistant", "composer": "Message the app assistant", "collapse": "Collapse",
           "documents": "Documents", "to_documents": "Back to documents", "to_chat": "Back to chat",
           "panel": "App assistant", "send": "Send", "search": "Search documents", "expand": "Expand panel",
           "history": "Chat history", "conversations": "Search conversations", "settings": "Settings",
           "manage": "Manage ", "rename": "Rename", "name_field": "Conversation name", "new": "New chat",
           "stop": "Stop", "cancel": "Cancel", "delete": "Delete", "question": "Delete this conversation?",
           "unread": "Unread completed reply", "kept": "Your typing is kept in the message box", "page": "Page",
           "previous": "Previous", "next": "Next",
           "synced": "Synced with Runtime", "dark": "Dark", "light": "Light", "system": "System",
           "search_devices": "Search devices", "refresh": "Refresh models", "page_view": "Page view",
           "settings_back": "Back to operator screen", "api_key": "API key", "unsaved": "Unsaved changes",
           "keep_editing": "Keep editing", "escape_hint": "Press Esc again to stop",
           "no_matches": "No conversation matches", "loading_documents": "Loading documents…", "clear": "Clear",
           "matches": r"^\d+ match(es)?$",
           "reading": "Reading conversations…", "aborted": "Request was aborted.",
           "no_application": "No application is available. Check the device connection or application deployment."},
    "zh": {"open": "打开应用助手", "composer": "向应用助手发送消息", "collapse": "收起",
           "documents": "文档", "to_documents": "返回目录", "to_chat": "返回对话", "panel": "应用助手",
           "send": "发送", "search": "搜索文档", "expand": "展开面板", "history": "历史对话",
           "conversations": "搜索对话", "settings": "设置", "manage": "管理 ", "rename": "重命名",
           "name_field": "对话名称", "new": "新对话", "stop": "停止", "cancel": "取消", "delete": "删除",
           "question": "删除此对话？",
           "unread": "有未读的完成回复", "kept": "输入的文字已留在消息框中", "page": "页码", "previous": "上一页",
           "next": "下一页", "synced": "已与 Runtime 同步", "dark": "深色", "light": "浅色", "system": "跟随系统",
           "search_devices": "搜索设备", "refresh": "刷新模型", "page_view": "页面视图",
           "settings_back": "返回操作屏", "api_key": "API Key", "unsaved": "有未保存的修改", "keep_editing": "继续编辑",
           "escape_hint": "再次按 Esc 停止", "no_matches": "没有匹配的对话", "loading_documents": "正在加载文档…",
           "clear": "清除", "matches": r"^找到 \d+ 处结果$",
           "reading": "正在读取对话…", "aborted": "请求已停止。",
           "no_application": "当前没有可用应用，请检查设备连接或应用部署。"},
}
SETPOINT = "Pump setpoint (%) 泵设定值"
# The batch waits after its fill, the focus in the app's field, long enough for two Escapes even when a busy
# machine is slow to show the focus in the accessibility tree; unstopped, it applies the setpoint and starts
# the pump.
PUMP_SCENARIO = {
    "per_message": True,
    "turns": [
        {"text": ["I look at the page."],
         "tool_calls": [{"id": "call_observe", "name": "quinlet_ui",
                         "arguments": {"actions": [], "summary": "Look at the page"}}]},
        {"requires": 'spinbutton "Pump setpoint', "text": ["I set 40 % and start the pump."],
         "tool_calls": [{"id": "call_batch", "name": "quinlet_ui", "arguments": {
             "summary": "Set 40 % and start the pump",
             "actions": [
                 {"action": "fill", "ref": '{{ref: spinbutton "Pump setpoint}}', "text": "40", "delayMs": 60000},
                 {"action": "click", "ref": '{{ref: button "Apply setpoint"}}'},
                 {"action": "click", "ref": '{{ref: button "Start}}'}]}}]},
        {"text": ["The pump runs at 40 %."]},
    ],
    "title": {"text": ["{\"title\":\"Pump\"}"]},
}
# The offline demo's scripted run: it looks, reads the manual, sets 40 % and starts the pump, then looks at the
# screen.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fake-model-endpoint",
                       "scenarios", "demo.json"), encoding="utf-8") as demo_file:
    DEMO_SCENARIO = json.load(demo_file)
# A letter every quarter second, as a user typing on through a run.
TYPING_PAUSE = 0.25
# A run's end: every step of the demo's run through its cursor travels, on a busy machine.
RUN_SECONDS = 300
# A run whose screenshot hides the assistant for a moment, with the focus in the composer.
CAPTURE_SCENARIO = {
    "per_message": True,
    "turns": [
        {"text": ["I look at the screen."],
         "tool_calls": [{"id": "call_capture", "name": "quinlet_capture", "arguments": {}}]},
        {"text": ["The screen shows the demo app."]},
    ],
    "title": {"text": ["{\"title\":\"Screen\"}"]},
}
QUESTION = "What does the screen show?"
# A batch that fills the setpoint (30 %: the runs before left the field at 40), waits there a while and applies
# it, then a reply that comes slowly: the user, with the panel folded, types on through both.
FOLDED_SCENARIO = {
    "per_message": True,
    "turns": [
        {"text": ["I look at the page."],
         "tool_calls": [{"id": "call_observe", "name": "quinlet_ui",
                         "arguments": {"actions": [], "summary": "Look at the page"}}]},
        {"requires": 'spinbutton "Pump setpoint', "text": ["I set 30 %."],
         "tool_calls": [{"id": "call_folded_batch", "name": "quinlet_ui", "arguments": {
             "summary": "Set 30 %",
             "actions": [
                 {"action": "fill", "ref": '{{ref: spinbutton "Pump setpoint}}', "text": "30", "delayMs": 15000},
                 {"action": "click", "ref": '{{ref: button "Apply setpoint"}}'}]}}]},
        {"text": ["The setpoint ", "is ", "30 ", "%."], "drip_ms": 3000},
    ],
    "title": {"text": ["{\"title\":\"Setpoint\"}"]},
}
# Letters typed with the panel folded while the batch waits after its fill, and while the reply after it comes.
DURING_BATCH = "abcd"
AFTER_BATCH = "efgh"
# Each conversation's first reply comes slowly enough to close the panel before it ends; a second
# message holds its reply open until Stop.
ACTIONS_SCENARIO = {
    "turns": [{"text": ["Do", "ne", "."], "drip_ms": 400}, {"text": ["Waiting"], "stall": True}],
    "title": {"text": ["{\"title\":\"Chat\"}"]},
}
ACTIONS_KEY = "3e1f5a7c-9b2d-4c6e-8a0f-1d3b5c7e9f21"
ACTIONS_PAGE = "<!doctype html><html><head><title>Check</title></head><body><h1>Check</h1></body></html>"
RING = {"light": (0x8b, 0x90, 0x94), "dark": (0x73, 0x73, 0x73)}
near = colour_check(6)
DOCUMENT = "docs/getting-started.md"
LONG_TITLE = ("Pump setpoint at 40 percent, then the start of the pump, stopped by the user before it ran, "
              "with every step of the batch in the work details")


def states(node):
    try:
        return {pyatspi.stateToString(s) for s in node.getState().getStates()}
    except Exception:
        return set()


def checked(name):
    """Whether the named radio button is the chosen one of its group."""
    return any("checked" in states(node) for node in named(name, ("radio button",)))


def focused(name):
    """Whether the named node has the focus (the window and the webview around it have it too)."""
    return any("focused" in states(node) for node in named(name))


def shown(text):
    """How often the text shows in the tree, as a name or as text (a tooltip's text is not its name)."""
    return page_texts().count(text)


def key(name):
    """A key to whatever has the keyboard focus, as a user presses it (no event sent to a window)."""
    subprocess.run(["xdotool", "key", name], check=True)


def run(fake, theme, language):
    t = TEXTS[language]
    label = f"{theme}/{language}"
    print(f"-- {label}", flush=True)
    # The double Escape's run first; the run typed through takes its place later in the session.
    fake.store_scenario("pump", PUMP_SCENARIO)

    def shot(step):
        path = os.path.join(SHOTS, f"focus-{theme}-{language}-{step}.png")
        h.window_png(path)

    # A key of the manual's form, so that the Documents view opens the demo manual.
    with Harness(PLAYER, demo=True, model=fake.endpoint("/s/scenario=pump/v1"),
                 accessible=True, deployment_key="9c4d2e6f-3a5b-4c7d-8e9f-1a2b3c4d5e6f") as h:
        launcher = started_launcher(h, t, theme, language, label)
        if launcher is None:
            return
        x, y = launcher
        # The pointer rests on the launcher until its tooltip shows, then clicks without moving.
        subprocess.run(["xdotool", "mousemove", "--window", str(h.window()), str(x), str(y)], check=True)
        check(f"{label}: the launcher's tooltip shows on hover",
              wait_for(lambda: shown(t["open"]) > 1, STEP_SECONDS), shown(t["open"]))
        h.click(x, y)
        check(f"{label}: opening puts the focus in the composer",
              wait_for(lambda: focused(t["composer"]), STEP_SECONDS), "not focused")
        check(f"{label}: the launcher's tooltip is gone once the panel shows",
              wait_for(lambda: shown(t["open"]) == 0, STEP_SECONDS), shown(t["open"]))
        shot("opened")

        # Typed at once, the text lands in the composer.
        subprocess.run(["xdotool", "type", "--delay", "30", "pump"], check=True)
        # Looked up again on each try: on a busy machine the tree may not show the composer at first.
        check(f"{label}: typing goes to the composer",
              wait_for(lambda: any("pump" in text_of(c) for c in named(t["composer"])), STEP_SECONDS),
              [text_of(c) for c in named(t["composer"])])
        key("Escape")
        check(f"{label}: Escape with no run under way leaves the panel open",
              not wait_for(lambda: not named(t["panel"]), 3),
              "the panel went")

        check(f"{label}: Collapse is there", h.press(t["collapse"]), page_texts()[-20:])
        check(f"{label}: closing gives the focus back to the launcher",
              wait_for(lambda: focused(t["open"]), STEP_SECONDS), "not focused")
        key("Return")
        check(f"{label}: Enter on the launcher opens the panel with the focus in the composer",
              wait_for(lambda: focused(t["composer"]), STEP_SECONDS), "not focused")
        # The caret is back where the user left it: a key goes on at the draft's end.
        subprocess.run(["xdotool", "type", "--delay", "30", "X"], check=True)
        check(f"{label}: reopened, a key lands at the draft's end",
              wait_for(lambda: composer_text(t) == "pumpX", STEP_SECONDS), composer_text(t))
        key("ctrl+a")
        key("BackSpace")

        # Closed while keys still arrive: they reach the launcher, and a space among them does not open the panel
        # again with the rest of the message.
        subprocess.run(["xdotool", "type", "--delay", "30", "Unread te"], check=True)
        wait_for(lambda: composer_text(t) == "Unread te", STEP_SECONDS)
        collapse = wait_for(lambda: named(t["collapse"], ("push button",)), STEP_SECONDS)
        if check(f"{label}: Collapse is there", bool(collapse), page_texts()[-20:]):
            x, y = centre(collapse[0])
            subprocess.run(["xdotool", "mousemove", "--window", str(h.window()), str(x), str(y), "click", "1",
                            "type", "--delay", "30", "st: set pump"], check=True)
            check(f"{label}: a space typed as the panel closes leaves it closed",
                  not wait_for(lambda: named(t["panel"]), 3), "the panel opened again")
            check(f"{label}: the launcher keeps the focus", wait_for(lambda: focused(t["open"]), STEP_SECONDS),
                  "not focused")
            key("Return")
            # WebKit sends keys to the page at once but mouse events one after another, so on a busy machine the
            # first keys can reach the composer before the click does; those belong to the draft. None after the
            # click may.
            check(f"{label}: opened again, the draft is as it was",
                  wait_for(lambda: focused(t["composer"]) and draft_before_click(composer_text(t), "Unread te",
                                                                                 "st: set pump"), STEP_SECONDS),
                  composer_text(t))
            key("ctrl+a")
            key("BackSpace")

        # Documents from the conversation, typed into at once: the keys go to the documents' search, which
        # shows only once the manual has been read.
        check(f"{label}: Documents is there", h.press(t["documents"]), page_texts()[-20:])
        subprocess.run(["xdotool", "type", "--delay", "30", "pump"], check=True)
        check(f"{label}: opened from the conversation, the documents' search takes the keys typed at once",
              wait_for(lambda: search_text(t) == "pump", STEP_SECONDS), search_text(t))

        # A document: the header's back leads to the list, and it is the only back control.
        document = wait_for(lambda: named(DOCUMENT, ("push button",)) or [
            n for n in nodes() if n.getRoleName() == "push button" and DOCUMENT in (n.name or "")], STEP_SECONDS)
        if not check(f"{label}: the documents view lists the demo manual", bool(document), page_texts()[-30:]):
            return
        h.click(*centre(document[0]))
        check(f"{label}: with a document open the header's back leads to the documents",
              wait_for(lambda: named(t["to_documents"], ("push button",)), STEP_SECONDS), page_texts()[-30:])
        check(f"{label}: one back control", not named(t["to_chat"], ("push button",)), page_texts()[-30:])
        shot("document")
        h.press(t["to_documents"])
        check(f"{label}: back from the document shows the list, and back from there leads to the chat",
              wait_for(lambda: named(t["to_chat"], ("push button",)), STEP_SECONDS), page_texts()[-30:])
        shot("documents")

        # Closed in the documents view and opened again by keyboard: typing goes to the documents' search.
        check(f"{label}: Collapse in the documents view", h.press(t["collapse"]), page_texts()[-20:])
        check(f"{label}: the launcher has the focus again", wait_for(lambda: focused(t["open"]), STEP_SECONDS),
              "not focused")
        # Enter and the keys at once, as a user who knows where the panel opens: none is lost while the view
        # reads its manual again.
        subprocess.run(["xdotool", "key", "--delay", "0", "Return", "p", "u", "m", "p"], check=True)
        check(f"{label}: reopened in the documents view, the search field has the focus",
              wait_for(lambda: focused(t["search"]), STEP_SECONDS), page_texts()[-20:])
        check(f"{label}: every key typed at once goes to the documents' search",
              wait_for(lambda: search_text(t) == "pump", STEP_SECONDS), search_text(t))
        shot("documents-reopened")

        # By keyboard, the header's Documents button leads to the chat and back, and each view takes the keys
        # typed at once: the composer, then the documents' search as it comes again.
        for typed, field in (("hi", composer_text), ("pumps", search_text)):
            button = wait_for(lambda: named(t["documents"], ("push button", "toggle button")), STEP_SECONDS)
            if not check(f"{label}: Documents is in the header", bool(button), page_texts()[-20:]):
                break
            button[0].queryComponent().grabFocus()
            wait_for(lambda: focused(t["documents"]), STEP_SECONDS)
            subprocess.run(["xdotool", "key", "Return", "type", "--delay", "30", typed], check=True)
            check(f"{label}: Enter on Documents, then keys at once: {typed!r} lands in the view's field",
                  wait_for(lambda: field(t) == typed, STEP_SECONDS), field(t))

        stop_while_acting(h, fake, t, label, shot)


def focus_name():
    """The name of what has the keyboard focus: the deepest focused node (the window and the webview
    around it have the focus too)."""
    found = [n for n in nodes() if "focused" in states(n)]
    try:
        return (found[-1].name or f"<unnamed {found[-1].getRoleName()}>") if found else None
    except Exception:
        # Gone since the walk.
        return None


def grab(name, roles=None):
    """The focus to the control of that name, as Tab would put it there."""
    found = wait_for(lambda: named(name, roles), STEP_SECONDS)
    if found:
        found[0].queryComponent().grabFocus()
        wait_for(lambda: focused(name), STEP_SECONDS)
    return bool(found)


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def field_text(name):
    return next((text_of(c) for c in named(name)), None)


def action_table(fake, theme, language):
    """After each action of the panel and the reader, by keyboard: the focused element's name, and a key typed
    at once landing where it belongs."""
    t = TEXTS[language]
    label = f"{theme}/{language}"
    files = demo_manual.manual_files()
    version, archive = demo_manual.pack(files)
    with Harness(PLAYER, model=fake.endpoint("/s/scenario=actions/v1"), accessible=True,
                 deployment_key=ACTIONS_KEY) as h:
        h.route("/pages/check", ACTIONS_PAGE)
        h.route_manual(version, archive)
        if started_launcher(h, t, theme, language, label) is None:
            return

        def row(action, expected, landed, evidence, then=None):
            """One row of the table: the focus on `expected` after `action`; then the key typed next (typed
            already, or by `then`) in its place."""
            check(f"{label}: {action} → the focus on {expected!r}", wait_for(lambda: focus_name() == expected,
                                                                           STEP_SECONDS), focus_name())
            if then is not None:
                then()
            check(f"{label}: {action} → the key typed next lands", wait_for(landed, STEP_SECONDS), evidence())

        def clear():
            key("ctrl+a")
            key("BackSpace")

        def shot(step):
            h.window_png(os.path.join(SHOTS, f"focus-{theme}-{language}-{step}.png"))

        # A reply completed while the panel is closed: the dot beside the launcher is in the tree by its name.
        h.press(t["open"])
        wait_for(lambda: focused(t["composer"]), STEP_SECONDS)
        typed("one")
        key("Return")
        with Announcements() as heard:
            h.press(t["collapse"])
            check(f"{label}: a live region announces the unread reply as its dot appears",
                  heard.said(t["unread"]), heard.events()[-12:])
        check(f"{label}: the unread dot is in the accessibility tree by its name",
              wait_for(lambda: named(t["unread"], ("image",)), STEP_SECONDS), page_texts()[-20:])
        check(f"{label}: the launcher keeps its own name", named(t["open"], ("push button",)), page_texts()[-20:])
        shot("unread")
        wait_for(lambda: focused(t["open"]), STEP_SECONDS)
        key("Return")
        wait_for(lambda: focused(t["composer"]), STEP_SECONDS)

        grab(t["new"])
        key("Return")
        typed("two")
        row("New chat", t["composer"], lambda: composer_text(t) == "two", lambda: composer_text(t))
        shot("new-chat")
        key("Return")
        wait_for(lambda: shown("Done.") and named(t["send"], ("push button",)), STEP_SECONDS)

        typed("wait")
        key("Return")
        # One Escape during the run: the hint to press it again is announced, and goes by itself.
        wait_for(lambda: named(t["stop"], ("push button",)) and focused(t["composer"]), STEP_SECONDS)
        with Announcements() as heard:
            key("Escape")
            check(f"{label}: a live region announces the Escape hint", heard.said(t["escape_hint"]),
                  heard.events()[-12:])
        shot("escape-hint")
        wait_for(lambda: not shown(t["escape_hint"]), STEP_SECONDS)
        # Closed by keyboard while the reply is held: the busy launcher shows its ring.
        grab(t["stop"])
        grab(t["collapse"])
        key("Return")
        check(f"{label}: Collapse by keyboard gives the busy launcher the focus",
              wait_for(lambda: focused(t["open"]), STEP_SECONDS), focus_name())
        shot("busy-launcher")
        key("Return")
        wait_for(lambda: focused(t["composer"]), STEP_SECONDS)
        grab(t["stop"])
        key("Return")
        typed("x")
        row("Stop", t["composer"], lambda: composer_text(t) == "x", lambda: composer_text(t))
        check(f"{label}: the stopped reply says so, in the panel's language",
              wait_for(lambda: shown(t["aborted"]), STEP_SECONDS),
              page_texts()[-20:])
        clear()

        # Both conversations take the scenario's title once the Player's answer comes.
        wait_for(lambda: shown("Chat"), STEP_SECONDS)
        grab(t["history"])
        key("Return")
        typed("Ch")
        row("Chat history", t["conversations"], lambda: field_text(t["conversations"]) == "Ch",
            lambda: field_text(t["conversations"]))
        shot("history")
        clear()
        check(f"{label}: the history lists both conversations",
              wait_for(lambda: len(named(t["manage"] + "Chat")) == 2, STEP_SECONDS),
              [n.name for n in nodes() if (n.name or "").startswith(t["manage"])])
        with Announcements() as heard:
            typed("zzq")
            check(f"{label}: a live region announces that no conversation matches", heard.said(t["no_matches"]),
                  heard.events()[-12:])
        shot("no-matches")
        clear()
        wait_for(lambda: len(named(t["manage"] + "Chat")) == 2, STEP_SECONDS)
        # Rows of one title are told apart by their exact time, read after each title and menu button.
        for name in ("Chat", t["manage"] + "Chat"):
            times = [n.description for n in named(name)]
            check(f"{label}: the two rows {name!r} are described by two times",
                  len(times) == 2 and all(times) and times[0] != times[1], times)

        grab(t["manage"] + "Chat")
        key("Return")
        wait_for(lambda: focused(t["rename"]), STEP_SECONDS)
        key("Return")
        wait_for(lambda: focused(t["name_field"]), STEP_SECONDS)
        clear()
        typed("alpha")
        key("Return")
        alpha = t["manage"] + "alpha"
        # Enter on a row's menu button opens its menu on Rename.
        menu = {"landed": lambda: focused(t["rename"]), "evidence": focus_name, "then": lambda: key("Return")}
        row("a rename saved", alpha, **menu)
        shot("renamed")
        key("Escape")
        wait_for(lambda: focused(alpha), STEP_SECONDS)

        key("Return")
        wait_for(lambda: focused(t["rename"]), STEP_SECONDS)
        key("Return")
        wait_for(lambda: focused(t["name_field"]), STEP_SECONDS)
        key("Escape")
        row("a rename cancelled", alpha, **menu)
        key("Escape")
        wait_for(lambda: focused(alpha), STEP_SECONDS)

        def asked():
            """The deletion's question shows, in the tree by its words."""
            return bool(named(t["question"]))

        def ask_delete():
            key("Return")
            wait_for(lambda: focused(t["rename"]), STEP_SECONDS)
            key("Down")
            wait_for(lambda: focused(t["delete"]), STEP_SECONDS)
            key("Return")
            return wait_for(asked, STEP_SECONDS)

        check(f"{label}: the row asks before deleting, the question named in the tree as a dialog",
              ask_delete() and any(n.getRoleName() in ("alert", "dialog") for n in named(t["question"])),
              ([n.getRoleName() for n in named(t["question"])], page_texts()[-12:]))
        check(f"{label}: the deletion's question takes the focus on its Cancel",
              wait_for(lambda: focused(t["cancel"]), STEP_SECONDS), focus_name())
        shot("delete-question")
        key("Return")
        row("the deletion's Cancel", alpha, **menu)
        key("Escape")
        wait_for(lambda: focused(alpha), STEP_SECONDS)
        ask_delete()
        wait_for(lambda: focused(t["cancel"]), STEP_SECONDS)
        key("Escape")
        check(f"{label}: Escape answers the deletion's question as Cancel does",
              wait_for(lambda: not asked() and focused(alpha), STEP_SECONDS), focus_name())

        grab("alpha")
        key("Return")
        typed("q")
        row("a conversation opened", t["composer"], lambda: composer_text(t) == "q", lambda: composer_text(t))
        clear()
        grab(t["history"])
        key("Return")
        wait_for(lambda: named(alpha), STEP_SECONDS)

        grab(alpha)
        ask_delete()
        grab(t["delete"], ("push button",))
        key("Return")
        row("a delete", t["manage"] + "Chat", **menu)
        key("Escape")
        ask_delete()
        grab(t["delete"], ("push button",))
        key("Return")
        typed("z")
        row("the last delete", t["composer"], lambda: composer_text(t) == "z", lambda: composer_text(t))
        clear()

        # The reader, its manual held until the documents view shows: the sync status comes into it.
        manual = h.routes[demo_manual.MANUAL_PATH]
        released = threading.Event()
        h.routes[demo_manual.MANUAL_PATH] = lambda: (released.wait(STEP_SECONDS), manual)[1]
        with Announcements() as heard:
            grab(t["documents"])
            key("Return")
            wait_for(lambda: shown(t["loading_documents"]), STEP_SECONDS)
            nodes()  # read as a screen reader reads the view it is shown
            released.set()
            check(f"{label}: a live region announces the sync status",
                  heard.said(f"{t['synced']} · {version[:12]}"), heard.events()[-12:])
        h.routes[demo_manual.MANUAL_PATH] = manual
        wait_for(lambda: focused(t["search"]), STEP_SECONDS)
        with Announcements() as heard:
            typed("pump")
            key("Return")
            check(f"{label}: a live region announces the number of matches",
                  wait_for(lambda: [s for s in heard.spoken() if re.match(t["matches"], s)], STEP_SECONDS),
                  heard.events()[-12:])
        shot("matches")
        h.press(t["clear"])
        wait_for(lambda: named(DOCUMENT), STEP_SECONDS)
        status = [n.name for n in nodes() if n.getRoleName() == "status bar" and t["synced"] in (n.name or "")]
        check(f"{label}: the status bar is named by what it shows",
              status == [f"{t['synced']} · {version[:12]}"], status)
        grab(DOCUMENT)
        key("Return")
        wait_for(lambda: focus_name() == DOCUMENT, STEP_SECONDS)
        shot("document-opened")
        ahead = lambda: focus_name() not in (None, DOCUMENT) and not focus_name().startswith("<unnamed")  # noqa: E731
        row("a Markdown document opened", DOCUMENT, ahead, focus_name, lambda: key("Tab"))
        region = [n.getRoleName() for n in named(DOCUMENT) if n.getRoleName() != "push button"]
        check(f"{label}: the document is a document named by its path", region in (["document frame"], ["section"],
                                                                                    ["landmark"]), region)
        editable = [n.name for n in nodes() if "editable" in states(n)]
        check(f"{label}: nothing of the open document is an editable text", editable == [], editable)
        shot("document")

        # Back lands on the entry the document was opened from, so that the user goes on from there.
        grab(t["to_documents"])
        key("Return")
        row("Back to documents", DOCUMENT, lambda: focus_name() == docs_after(DOCUMENT),
            lambda: (focus_name(), page_texts()[-10:]), lambda: key("Tab"))
        check(f"{label}: Back to documents stays in Documents", named(t["to_chat"], ("push button",)),
              page_texts()[-10:])

        pdf = "pdf/quick-reference.pdf"
        grab(pdf)
        key("Return")
        row("a PDF opened", t["page"], lambda: field_text(t["page"]) == "2", lambda: field_text(t["page"]),
            lambda: (clear(), typed("2")))
        shot("pdf")
        # On the second and last page of the demo manual's quick reference: Previous takes it to the first page
        # and disables itself, then Next to the last.
        grab(t["previous"])
        key("Return")
        row("Previous on the first page", t["next"], lambda: field_text(t["page"]) == "2",
            lambda: field_text(t["page"]), lambda: key("Return"))
        row("Next on the last page", t["previous"], lambda: field_text(t["page"]) == "1",
            lambda: field_text(t["page"]), lambda: key("Return"))
        shot("pdf-previous")
        zoomed_page_by_keyboard(t, label, shot)

        # The settings: each control used by keyboard keeps the focus through the task it starts.
        check(f"{label}: Settings opens the Player's settings", h.press(t["settings"]), page_texts()[-20:])
        settings_settled = wait_for(lambda: named(t["search_devices"], ("push button",)), STEP_SECONDS)
        chosen_theme = "light" if theme == "dark" else "dark"
        chosen_language = "en" if language == "zh" else "zh"
        choice = {"en": "English", "zh": "中文"}

        def page_colour():
            """The settings page's own colour, in the window's top left corner, as the user sees it."""
            return pixel(png_pixels(h.window_png()), 4, 4)

        run_colour = page_colour() if settings_settled else None
        # The texts after each step (a language step changes them), the control used, and, for a radio group,
        # the arrow that selects the run's own value again (the groups read System, Light, Dark and System,
        # 中文, English) and what shows that it applied.
        steps = [
            ("a theme chosen", lambda tx: tx[chosen_theme],
             ("Left" if chosen_theme == "dark" else "Right", lambda tx: tx[theme],
              lambda: page_colour() == run_colour)),
            ("a language chosen", lambda tx: choice[chosen_language],
             ("Right" if chosen_language == "zh" else "Left", lambda tx: choice[language],
              lambda: named(TEXTS[language]["search_devices"], ("push button",)))),
            ("Search devices", lambda tx: tx["search_devices"], None),
            ("Refresh models", lambda tx: tx["refresh"], None),
        ]
        for action, control, arrow in steps:
            name = control(t)
            if not check(f"{label}: the settings show {name!r}", grab(name), page_texts()[-20:]):
                continue
            key("Return")
            if action == "a language chosen":
                t = TEXTS[chosen_language]
            # The task disables every control while it runs; the one used has the focus again after it.
            row(f"settings: {action}", name, lambda: focus_name() == name and (arrow is None or checked(name)),
                focus_name)
            if action == "a theme chosen":
                check(f"{label}: settings: the theme chosen applies", wait_for(lambda: page_colour() != run_colour,
                                                                                STEP_SECONDS), run_colour)
            shot("settings-" + action.replace(" ", "-"))
            if arrow is None:
                continue
            # An arrow selects in a radio group, as a click does, and the value applies: here the run's own
            # value again, for the steps after it.
            arrow_key, landed, applied = arrow
            key(arrow_key)
            if action == "a language chosen":
                t = TEXTS[language]
            back = landed(t)
            check(f"{label}: settings: {arrow_key} in {action!r} selects {back!r}",
                  wait_for(lambda: focused(back) and checked(back), STEP_SECONDS),
                  (focus_name(), [states(n) for n in named(back)]))
            check(f"{label}: settings: {arrow_key} in {action!r} applies {back!r}", wait_for(applied, STEP_SECONDS),
                  page_texts()[-20:])
        unsaved_dialog_gives_focus_back(t, label, shot)
        nothing_read(h, theme, language)


def docs_after(path):
    """The documents list's entry after path, where Tab goes from it."""
    listed = [n.name for n in nodes() if n.getRoleName() == "push button" and "/" in (n.name or "")
              and (n.name or "").endswith((".md", ".pdf"))]
    return listed[listed.index(path) + 1] if path in listed and listed.index(path) + 1 < len(listed) else None


def zoomed_page_by_keyboard(t, label, shot):
    """At 200 % the page is a Tab stop of its own that the arrows scroll to its right edge, and PageDown
    scrolls the page, never the toolbar out of view."""
    if not check(f"{label}: 200% is a zoom choice", grab("200%", ("radio button",)), page_texts()[-20:]):
        return
    key("Return")
    wait_for(lambda: checked("200%"), STEP_SECONDS)
    key("Tab")
    if not check(f"{label}: Tab from the zoom goes to the page view", wait_for(lambda: focus_name() == t["page_view"],
                                                                            STEP_SECONDS), focus_name()):
        return
    def where(found):
        try:
            return extents(found[0]) if found else None
        except Exception:  # gone since the walk
            return None
    canvas = lambda: where([n for n in nodes() if n.getRoleName() == "image"  # noqa: E731
                            and (n.name or "").startswith("PDF")])
    field = lambda: where(named(t["page"]))  # noqa: E731
    before, toolbar = canvas(), field()
    for _ in range(30):
        key("Right")
    check(f"{label}: Right scrolls the zoomed page to the left", wait_for(
        lambda: canvas() and before and canvas()[0] < before[0], STEP_SECONDS), (before, canvas()))
    key("Next")
    key("Down")
    check(f"{label}: PageDown scrolls the zoomed page up", wait_for(
        lambda: canvas() and before and canvas()[1] < before[1], STEP_SECONDS), (before, canvas()))
    check(f"{label}: the toolbar stays where it was", field() == toolbar, (toolbar, field()))
    check(f"{label}: the page view keeps the focus", focus_name() == t["page_view"], focus_name())
    shot("pdf-zoomed")


def unsaved_dialog_gives_focus_back(t, label, shot):
    """A key typed into the settings, Back asks first; Escape or Keep editing gives the focus back to Back,
    and Tab from there stays in the page."""
    for how in ("Escape", t["keep_editing"]):
        if not check(f"{label}: the settings show {t['api_key']!r}", grab(t["api_key"]), page_texts()[-20:]):
            return
        typed("k")
        grab(t["settings_back"])
        key("Return")
        if not check(f"{label}: Back with a change asks first", wait_for(lambda: named(t["unsaved"]), STEP_SECONDS),
                     page_texts()[-10:]):
            return
        shot("settings-unsaved")
        if how == "Escape":
            key("Escape")
        else:
            grab(how)
            key("Return")
        check(f"{label}: the dialog closed by {how} gives the focus back to Back",
              wait_for(lambda: focus_name() == t["settings_back"], STEP_SECONDS), focus_name())
        key("Tab")
        check(f"{label}: Tab after the dialog lands on a named control of the page",
              wait_for(lambda: focus_name() not in (None, t["settings_back"]) and
                       not focus_name().startswith("<unnamed"), STEP_SECONDS), focus_name())


def nothing_read(h, theme, language):
    """Without a deployment key, and with the deployment lookup failing: no endless reading line but the start
    view under the status or the alert, whose words are in the tree and which holds the focus."""
    t = TEXTS[language]
    for case, status, key_of_deployment, holder in (
            ("no deployment key", 200, None, ("status bar",)),
            ("the deployment lookup failed", 500, h.deployment_key, ("alert", "notification"))):
        label = f"{theme}/{language}, {case}"
        h.deployment_status = status
        h.deployment_key = key_of_deployment
        h.stop_player()
        if started_launcher(h, t, theme, language, label) is None:
            continue

        def opened():
            """The panel open on its start view; the launcher pressed (again: a click while the page still
            comes can go astray) until it is."""
            if named(t["history"], ("heading",)):
                return True
            h.press(t["open"], 5)
            return bool(wait_for(lambda: named(t["history"], ("heading",)), 10))

        check(f"{label}: the start view shows its heading", wait_for(opened, STEP_SECONDS), page_texts()[-20:])
        check(f"{label}: no reading line while nothing is read", shown(t["reading"]) == 0, page_texts()[-20:])
        holders = [n for n in nodes() if n.getRoleName() in holder]
        words = [words_in(n) for n in holders]
        check(f"{label}: the {holder[0]} says why, in the tree", any(w.strip() for w in words), words)
        check(f"{label}: the {holder[0]} holds the focus",
              wait_for(lambda: any("focused" in states(n) for n in nodes() if n.getRoleName() in holder),
                       STEP_SECONDS), focus_name())
        h.window_png(os.path.join(SHOTS, f"focus-{theme}-{language}-nothing-read-{status}.png"))


def words_in(node):
    """The words a screen reader reads out for a node: its name or text, and its children's."""
    own = node.name or text_of(node)
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        children = []
    return " ".join(w for w in [own, *(words_in(c) for c in children if c is not None)] if w.strip())


def started_launcher(h, t, theme, language, label):
    """Starts the Player and answers the launcher's centre, or None (said) when either is missing."""
    h.start(theme=theme, language=language)
    if not check(f"{label}: the Player shows a window", h.window(PLAYER_START_SECONDS) is not None, "no window"):
        return None

    def launcher_centre():
        # The page-load launcher gives way to the panel's: a node found may be gone when asked where it is.
        for node in named(t["open"], ("push button",)):
            try:
                return centre(node)
            except Exception:
                continue
        return None

    found = wait_for(launcher_centre, PLAYER_START_SECONDS)
    if not check(f"{label}: the launcher is in the accessibility tree", found is not None, page_texts()[-20:]):
        return None
    return found


def composer_text(t):
    return next((text_of(c) for c in named(t["composer"])), None)


def draft_before_click(text, draft, typed):
    return text is not None and text.startswith(draft) and typed.startswith(text[len(draft):]) \
        and text != draft + typed


def search_text(t):
    return next((text_of(c) for c in named(t["search"])), None)


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return box.x, box.y, box.width, box.height


def move(h, x, y):
    """The pointer to window coordinates, in one jump."""
    subprocess.run(["xdotool", "mousemove", "--window", str(h.window()), str(x), str(y)], check=True)


def left_of(name, roles=None):
    """The left edge, in window coordinates, of the first node of that name, or None."""
    found = named(name, roles)
    return found[0].queryComponent().getExtents(pyatspi.WINDOW_COORDS).x if found else None


def stop_while_acting(h, fake, t, label, shot):
    """The user's double Escape while the assistant's batch acts on the pump page."""
    link = wait_for(lambda: named("Pump control", ("link",)), STEP_SECONDS)
    if not check(f"{label}: the app's menu links to the pump page", bool(link), page_texts()[-30:]):
        return
    h.click(*centre(link[0]))
    check(f"{label}: the pump page shows its setpoint", wait_for(lambda: named(SETPOINT), STEP_SECONDS),
          page_texts()[-30:])
    if not check(f"{label}: the launcher is back on the new page", h.press(t["open"]), page_texts()[-20:]):
        return
    check(f"{label}: the composer has the focus", wait_for(lambda: focused(t["composer"]), STEP_SECONDS),
          "not focused")
    subprocess.run(["xdotool", "type", "--delay", "30", "Set the pump to 40 and start it"], check=True)
    key("Return")
    # The fill moved the focus into the app's field; its 60 s delay holds the batch there.
    if not check(f"{label}: the batch's fill sets the app's setpoint field",
                 wait_for(lambda: field_text(SETPOINT) == "40", STEP_SECONDS), field_text(SETPOINT)):
        return
    # How many model requests the run had made: one more would mean the batch had ended already.
    asked = len(fake.posts())
    check(f"{label}: after the fill, while the batch holds, the focus is back in the composer",
          wait_for(lambda: focused(t["composer"]), STEP_SECONDS) and len(fake.posts()) == asked
          and app_state(h)["pump"]["running"] is False, (focus_name(), asked, len(fake.posts())))
    shot("acting")
    key("Escape")
    key("Escape")
    check(f"{label}: the run ends (Send is back)",
          wait_for(lambda: named(t["send"], ("push button",)), STEP_SECONDS), page_texts()[-20:])
    state = app_state(h)["pump"]
    check(f"{label}: the double Escape stopped the batch before the pump started",
          state["running"] is False and state["setpoint"] == 25, (state, "model requests", asked, len(fake.posts())))
    check(f"{label}: the focus is back in the composer", wait_for(lambda: focused(t["composer"]), STEP_SECONDS),
          "not focused")
    subprocess.run(["xdotool", "type", "--delay", "30", "next"], check=True)
    check(f"{label}: typing after the run goes to the composer",
          wait_for(lambda: any("next" in text_of(c) for c in named(t["composer"])), STEP_SECONDS),
          [text_of(c) for c in named(t["composer"])])
    shot("stopped")
    type_while_acting(h, fake, t, label, shot)
    folded_while_acting(h, fake, t, label, shot)

    # Expanded: the header's first button, the composer and the history start at one left edge.
    normal = wait_for(lambda: left_of(t["history"], ("push button",)), STEP_SECONDS) or 0
    check(f"{label}: Expand is there", h.press(t["expand"]), page_texts()[-20:])
    header = wait_for(lambda: (x := left_of(t["history"], ("push button",))) is not None and x < normal and x,
                      STEP_SECONDS)
    # The field sits 1 px inside the composer's border.
    composer = wait_for(lambda: left_of(t["composer"]), STEP_SECONDS)
    shot("wide-chat")
    h.press(t["history"])
    # The search field sits 33 px inside its box: border, padding, icon and gap.
    search = wait_for(lambda: left_of(t["conversations"]), STEP_SECONDS)
    shot("wide-history")
    edges = [header, None if composer is None else composer - 1, None if search is None else search - 33]
    check(f"{label}: expanded, the header, the composer and the history start at one left edge",
          None not in edges and max(edges) - min(edges) <= 1, edges)

    # A title that fits shows no tooltip; the row's menu by keyboard opens on Rename; a title too long for the
    # row shows in full beside it.
    row = wait_for(lambda: named("Pump", ("push button",)), STEP_SECONDS)
    if check(f"{label}: the history lists the conversation", bool(row), page_texts()[-20:]):
        before = shown("Pump")
        move(h, *centre(row[0]))
        check(f"{label}: a title that fits shows no tooltip", not wait_for(lambda: shown("Pump") > before, 3),
              shown("Pump"))
        rename_by_keyboard(h, t, label, shot)
    button = named(t["settings"], ("push button",))
    button = named(t["settings"], ("push button",))
    if check(f"{label}: Settings is in the header", bool(button), page_texts()[-20:]):
        before = shown(t["settings"])
        move(h, *centre(button[0]))
        if check(f"{label}: Settings shows its tooltip", wait_for(lambda: shown(t["settings"]) > before, STEP_SECONDS),
                 shown(t["settings"])):
            move(h, 5, 400)
            check(f"{label}: the tooltip goes when the pointer leaves in one jump",
                  wait_for(lambda: shown(t["settings"]) == before, 10), shown(t["settings"]))


def app_state(h):
    with urlopen(h.origin + "/__state", timeout=10) as answer:
        return json.load(answer)


def type_while_acting(h, fake, t, label, shot):
    """The demo's scripted run with a letter typed every quarter second all through it: every letter lands in the
    composer, in order, none in the app, and the app ends exactly as the assistant set it."""
    # Its first words come slowly: the letters start before the batch does.
    scenario = json.loads(json.dumps(DEMO_SCENARIO))
    scenario["turns"][0]["drip_ms"] = 1500
    fake.store_scenario("pump", scenario)
    key("ctrl+a")
    key("BackSpace")
    # The pump as the app starts, whatever the runs before left.
    urlopen(Request(h.origin + "/api/pump", data=json.dumps({"running": False, "setpoint": 25}).encode(),
                    headers={"Content-Type": "application/json"}, method="POST"), timeout=10).read()
    before = app_state(h)
    asked = len(fake.posts())
    typed("Set the pump to 40 and start it")
    key("Return")
    # Typed once the message has gone (the composer's clear would take letters with it).
    if not check(f"{label}: the demo run starts", wait_for(lambda: len(fake.posts()) > asked, STEP_SECONDS),
                 page_texts()[-20:]):
        return
    letters = []
    done = threading.Event()

    def steadily():
        while not done.is_set():
            letter = "abcdefghijklmnopqrstuvwxyz"[len(letters) % 26]
            subprocess.run(["xdotool", "key", letter], check=True)
            letters.append(letter)
            done.wait(TYPING_PAUSE)

    typist = threading.Thread(target=steadily)
    typist.start()
    try:
        ended = wait_for(lambda: named(t["send"], ("push button",)), RUN_SECONDS)
    finally:
        done.set()
        typist.join()
    shot("typed-through")
    if not check(f"{label}: the demo run ends", ended, page_texts()[-20:]):
        return
    check(f"{label}: every letter typed during the run is in the composer, in order ({len(letters)})",
          wait_for(lambda: composer_text(t) == "".join(letters), STEP_SECONDS), (composer_text(t), "".join(letters)))
    after = app_state(h)
    added = [event["message"] for event in after["events"][len(before["events"]):]]
    check(f"{label}: the app holds what the assistant set (40 %, running) and nothing else changed",
          after["pump"]["setpoint"] == 40 and after["pump"]["running"] is True
          and after["settings"] == before["settings"] and after["events"][:len(before["events"])] == before["events"]
          and added == ["Setpoint of pump P-101 changed from 25 % to 40 %", "Pump P-101 started at 40 %"],
          (before["pump"], after["pump"], added))
    check(f"{label}: the app's setpoint field shows 40", field_text(SETPOINT) == "40", field_text(SETPOINT))
    key("ctrl+a")
    key("BackSpace")


def folded_while_acting(h, fake, t, label, shot):
    """The panel folded during a run, letters typed while its batch waits after the fill and again while the reply
    after it comes: none reaches the app, the focus is back on the launcher after the batch, and the composer has
    every letter."""
    fake.store_scenario("pump", FOLDED_SCENARIO)
    urlopen(Request(h.origin + "/api/pump", data=json.dumps({"running": False, "setpoint": 25}).encode(),
                    headers={"Content-Type": "application/json"}, method="POST"), timeout=10).read()
    before = app_state(h)
    asked = len(fake.posts())
    typed("Set the pump to 30")
    key("Return")
    if not check(f"{label}: the folded run starts", wait_for(lambda: len(fake.posts()) > asked, STEP_SECONDS),
                 page_texts()[-20:]):
        return
    if not (check(f"{label}: Collapse during the run", h.press(t["collapse"]), page_texts()[-20:])
            and check(f"{label}: folded, the launcher has the focus",
                      wait_for(lambda: focused(t["open"]), STEP_SECONDS), "not focused")):
        return

    def setpoint():
        return app_state(h)["pump"]["setpoint"]

    def type_letters(letters):
        for letter in letters:
            key(letter)
            time.sleep(TYPING_PAUSE)

    # The batch acts: its fill shows in the app's field, the setpoint not yet applied.
    if not check(f"{label}: folded, the batch has filled the setpoint and waits",
                 wait_for(lambda: field_text(SETPOINT) == "30" and setpoint() == 25, RUN_SECONDS),
                 (field_text(SETPOINT), setpoint())):
        return
    check(f"{label}: folded, the focus is back on the launcher after the fill",
          wait_for(lambda: focused(t["open"]), STEP_SECONDS), focus_name())
    type_letters(DURING_BATCH)
    check(f"{label}: folded, the letters were kept while the batch waited",
          wait_for(lambda: shown(t["kept"]), STEP_SECONDS) and setpoint() == 25, (page_texts()[-20:], setpoint()))
    # Applied: the batch has ended, the reply still comes.
    check(f"{label}: folded, the batch applies the setpoint", wait_for(lambda: setpoint() == 30, RUN_SECONDS),
          setpoint())
    type_letters(AFTER_BATCH)
    shot("folded-typed")
    check(f"{label}: folded, the focus is back on the launcher after the batch",
          wait_for(lambda: focused(t["open"]), STEP_SECONDS), focus_name())
    check(f"{label}: folded, the run ends (its reply is unread)",
          wait_for(lambda: named(t["unread"]), RUN_SECONDS), page_texts()[-20:])
    state = app_state(h)
    added = [event["message"] for event in state["events"][len(before["events"]):]]
    check(f"{label}: folded, the app holds what the assistant set and no key of the user's",
          state["pump"]["setpoint"] == 30 and state["pump"]["running"] is False and field_text(SETPOINT) == "30"
          and added == ["Setpoint of pump P-101 changed from 25 % to 30 %"],
          (state["pump"], field_text(SETPOINT), added))
    key("Return")
    check(f"{label}: opened again, the composer has every letter typed while folded",
          wait_for(lambda: focused(t["composer"]) and composer_text(t) == DURING_BATCH + AFTER_BATCH, STEP_SECONDS),
          (composer_text(t), DURING_BATCH + AFTER_BATCH))
    key("ctrl+a")
    key("BackSpace")


def rename_by_keyboard(h, t, label, shot):
    manage = named(t["manage"] + "Pump")
    if not check(f"{label}: the row has its menu button", bool(manage), page_texts()[-20:]):
        return
    manage[0].queryComponent().grabFocus()
    check(f"{label}: the menu button takes the focus", wait_for(lambda: focused(t["manage"] + "Pump"), STEP_SECONDS),
          "not focused")
    key("Return")
    check(f"{label}: the menu opened by keyboard focuses its first item, Rename",
          wait_for(lambda: focused(t["rename"]), STEP_SECONDS),
          [n.name for n in nodes() if "focused" in states(n) and n.getRoleName() == "menu item"])
    shot("row-menu")
    key("Return")
    if not check(f"{label}: Enter on Rename puts the focus in the name field",
                 wait_for(lambda: focused(t["name_field"]), STEP_SECONDS), page_texts()[-20:]):
        return
    key("ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "10", LONG_TITLE], check=True)
    key("Return")
    row = wait_for(lambda: named(LONG_TITLE, ("push button",)), STEP_SECONDS)
    if not check(f"{label}: the row shows the new title", bool(row), page_texts()[-20:]):
        return
    move(h, 5, 400)
    before = shown(LONG_TITLE)
    move(h, *centre(row[0]))
    if not check(f"{label}: a cut title shows its tooltip", wait_for(lambda: shown(LONG_TITLE) > before, STEP_SECONDS),
                 shown(LONG_TITLE)):
        return
    shot("row-tooltip")
    tips = [extents(n) for n in nodes()
            if LONG_TITLE in (n.name, text_of(n)) and n.getRoleName() != "push button"]
    tip = max(tips, key=lambda box: box[2] * box[3], default=None)
    rx, ry, rw, rh = extents(row[0])
    # Beside the row: over its own columns, just above or below it, never off to its side.
    beside = tip is not None and rx - 16 <= tip[0] < rx + rw and (
        0 <= ry - (tip[1] + tip[3]) <= 8 or 0 <= tip[1] - (ry + rh) <= 8)
    check(f"{label}: the tooltip shows beside its row", beside, (tip, (rx, ry, rw, rh)))


def ring_after_capture(fake, theme, language):
    """The composer's focus ring after a run that took a screenshot."""
    t = TEXTS[language]
    label = f"{theme}/{language}"
    with Harness(PLAYER, demo=True, model=fake.endpoint("/s/scenario=capture/v1"), accessible=True) as h:
        launcher = started_launcher(h, t, theme, language, label)
        if launcher is None:
            return
        # Clicked and typed into at once, before the panel's code is ready: no key is lost.
        x, y = launcher
        subprocess.run(["xdotool", "mousemove", "--window", str(h.window()), str(x), str(y), "click", "1",
                        "type", "--delay", "30", QUESTION], check=True)
        check(f"{label}: the keys typed as the panel first opens all reach the composer",
              wait_for(lambda: focused(t["composer"]) and composer_text(t) == QUESTION, STEP_SECONDS),
              composer_text(t))

        def ring():
            found = named(t["composer"])
            if not found:
                return None
            x, y, _, height = extents(found[0])
            # The composer's border, 1 px left of its field, where it runs straight.
            colours = png_pixels(h.window_crop(x - 3, y + height // 2, 4, 1))
            return [pixel(colours, i, 0) for i in range(4)]

        def ringed():
            colours = ring()
            return colours is not None and any(near(c, RING[theme]) for c in colours)

        check(f"{label}: the focused composer shows its ring", wait_for(ringed, STEP_SECONDS), ring())
        key("Return")
        check(f"{label}: the run with its screenshot ends",
              wait_for(lambda: shown("The screen shows the demo app.") and named(t["send"], ("push button",)),
                       STEP_SECONDS), page_texts()[-20:])
        check(f"{label}: after the screenshot the composer has the focus",
              wait_for(lambda: focused(t["composer"]), STEP_SECONDS), "not focused")
        check(f"{label}: after the screenshot the composer shows its ring", wait_for(ringed, STEP_SECONDS), ring())
        h.window_png(os.path.join(SHOTS, f"focus-{theme}-{language}-after-capture.png"))


def main():
    with FakeModel() as fake:
        fake.store_scenario("capture", CAPTURE_SCENARIO)
        fake.store_scenario("actions", ACTIONS_SCENARIO)
        for theme, language in RUNS:
            action_table(fake, theme, language)
            ring_after_capture(fake, theme, language)
            run(fake, theme, language)
    print(f"screenshots: {SHOTS}", flush=True)
    sys.exit(summary())


main()
