"""The settings UI of the real program, driven as an operator would (through the accessibility tree).

The script starts its own display and session bus (the display first, then dbus-run-session inside it: the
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

Part "assistant", on a keyring that holds no keyring yet (a fresh account), with stored model settings
and no key: a typed key saved makes the keyring ask for a new keyring's password in a window of its own,
and closing the Player's window instead of answering ends the Player and takes the prompt away. In a
second Player: scrolled down, the page's header hides what scrolls beneath it; a typed key saved asks
again, and while that window is open the page paints its working state ("Working…", Save disabled);
Cancel there shows the credential failure and writes nothing; a second Save answered with a password
stores the key.

Part "locked", on a keyring that holds a stored key and is locked after the settings page read it: a
typed key saved makes the keyring ask to be unlocked, and the save waits for the answer however long
the user takes ("Working…" past the limit a read on the main thread has); Cancel there shows the
credential failure and writes nothing; a second Save answered with the password stores the key. Then,
the keyring locked before a start, the Player's read of the key asks to unlock it; the window closed
instead of an answer ends the Player and takes the prompt away.

Part "restarted", on a keyring whose daemon started again after a key was stored, so that it comes back
locked with the key's attributes hidden: the Player's read asks to unlock it; answered, the key shows as
set and the model list is asked for with it. Started again and the prompt dismissed, the settings say
that the keyring stayed locked and a model list asked for fails with that text; nothing is sent.

Arguments: the player, the demo VovorarUraz script, a folder for the screenshots, and the part:
"connection" (scenarios 1 and 2), "assistant", "locked" or "restarted".
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

run_in_private_session(__file__)

import pyatspi  # noqa: E402  (only inside the session bus)

from e2e_support import (  # noqa: E402
    CONFIG, PLAYER_START_SECONDS, STEP_SECONDS, Demo, FakeModel, PlayerRun, check, close_window, fresh_home, nodes,
    page_texts,
    player_apps, player_windows, read_config, shows, stop, summary, text_of, wait_for)

PLAYER, DEMO_RUNTIME, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
PART = sys.argv[4] if len(sys.argv) > 4 else "connection"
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
    try:
        node.queryAction().doAction(0)
    except Exception:  # a busy machine can leave the reply out after the action was done: callers check its effect
        pass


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


def type_into(entry, text, shown=None):
    """Replaces the entry's text with key events, as typing does (the entry has no EditableText). A
    password field shows its text masked: `shown` then tells whether the typed text arrived."""
    if not focus_entry(entry):
        return False
    for _ in range(len(text_of(entry)) + 2):
        pyatspi.Registry.generateKeyboardEvent(BACKSPACE, None, pyatspi.KEY_SYM)
    for ch in text:
        pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)
    arrived = shown or (lambda now: now == text)
    return bool(wait_for(lambda: arrived(text_of(entry)), STEP_SECONDS))


# ---- the program and the runtime ----

def screenshot(name):
    time.sleep(2.5)  # the paint lags the accessibility tree by up to ~1.5 s under Xvfb
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", "root", path], check=False, timeout=30)
    print("screenshot " + path, flush=True)


class Player:
    def __init__(self, env, *args):
        self.run = PlayerRun([PLAYER, *args], env)
        self.process = self.run.process

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.run.done()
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


# ---- the assistant section on a fresh account's keyring ----

KEY_ATTRIBUTES = ["xdg:schema", "ai.halvo.quinlet.player.Credential", "service", "ai.halvo.quinlet.player",
                  "account", "player.openai-api-key.v1"]
CREDENTIAL_FAILURE = "Player secure credential storage is unavailable: "
STORED_AI = {"enabled": True, "provider": "openai", "endpoint": "https://api.openai.com/v1", "api": "openai-responses",
             "model": {"id": "gpt-4", "reasoning": False, "input": ["text"], "contextWindow": 8192,
                       "maxTokens": 8192}}


def fresh_account_keyring(base):
    """A Secret Service that holds no keyring yet, as on a fresh account: the first secret stored makes it
    ask for a new keyring's password. Started here on folders under base, before anything asks the bus
    for it, so that the bus never starts one on the real account's folders."""
    env = dict(os.environ, HOME=os.path.join(base, "home"), XDG_DATA_HOME=os.path.join(base, "data"),
               XDG_CONFIG_HOME=os.path.join(base, "config"))
    for folder in ("home", "data", "config"):
        os.makedirs(os.path.join(base, folder), exist_ok=True)
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def owned():
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                 "org.freedesktop.secrets"], capture_output=True, text=True)
        return "true" in answer.stdout
    check("private keyring owns the Secret Service name", wait_for(owned, STEP_SECONDS))
    return daemon


