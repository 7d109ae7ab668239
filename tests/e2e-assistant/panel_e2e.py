"""The assistant panel as a user sees it, in WebKitGTK through the real Player on the demo app.

With the scripted model endpoint: open the launcher, type a request, watch the answer stream with
its tool work (the real page tool observes the demo app), collapse and reopen, go back to the
history and reopen the conversation, then the narrow layout. Runs light/English and dark/Chinese;
screenshots go to QUINLET_SCREENSHOT_DIR (or a fresh temporary folder), named
panel-<theme>-<language>-<width>-<step>.png.

Usage: panel_e2e.py PLAYER [THEME/LANGUAGE ...]   (light/en and dark/zh when none is named)
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import page_texts, run_in_private_session  # noqa: E402

# Its own display and session bus, whose accessibility tree names the header's buttons.
run_in_private_session(__file__)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    PLAYER_START_SECONDS, STEP_SECONDS, FakeModel, Harness, colour_check, check, named, pixel, png_pixels, summary,
    wait_for
)
from panel_geometry import HEIGHT, WIDTH, composer, launcher, panel_left, size_window  # noqa: E402

PLAYER = sys.argv[1]
RUNS = [tuple(run.split("/")) for run in sys.argv[2:]] or [("light", "en"), ("dark", "zh")]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-panel-screens-")
os.makedirs(SHOTS, exist_ok=True)

ANSWER = ("## Form checked\n\nThe demo app shows its **start page**. To continue:\n\n"
          "1. Open the settings.\n2. Save the form.\n\n```js\nconst pump = { speed: 1200 };\n```\n")
SCENARIO = {
    "turns": [
        {"text": ["Let me look at the page."],
         "tool_calls": [{"id": "call_look", "name": "quinlet_ui",
                         "arguments": {"actions": [], "summary": "Look at the page"}}]},
        {"text": [ANSWER[i:i + 12] for i in range(0, len(ANSWER), 12)], "drip_ms": 60},
    ],
    "title": {"text": ["{\"title\":\"Check the start page\"}"]},
}
BACKGROUND = {"light": (0xff, 0xff, 0xff), "dark": (0x19, 0x19, 0x19)}
# The buttons' accessible names.
NAMES = {
    "en": {"collapse": "Collapse", "history": "Chat history", "documents": "Documents", "to_chat": "Back to chat",
           "stop": "Stop"},
    "zh": {"collapse": "收起", "history": "历史对话", "documents": "文档", "to_chat": "返回对话", "stop": "停止"},
}
# The demo manual's first document, listed in the documents view.
DOCUMENT = "docs/getting-started.md"


near = colour_check(4)


class Run:
    def __init__(self, h, theme, language):
        self.h, self.theme, self.language = h, theme, language
        self.width, self.height = WIDTH, HEIGHT

    def shot(self, step):
        # The pointer away from the panel, so that no tooltip covers it.
        subprocess.run(["xdotool", "mousemove", "--window", str(self.h.window()), "5", "5"], check=False)
        path = os.path.join(SHOTS, f"panel-{self.theme}-{self.language}-{self.width}-{step}.png")
        return png_pixels(self.h.window_png(path))

    def wait_colour(self, step, x, y, colour, seconds=STEP_SECONDS):
        found = {}

        def probe():
            found["shot"] = self.shot(step)
            return near(pixel(found["shot"], x, y), colour)
        return found["shot"] if wait_for(probe, seconds) else None

    def resize(self, width, height):
        self.width, self.height = width, height
        size_window(self.h.window(), width, height)

    def launcher(self):
        return launcher(self.width, self.height)

    def panel_left(self):
        return panel_left(self.width)

    def type_text(self, text):
        window = str(self.h.window())
        # No window manager under xvfb: give the window the keyboard focus first.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def showing(text):
    """Whether some name or text in the Player's tree holds `text`."""
    return any(text in found for found in page_texts())


def button(name):
    return named(name, ("push button", "toggle button"))


