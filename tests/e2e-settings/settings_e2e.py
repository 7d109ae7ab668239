"""The settings UI of the real program, driven as an operator would (through the accessibility tree).

The script starts its own display and session bus (xvfb-run, then dbus-run-session inside it: the
accessibility registry that the bus starts synthesises key and mouse events on the bus's display,
so the bus must see DISPLAY), with a private XDG_RUNTIME_DIR so that the accessibility bus of a
concurrent run elsewhere on the machine is never shared.

Scenario 1, a fresh configuration: the welcome view shows; its Settings button opens the settings
page; an address without a scheme is refused and nothing is stored; the demo VovorarUraz's address
typed into "Device address" and sent with "Connect" is stored normalised with the runtime's identity
and the window shows the runtime's page.
Scenario 2, the same address now answers as another instance: a start with --runtime-origin shows
the identity-changed view; in the settings page "Connect" to the stored address is refused until the
device is confirmed; confirmed, it connects and stores the new identity.

Arguments: the player, the demo VovorarUraz script, a folder for the screenshots.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

run_in_private_session(__file__)

import pyatspi  # noqa: E402  (only inside the session bus)

from e2e_support import (  # noqa: E402
    PLAYER_START_SECONDS, STEP_SECONDS, Demo, check, fresh_home, nodes, page_texts, player_apps, player_windows,
    read_config, shows, stop, summary, text_of, wait_for)

PLAYER, DEMO_RUNTIME, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
BACKSPACE = 0xFF08


# ---- accessibility tree ----

def find(role, name, seconds=STEP_SECONDS):
    def look():
        for node in nodes():
            try:
                if node.getRoleName() == role and node.name == name:
                    return node
            except Exception:
                pass
        return None
    return wait_for(look, seconds)


def states(node):
    try:
        return {pyatspi.stateToString(s) for s in node.getState().getStates()}
    except Exception:
        return set()


def press(node):
    node.queryAction().doAction(0)


def focus_entry(entry):
    def attempt():
        try:
            if entry.queryComponent().grabFocus() and wait_for(lambda: "focused" in states(entry), 3):
                return True
            # The webview may refuse focus until its window has had input; a click gives it.
            box = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2, "b1c")
            return wait_for(lambda: "focused" in states(entry), 5)
        except Exception:  # a busy machine can leave one accessibility call unanswered: try again
            return False
    return bool(wait_for(attempt, STEP_SECONDS))


def type_into(entry, text):
    """Replaces the entry's text with key events, as typing does (the entry has no EditableText)."""
    if not focus_entry(entry):
        return False
    for _ in range(len(text_of(entry)) + 2):
        pyatspi.Registry.generateKeyboardEvent(BACKSPACE, None, pyatspi.KEY_SYM)
    for ch in text:
        pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)
    return bool(wait_for(lambda: text_of(entry) == text, STEP_SECONDS))


# ---- the program and the runtime ----

def screenshot(name):
    time.sleep(2.5)  # the paint lags the accessibility tree by up to ~1.5 s under Xvfb
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", "root", path], check=False, timeout=30)
    print("screenshot " + path, flush=True)