def stored_key():
    found = subprocess.run(["secret-tool", "lookup", *KEY_ATTRIBUTES], capture_output=True, text=True, timeout=60)
    return found.stdout if found.returncode == 0 and found.stdout else None


def prompt_shown():
    """The keyring's password window (its prompter's dialog; the prompter's 10x10 leader window aside)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '"Gcr-prompter")' in line:
            size = line.split(")")[-1].split()[0]
            width, height = (int(v) for v in size.split("+")[0].split("x"))
            if width > 100 and height > 100:
                return True
    return False


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False, timeout=60)


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height
    except Exception:
        return None


def grab(x, y, width, height):
    """The screen's pixels in that rectangle, as raw RGB bytes (the window sits at the screen's origin)."""
    shown = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                            "-depth", "8", "rgb:-"], capture_output=True, timeout=60)
    return shown.stdout


def header_hides_what_scrolls_beneath():
    heading = find("heading", "Settings")
    back = find("push button", "Back to operator screen")
    search = find("push button", "Search devices")
    if not check("settings header and its buttons found", heading and back and search, page_texts()):
        return
    (hx, hy, _, hh), (bx, _, _, _), (sx, _, sw, _) = extents(heading), extents(back), extents(search)
    # The header's box (py-3 round the heading, px-4 beyond the cards, whose right edge lies 20 px past
    # Search devices), as painted with nothing scrolled beneath it yet.
    box = (bx - 16, max(hy - 12, 0), sx + sw + 36 - (bx - 16), hh + 24)
    below = (box[0], box[1] + box[3] + 4, box[2], 40)
    unscrolled, unscrolled_below = grab(*box), grab(*below)
    # The Device heading put under the header, as scrolling there would.
    device = find("heading", "Device")
    try:
        device.queryComponent().scrollToPoint(pyatspi.WINDOW_COORDS, hx, hy)
    except Exception as error:
        check("page scrolls the Device heading under the header", False, error)
        return
    under = wait_for(lambda: (lambda e: e and hy - 12 <= e[1] <= hy + hh)(extents(find("heading", "Device", 5))),
                     STEP_SECONDS)
    if not check("page scrolled the Device heading under the header", under, extents(find("heading", "Device"))):
        return
    # The paint lags the accessibility tree: the page below the header shows the scroll first.
    if not check("scrolled page painted", wait_for(lambda: grab(*below) != unscrolled_below, STEP_SECONDS)):
        return
    same = wait_for(lambda: (lambda now: len(now) == len(unscrolled) and all(
        abs(a - b) <= 3 for a, b in zip(now, unscrolled)))(grab(*box)), 30)
    check("header hides the page scrolled beneath it", same, "the header's pixels changed with the page beneath")
    screenshot("settings-header-scrolled.png")


def typed_key_and_save(key):
    """A key typed into the API key field and Save on screen below where a prompt opens: Save, or None."""
    entry = find("password text", "API key")
    if not check("API key field shown for the stored model settings", entry is not None, page_texts()):
        return None
    if not check("key typed", type_into(entry, key, shown=lambda t: len(t) == len(key)), text_of(entry)):
        return None
    save = find("push button", "Save")
    if not check("Save enabled for a typed key", save is not None and "enabled" in states(save), save and states(save)):
        return None
    try:
        save.queryComponent().scrollToPoint(pyatspi.WINDOW_COORDS, extents(save)[0], 500)
    except Exception as error:
        check("Save scrolled into view", False, error)
        return None
    return save


def cancel_prompt(config_path, before):
    """Escape in the keyring's prompt: the credential failure shows, nothing is written, Save comes back.
    Answers the Save button found again."""
    xdotool("key", "Escape")
    check("prompt closed by Escape", wait_for(lambda: not prompt_shown(), STEP_SECONDS))
    failure = wait_for(lambda: [t for t in page_texts() if t.startswith(CREDENTIAL_FAILURE)], STEP_SECONDS)
    check("cancelled prompt shows the credential failure", failure, page_texts())
    with open(config_path, "rb") as f:
        check("configuration unchanged after the cancelled prompt", f.read() == before)
    save = find("push button", "Save")
    check("Save enabled again after the failure", save is not None and "enabled" in states(save),
          save and states(save))
    return save


def closed_while_the_prompt_is_open(player, what):
    """The window closed while the keyring's prompt is on the screen: the Player ends without the
    user's answer and takes its prompt with it."""
    windows = player_windows()
    if not check(f"{what}: the Player's window found", windows, windows):
        return
    closed_at = time.monotonic()
    close_window(windows[0])
    ended = wait_for(lambda: player.process.poll() is not None, STEP_SECONDS)
    check(f"{what}: the Player ends without the prompt answered", ended)
    if ended:
        print(f"measured: {what}: the Player ended {time.monotonic() - closed_at:.1f} s after its window closed",
              flush=True)
    check(f"{what}: no prompt left on the screen", wait_for(lambda: not prompt_shown(), STEP_SECONDS))


