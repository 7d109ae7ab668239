"""The assistant panel by keyboard in WebKitGTK through the real Player, read through the accessibility tree.

On the demo app: a click on the launcher puts the focus in the composer, so that typing goes there at
once; Escape with no run under way leaves the panel open; Collapse gives the focus back to the launcher,
and Enter there opens the panel with the focus in the composer again. The launcher's tooltip is gone once
the panel shows. In the documents view with a document open, the header holds the one back control and
it leads back to the list. Screenshots go to QUINLET_SCREENSHOT_DIR (or a fresh temporary folder), named
focus-<theme>-<language>-<step>.png.

Usage: panel_focus_e2e.py PLAYER [THEME/LANGUAGE ...]   (default: light/en dark/zh)
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

run_in_private_session(__file__)

import pyatspi  # noqa: E402  (only inside the session bus)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    PLAYER_START_SECONDS, STEP_SECONDS, FakeModel, Harness, check, summary, wait_for)
from e2e_support import nodes, page_texts, text_of  # noqa: E402

PLAYER = sys.argv[1]
RUNS = [tuple(run.split("/")) for run in sys.argv[2:]] or [("light", "en"), ("dark", "zh")]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-focus-screens-")
os.makedirs(SHOTS, exist_ok=True)

TEXTS = {
    "en": {"open": "Open app assistant", "composer": "Message the app assistant", "collapse": "Collapse",
           "documents": "Documents", "to_documents": "Back to documents", "to_chat": "Back to chat",
           "panel": "App assistant"},
    "zh": {"open": "打开应用助手", "composer": "向应用助手发送消息", "collapse": "收起",
           "documents": "文档", "to_documents": "返回目录", "to_chat": "返回对话", "panel": "应用助手"},
}
DOCUMENT = "docs/getting-started.md"


class AccessibleHarness(Harness):
    """The harness's Player, with its accessibility bridge on the session's bus."""

    def env(self):
        env = super().env()
        env.pop("NO_AT_BRIDGE", None)
        env["XDG_RUNTIME_DIR"] = os.environ["XDG_RUNTIME_DIR"]
        return env


def states(node):
    try:
        return {pyatspi.stateToString(s) for s in node.getState().getStates()}
    except Exception:
        return set()


def named(name, roles=None):
    """Nodes of that name (and one of those roles), as the tree shows them now."""
    found = []
    for node in nodes():
        try:
            if node.name == name and (roles is None or node.getRoleName() in roles):
                found.append(node)
        except Exception:
            continue
    return found


def focused(name):
    """Whether the named node has the focus (the window and the webview around it have it too)."""
    return any("focused" in states(node) for node in named(name))


def shown(text):
    """How often the text shows in the tree, as a name or as text (a tooltip's text is not its name)."""
    return page_texts().count(text)


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def key(name):
    """A key to whatever has the keyboard focus, as a user presses it (no event sent to a window)."""
    subprocess.run(["xdotool", "key", name], check=True)


def press(h, name):
    """A real click on the named button, where the tree says it is."""
    buttons = wait_for(lambda: named(name, ("push button", "toggle button")), STEP_SECONDS)
    if not buttons:
        return False
    h.click(*centre(buttons[0]))
    return True


def run(fake, theme, language):
    t = TEXTS[language]
    label = f"{theme}/{language}"
    print(f"-- {label}", flush=True)

    def shot(step):
        path = os.path.join(SHOTS, f"focus-{theme}-{language}-{step}.png")
        h.window_png(path)

    # A key of the manual's form, so that the Documents view opens the demo manual.
    with AccessibleHarness(PLAYER, demo=True, model=fake.endpoint("/s/scenario=demo/v1"),
                           deployment_key="9c4d2e6f-3a5b-4c7d-8e9f-1a2b3c4d5e6f") as h:
        h.start(theme=theme, language=language)
        if not check(f"{label}: the Player shows a window", h.window(PLAYER_START_SECONDS) is not None, "no window"):
            return
        launcher = wait_for(lambda: named(t["open"], ("push button",)), PLAYER_START_SECONDS)
        if not check(f"{label}: the launcher is in the accessibility tree", bool(launcher), page_texts()[-20:]):
            return
        x, y = centre(launcher[0])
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

        check(f"{label}: Collapse is there", press(h, t["collapse"]), page_texts()[-20:])
        check(f"{label}: closing gives the focus back to the launcher",
              wait_for(lambda: focused(t["open"]), STEP_SECONDS), "not focused")
        key("Return")
        check(f"{label}: Enter on the launcher opens the panel with the focus in the composer",
              wait_for(lambda: focused(t["composer"]), STEP_SECONDS), "not focused")

        # Documents, then a document: the header's back leads to the list, and it is the only back control.
        check(f"{label}: Documents is there", press(h, t["documents"]), page_texts()[-20:])
        document = wait_for(lambda: named(DOCUMENT, ("push button",)) or [
            n for n in nodes() if n.getRoleName() == "push button" and DOCUMENT in (n.name or "")], STEP_SECONDS)
        if not check(f"{label}: the documents view lists the demo manual", bool(document), page_texts()[-30:]):
            return
        h.click(*centre(document[0]))
        check(f"{label}: with a document open the header's back leads to the documents",
              wait_for(lambda: named(t["to_documents"], ("push button",)), STEP_SECONDS), page_texts()[-30:])
        check(f"{label}: one back control", not named(t["to_chat"], ("push button",)), page_texts()[-30:])
        shot("document")
        press(h, t["to_documents"])
        check(f"{label}: back from the document shows the list, and back from there leads to the chat",
              wait_for(lambda: named(t["to_chat"], ("push button",)), STEP_SECONDS), page_texts()[-30:])
        shot("documents")


def main():
    with FakeModel() as fake:
        for theme, language in RUNS:
            run(fake, theme, language)
    print(f"screenshots: {SHOTS}", flush=True)
    sys.exit(summary())


main()