def conversation(fake, theme, language):
    print(f"-- {theme}, {language}", flush=True)
    # A key of the manual's form, so that the Documents view opens the demo manual.
    names = NAMES[language]
    with Harness(PLAYER, demo=True, model=fake.endpoint("/s/scenario=panel/v1"), accessible=True,
                 deployment_key="9c4d2e6f-3a5b-4c7d-8e9f-1a2b3c4d5e6f") as h:
        h.start(theme=theme, language=language)
        if not check(f"{theme}/{language}: the Player shows a window", h.window(STEP_SECONDS) is not None,
                     "no window"):
            return
        run = Run(h, theme, language)
        run.resize(WIDTH, HEIGHT)
        bg = BACKGROUND[theme]
        lx, ly = run.launcher()
        if not check(f"{theme}/{language}: launcher at the bottom right",
                     run.wait_colour("launcher", lx, ly, bg, PLAYER_START_SECONDS) is not None, "no launcher colour"):
            return
        h.click(lx, ly)
        middle = composer(run.width, run.height)[0]
        check(f"{theme}/{language}: the launcher opens the panel",
              run.wait_colour("start", middle, 300, bg) is not None, "no panel colour")

        fake.reset()
        # The text field is the composer's upper part.
        h.click(*composer(run.width, run.height))
        request = "Check the start page"
        run.type_text(request)
        h.key("Return")
        # xdotool may double a key on a busy machine: the request's end is enough to recognise it.
        sent = wait_for(lambda: any("start page" in r.get("body", "") and '"tools"' in r.get("body", "")
                                    for r in fake.posts()), STEP_SECONDS)
        check(f"{theme}/{language}: Enter sends the typed request to the model", sent, fake.posts())
        # The second model turn follows the page tool's result; catch the answer while it streams.
        second = wait_for(lambda: sum(1 for r in fake.posts() if '"tools"' in r.get("body", "")) >= 2, STEP_SECONDS)
        check(f"{theme}/{language}: the page tool ran and its result went back to the model", second,
              len(fake.posts()))
        check(f"{theme}/{language}: the answer starts to show", wait_for(lambda: showing("Form checked"), STEP_SECONDS),
              page_texts()[-20:])
        run.shot("streaming")
        check(f"{theme}/{language}: the whole answer shows and the request has ended",
              wait_for(lambda: showing("speed: 1200") and not button(names["stop"]), STEP_SECONDS), page_texts()[-20:])
        run.shot("answer")
        bodies = [r.get("body", "") for r in fake.posts()]
        check(f"{theme}/{language}: the tool result carries the live page", any(
            "quinlet_ui" in b and "tool" in b and "Look at the page" in b for b in bodies), len(bodies))

        # Collapse, then reopen: the conversation is still there.
        check(f"{theme}/{language}: Collapse is in the header", h.press(names["collapse"]), "no such button")
        check(f"{theme}/{language}: Collapse closes the panel",
              wait_for(lambda: not button(names["collapse"]), STEP_SECONDS), page_texts()[-20:])
        h.click(lx, ly)
        check(f"{theme}/{language}: the launcher reopens the conversation",
              wait_for(lambda: button(names["collapse"]) and showing("speed: 1200"), STEP_SECONDS), page_texts()[-20:])
        run.shot("reopened")
        # History (the arrow at the header's start), then the conversation again from its row.
        check(f"{theme}/{language}: Chat history is in the header", h.press(names["history"]), "no such button")
        check(f"{theme}/{language}: the history lists the conversation",
              wait_for(lambda: not button(names["history"]) and showing(request) and not showing("speed: 1200"),
                       STEP_SECONDS), page_texts()[-20:])
        run.shot("history")
        h.click(run.panel_left() + 120, 12 + 40 + 16 + 24 + 8 + 18 + 8 + 20)
        check(f"{theme}/{language}: its row opens the conversation again",
              wait_for(lambda: button(names["history"]) and showing("speed: 1200"), STEP_SECONDS), page_texts()[-20:])
        run.shot("selected")
        # Documents: the reader with the demo manual; back.
        check(f"{theme}/{language}: Documents is in the header", h.press(names["documents"]), "no such button")
        check(f"{theme}/{language}: the documents list the demo manual",
              wait_for(lambda: showing(DOCUMENT), STEP_SECONDS), page_texts()[-20:])
        run.shot("documents")
        check(f"{theme}/{language}: the documents lead back to the chat", h.press(names["to_chat"]), "no such button")
        check(f"{theme}/{language}: the conversation shows again",
              wait_for(lambda: button(names["history"]) and showing("speed: 1200"), STEP_SECONDS), page_texts()[-20:])

        run.resize(480, 760)
        shot = run.wait_colour("narrow", 8, 560, bg) or run.shot("narrow")
        check(f"{theme}/{language}: at 480 px the panel fills the window with 6 px insets",
              near(pixel(shot, 240, 560), bg, 6) and near(pixel(shot, 8, 560), bg, 6)
              and not near(pixel(shot, 2, 560), bg, 2), (pixel(shot, 240, 560), pixel(shot, 2, 560)))


def main():
    with FakeModel() as fake:
        fake.store_scenario("panel", SCENARIO)
        for theme, language in RUNS:
            conversation(fake, theme, language)
    print(f"screenshots: {SHOTS}", flush=True)
    sys.exit(summary())


main()