def window_closed_behind_keyring_prompt(home, env):
    """A save asks for a new keyring's password, and the window is closed instead of answering."""
    with Player(env) as player:
        if not settings_opened_from_welcome():
            return
        save = typed_key_and_save("sk-e2e-abandoned-key")
        if save is None:
            return
        press(save)
        if not check("closing: the keyring asks for a new keyring's password", wait_for(prompt_shown, STEP_SECONDS)):
            return
        closed_while_the_prompt_is_open(player, "closed behind the new keyring's prompt")
    check("closing: no key stored", stored_key() is None, stored_key())


def key_save_behind_keyring_prompt(home):
    config_path = os.path.join(home, CONFIG)
    with open(config_path, "rb") as f:
        before = f.read()
    # The row of the section's status line and Save as painted before the click.
    save = typed_key_and_save("sk-e2e-prompted-key")
    if save is None:
        return
    if not check("Save scrolled into view", wait_for(lambda: (lambda e: e and e[1] > 250 and e[1] + e[3] < 790)(extents(save)),
                                                      STEP_SECONDS), extents(save)):
        return
    card_left = extents(find("push button", "Back to operator screen"))[0]
    sx, sy, sw, sh = extents(save)
    row = (card_left, sy, sx + sw - card_left, sh)
    shots = [grab(*row)]
    painted = wait_for(lambda: (shots.append(grab(*row)), shots[-1] == shots[-2] and shots[-1])[1], STEP_SECONDS)

    press(save)
    if not check("the keyring asks for a new keyring's password", wait_for(prompt_shown, STEP_SECONDS)):
        return
    check("the page paints its working state while the prompt is open",
          wait_for(lambda: grab(*row) != painted, 60), "the status row kept its pixels from before the click")
    check("status line says Working… while the prompt is open", shows("Working…", STEP_SECONDS), page_texts())
    save = find("push button", "Save")
    check("Save disabled while the prompt is open", save is not None and "enabled" not in states(save),
          save and states(save))
    entry = find("password text", "API key")
    check("key field disabled while the prompt is open", entry is not None and "enabled" not in states(entry),
          entry and states(entry))
    check("the prompt is still open while the page shows its work", prompt_shown())
    screenshot("keyring-prompt-working.png")

    save = cancel_prompt(config_path, before)
    check("the failure says the keyring's prompt was cancelled",
          [t for t in page_texts() if t == CREDENTIAL_FAILURE + "Couldn't access platform storage: "
           "the keyring prompt was cancelled"], page_texts())
    check("no key stored after the cancelled prompt", stored_key() is None, stored_key())
    screenshot("keyring-prompt-cancelled.png")

    # Saved again and the new keyring's password given: the key is stored.
    press(save)
    if not check("the keyring asks again", wait_for(prompt_shown, STEP_SECONDS)):
        return
    for args in (("type", "--delay", "30", "keyring-pass"), ("key", "Tab"), ("type", "--delay", "30", "keyring-pass"),
                 ("key", "Return")):
        xdotool(*args)
    check("prompt answered", wait_for(lambda: not prompt_shown(), STEP_SECONDS))
    check("saved after the password was given", shows("Saved", STEP_SECONDS), page_texts())
    check("the key is stored", wait_for(stored_key, STEP_SECONDS) == "sk-e2e-prompted-key", stored_key())
    check("model settings kept", (read_config(home) or {}).get("ai") == STORED_AI, read_config(home))