class Player:
    def __init__(self, env, *args):
        self.process = subprocess.Popen([PLAYER, *args], env=env, stderr=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop(self.process)  # SIGTERM; closing the window is the other e2e test's business
        wait_for(lambda: not player_windows() and not player_apps(), STEP_SECONDS)


# ---- scenarios ----

NAME = "E2E Settings Demo"
FIRST_ID = "0b6f1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d"
SECOND_ID = "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9"
INVALID_ADDRESS = "Enter a device address such as http://192.168.1.10:9210 without a page path."
DEVICE_CHANGED_HINT = "This address belongs to a different device. Verify its identity before reconnecting."


def open_settings_from_status():
    button = find("push button", "Settings")
    if not check("status page has a Settings button", button is not None, page_texts()):
        return None
    press(button)
    entry = find("entry", "Device address")
    check("settings page shows the device address field", entry is not None, page_texts())
    return entry


def first_connection(home, env):
    """Answers the demo's port when the steps passed (the next step runs another instance there), else None."""
    with Demo(DEMO_RUNTIME, 0, "--name", NAME, "--instance-id", FIRST_ID) as demo, Player(env):
        port = demo.port
        check("welcome view", shows("This operator screen is not configured", PLAYER_START_SECONDS), page_texts())
        check("welcome hint", "Please contact your commissioning technician." in page_texts(), page_texts())
        entry = open_settings_from_status()
        if entry is None:
            return None
        check("address field starts empty", text_of(entry) == "", text_of(entry))
        connect = find("push button", "Connect")
        check("Connect disabled while the address is blank", connect is not None and "enabled" not in states(connect),
              connect and states(connect))
        screenshot("settings-view.png")

        # No scheme: refused in the page, nothing stored, the field marked invalid.
        bare = f"127.0.0.1:{port}"
        if not check("address typed with key events", type_into(entry, bare), text_of(entry)):
            return None
        press(find("push button", "Connect"))
        check("address without a scheme refused", shows(INVALID_ADDRESS, STEP_SECONDS), page_texts())
        check("field marked invalid", "invalid entry" in states(find("entry", "Device address")),
              states(find("entry", "Device address")))
        check("nothing stored for a refused address", (read_config(home) or {}).get("runtimeOrigin") is None,
              read_config(home))

        # Upper-case scheme and a trailing slash: stored as the plain origin.
        entry = find("entry", "Device address")
        typed = f"HTTP://127.0.0.1:{port}/"
        if not check("address retyped", type_into(entry, typed), text_of(entry)):
            return None
        press(find("push button", "Connect"))
        connected = check("connects and shows the runtime's page", shows(f"{NAME} - Home", STEP_SECONDS), page_texts())
        stored = read_config(home) or {}
        check("normalised origin stored", stored.get("runtimeOrigin") == demo.origin, stored)
        check("runtime identity stored", stored.get("runtimeIdentity") == {"instanceId": FIRST_ID, "name": NAME},
              stored)
        check("settings page gone", "Device address" not in page_texts(), page_texts())
        if connected:
            screenshot("connected.png")
        return port if connected else None


def identity_changed(home, env, port):
    with Demo(DEMO_RUNTIME, port, "--name", NAME, "--instance-id", SECOND_ID) as demo, \
            Player(env, "--runtime-origin", demo.origin + "/"):
        check("identity-changed view", shows("The connected device has changed", PLAYER_START_SECONDS), page_texts())
        texts = page_texts()
        check("identity-changed view asks for maintenance", "Please contact maintenance." in texts, texts)
        check("identity-changed view names the stored device", NAME in texts, texts)
        check("runtime page not shown", f"{NAME} - Home" not in texts, texts)
        check("stored identity kept", ((read_config(home) or {}).get("runtimeIdentity") or {}).get("instanceId")
              == FIRST_ID, read_config(home))
        screenshot("identity-changed.png")

        entry = open_settings_from_status()
        if entry is None:
            return
        check("address field holds the stored origin", text_of(entry) == demo.origin, text_of(entry))
        checkbox = find("check box", "Device verified — allow new connection")
        if not check("device confirmation checkbox shown", checkbox is not None, page_texts()):
            return

        press(find("push button", "Connect"))
        check("unconfirmed reconnect refused", shows(DEVICE_CHANGED_HINT, STEP_SECONDS), page_texts())
        check("identity untouched by the refusal", ((read_config(home) or {}).get("runtimeIdentity") or {})
              .get("instanceId") == FIRST_ID, read_config(home))

        press(find("check box", "Device verified — allow new connection"))
        check("checkbox ticked", wait_for(lambda: "checked" in states(
            find("check box", "Device verified — allow new connection")), STEP_SECONDS))
        press(find("push button", "Connect"))
        check("confirmed reconnect shows the runtime's page", shows(f"{NAME} - Home", STEP_SECONDS), page_texts())
        stored = read_config(home) or {}
        check("new identity stored", stored.get("runtimeIdentity") == {"instanceId": SECOND_ID, "name": NAME}, stored)
        check("origin unchanged", stored.get("runtimeOrigin") == demo.origin, stored)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    home, env = fresh_home("quinlet-settings-e2e-")
    try:
        port = first_connection(home, env)
        if port:
            identity_changed(home, env, port)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    sys.exit(summary())


if __name__ == "__main__":
    main()