KEYRING_PASSWORD = "keyring-pass"
# How long the Player waits for a read of the key on its main thread (the state snapshot).
MAIN_THREAD_READ_LIMIT_SECONDS = 3


def unlocked_keyring(base):
    """A Secret Service whose login keyring exists, unlocked with KEYRING_PASSWORD; started as
    fresh_account_keyring is."""
    env = dict(os.environ, HOME=os.path.join(base, "home"), XDG_DATA_HOME=os.path.join(base, "data"),
               XDG_CONFIG_HOME=os.path.join(base, "config"))
    for folder in ("home", "data", "config"):
        os.makedirs(os.path.join(base, folder), exist_ok=True)
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon.stdin.write(KEYRING_PASSWORD.encode())
    daemon.stdin.close()

    def owned():
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                 "org.freedesktop.secrets"], capture_output=True, text=True)
        return "true" in answer.stdout
    check("private keyring owns the Secret Service name", wait_for(owned, STEP_SECONDS))
    return daemon


def store_key(key):
    stored = subprocess.run(["secret-tool", "store", "--label=Quinlet Player key", *KEY_ATTRIBUTES],
                            input=key, capture_output=True, text=True, timeout=60)
    return stored.returncode == 0


def lock_keyring():
    locked = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                             "['/org/freedesktop/secrets/collection/login']"], capture_output=True, text=True)
    return "collection/login" in locked.stdout


def save_held_past_the_main_thread_limit(pressed_at, what):
    """With the prompt open, the save goes on working past the limit of a read on the main thread."""
    held = wait_for(lambda: time.monotonic() - pressed_at > 2 * MAIN_THREAD_READ_LIMIT_SECONDS or
                    not prompt_shown(), STEP_SECONDS)
    check(f"{what}: the prompt stays open past the main thread's read limit", held and prompt_shown())
    texts = page_texts()
    check(f"{what}: the save still works, no failure", "Working…" in texts and
          not [t for t in texts if t.startswith(CREDENTIAL_FAILURE)], texts)


def window_closed_behind_unlock_prompt(env):
    """The keyring locked before the Player starts: its read of the key asks to unlock it, and the
    window is closed instead of answering."""
    if not check("closing: the keyring is locked", lock_keyring()):
        return
    with Player(env) as player:
        asked = wait_for(prompt_shown, PLAYER_START_SECONDS) or (settings_opened_from_welcome() and
                                                                 wait_for(prompt_shown, STEP_SECONDS))
        if not check("closing: the Player's read asks to unlock the keyring", asked):
            return
        closed_while_the_prompt_is_open(player, "closed behind the unlock prompt")


def key_save_behind_unlock_prompt(home):
    config_path = os.path.join(home, CONFIG)
    with open(config_path, "rb") as f:
        before = f.read()
    # The section's status line and Save on screen, for the screenshots.
    save = typed_key_and_save("sk-e2e-unlocked-key")
    if save is None:
        return
    if not check("the keyring is locked", lock_keyring()):
        return

    press(save)
    pressed_at = time.monotonic()
    if not check("the keyring asks to be unlocked", wait_for(prompt_shown, STEP_SECONDS)):
        return
    check("status line says Working… while the prompt is open", shows("Working…", STEP_SECONDS), page_texts())
    save_held_past_the_main_thread_limit(pressed_at, "first save")
    screenshot("unlock-prompt-working.png")

    save = cancel_prompt(config_path, before)
    screenshot("unlock-prompt-cancelled.png")

    # Saved again and the password given after a while: the key is stored.
    press(save)
    pressed_at = time.monotonic()
    if not check("the keyring asks again", wait_for(prompt_shown, STEP_SECONDS)):
        return
    save_held_past_the_main_thread_limit(pressed_at, "second save")
    for args in (("type", "--delay", "30", KEYRING_PASSWORD), ("key", "Return")):
        xdotool(*args)
    check("prompt answered", wait_for(lambda: not prompt_shown(), STEP_SECONDS))
    check("saved after the keyring was unlocked", shows("Saved", STEP_SECONDS), page_texts())
    check("the new key is stored", wait_for(stored_key, STEP_SECONDS) == "sk-e2e-unlocked-key", stored_key())
    check("model settings kept", (read_config(home) or {}).get("ai") == STORED_AI, read_config(home))


def write_stored_ai_config(home, ai=STORED_AI):
    """A configuration with the stored model settings and no runtime."""
    config_path = os.path.join(home, CONFIG)
    os.makedirs(os.path.dirname(config_path), exist_ok=True)
    with open(config_path, "w", encoding="utf-8") as f:
        json.dump({"schemaVersion": 3, "runtimeOrigin": None, "runtimeIdentity": None, "language": "en",
                   "theme": "light", "ai": ai}, f)


def settings_opened_from_welcome():
    check("welcome view", shows("This operator screen is not configured", PLAYER_START_SECONDS), page_texts())
    return open_settings_from_status() is not None


# ---- the key in a keyring that came back locked ----

LOGIN_KEY = "sk-e2e-login-key"


def restarted_locked(daemon, base):
    """The Secret Service ended and started again on the same folders: its login keyring is locked, and
    shows only hashed attributes, as after a login that did not unlock it."""
    stop(daemon)
    return fresh_account_keyring(base)


def model_list_requests(model):
    return [r for r in model.requests() if r["path"].endswith("/models")]


def key_read_once_unlocked(model):
    """The Player's first read of the key asks to unlock the keyring; answered, the key shows as set and
    the model list is asked for with it."""
    if not check("the Player's read of the key asks to unlock the keyring", wait_for(prompt_shown, PLAYER_START_SECONDS)):
        return
    for args in (("type", "--delay", "30", KEYRING_PASSWORD), ("key", "Return")):
        xdotool(*args)
    check("unlock prompt answered", wait_for(lambda: not prompt_shown(), STEP_SECONDS))
    if not settings_opened_from_welcome():
        return
    check("the stored key shows as set", find("push button", "Clear key") is not None, page_texts())
    refresh = find("push button", "Refresh models")
    if not check("Refresh models shown", refresh is not None, page_texts()):
        return
    press(refresh)
    asked = wait_for(lambda: model_list_requests(model), STEP_SECONDS)
    check("the model list is asked for with the stored key",
          asked and all(["authorization", "Bearer " + LOGIN_KEY] in r["headers"] for r in asked), asked)


def dismissed_unlock_sends_nothing(model):
    """The unlock prompt dismissed: the settings say the keyring stayed locked, and a model list asked for
    fails with that text instead of going out without the key."""
    model.reset()
    if not check("dismissed: the Player asks to unlock the keyring", wait_for(prompt_shown, PLAYER_START_SECONDS)):
        return
    xdotool("key", "Escape")
    check("dismissed: the prompt closed", wait_for(lambda: not prompt_shown(), STEP_SECONDS))
    if not settings_opened_from_welcome():
        return

    def failures():
        return [t for t in page_texts() if t.startswith(CREDENTIAL_FAILURE)]
    said = wait_for(lambda: [t for t in failures() if t.endswith("the keyring stayed locked")], STEP_SECONDS)
    check("dismissed: the settings say the keyring stayed locked", said, page_texts())
    check("dismissed: no key shown as set", find("push button", "Clear key", 2) is None, page_texts())
    screenshot("keyring-stayed-locked.png")
    refresh = find("push button", "Refresh models")
    if not check("dismissed: Refresh models shown", refresh is not None, page_texts()):
        return
    press(refresh)
    # The list asks for the key again; that prompt dismissed too.
    if wait_for(prompt_shown, STEP_SECONDS):
        xdotool("key", "Escape")
    check("dismissed: the model list fails with the credential text",
          wait_for(lambda: len(failures()) >= 2, STEP_SECONDS), page_texts())
    check("dismissed: no model request went out", not model.requests(), model.requests())


def restarted_keyring_section(home, env):
    keyring_base = tempfile.mkdtemp(prefix="quinlet-settings-keyring-")
    daemon = unlocked_keyring(keyring_base)
    try:
        if not check("a key is stored in the login keyring", store_key(LOGIN_KEY)):
            return
        with FakeModel() as model:
            write_stored_ai_config(home, {"enabled": True, "provider": "custom", "endpoint": model.endpoint(),
                                          "api": "openai-completions",
                                          "model": {"id": "m1", "reasoning": False, "input": ["text"],
                                                    "contextWindow": 8192, "maxTokens": 8192}})
            daemon = restarted_locked(daemon, keyring_base)
            with Player(env):
                key_read_once_unlocked(model)
            daemon = restarted_locked(daemon, keyring_base)
            with Player(env):
                dismissed_unlock_sends_nothing(model)
    finally:
        stop(daemon)
        shutil.rmtree(keyring_base, ignore_errors=True)


def locked_keyring_section(home, env):
    keyring_base = tempfile.mkdtemp(prefix="quinlet-settings-keyring-")
    daemon = unlocked_keyring(keyring_base)
    try:
        if not check("a key is stored in the login keyring", store_key("sk-e2e-old-key")):
            return
        write_stored_ai_config(home)
        with Player(env):
            if not settings_opened_from_welcome():
                return
            key_save_behind_unlock_prompt(home)
        window_closed_behind_unlock_prompt(env)
    finally:
        stop(daemon)
        shutil.rmtree(keyring_base, ignore_errors=True)


def assistant_section(home, env):
    keyring_base = tempfile.mkdtemp(prefix="quinlet-settings-keyring-")
    daemon = fresh_account_keyring(keyring_base)
    try:
        write_stored_ai_config(home)
        window_closed_behind_keyring_prompt(home, env)
        with Player(env):
            if not settings_opened_from_welcome():
                return
            screenshot("settings-assistant.png")
            header_hides_what_scrolls_beneath()
            key_save_behind_keyring_prompt(home)
    finally:
        stop(daemon)
        shutil.rmtree(keyring_base, ignore_errors=True)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    home, env = fresh_home("quinlet-settings-e2e-")
    try:
        if PART == "assistant":
            assistant_section(home, env)
        elif PART == "locked":
            locked_keyring_section(home, env)
        elif PART == "restarted":
            restarted_keyring_section(home, env)
        else:
            port = first_connection(home, env)
            if port:
                identity_changed(home, env, port)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    sys.exit(summary())


if __name__ == "__main__":
    main()
