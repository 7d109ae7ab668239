"""`./dev demo` as a newcomer meets it: tools/demo-runtime/run-demo with the real Player, under xvfb.

The script brings up the demo VovorarUraz, the scripted model endpoint and the Player in a throwaway
profile. The newcomer opens Pump control, then the assistant, and asks to set the pump to 40 % and
start it: the scripted run observes the page, reads the manual and operates the pump through the
real page tool, so the demo app's state changes; the requests carry the dummy key from the demo's
own keyring. Closing the window ends the script with 0, with no process of it left and the profile
gone. Screenshots go to QUINLET_SCREENSHOT_DIR (or a fresh temporary folder).

Usage: run_demo_e2e.py RUN_DEMO PLAYER
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
from urllib.request import urlopen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    PLAYER_START_SECONDS, STEP_SECONDS, check, close_window, pixel, player_windows, png_pixels, reap, summary,
    wait_for)

RUN_DEMO, PLAYER = sys.argv[1], sys.argv[2]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-demo-screens-")
os.makedirs(SHOTS, exist_ok=True)
WIDTH, HEIGHT = 1280, 800
DUMMY_KEY = "offline-demo-key-not-a-secret"
SIDEBAR, SIDEBAR_CURRENT, PANEL = (19, 38, 58), (27, 64, 84), (255, 255, 255)


def get_json(url):
    try:
        with urlopen(url, timeout=10) as answer:
            return json.load(answer)
    except (OSError, ValueError):
        return None


def processes():
    """{pid: (parent pid, process group, command line)} of every process there is."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{name}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        if fields[0] != "Z":
            found[int(name)] = (int(fields[1]), int(fields[2]), command)
    return found


def descendants(root):
    table = processes()
    family, grew = {root}, True
    while grew:
        grew = False
        for pid, (parent, _, _) in table.items():
            if parent in family and pid not in family:
                family.add(pid)
                grew = True
    return {pid: table[pid] for pid in family if pid in table}


def ancestors(pid):
    table, found = processes(), set()
    while pid in table and pid not in found:
        found.add(pid)
        pid = table[pid][0]
    return found


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_commands():
    """The README's commands that find the one process to end from another terminal: the demo's, then ./dev run's."""
    with open(README, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    demo = re.search(r"with the id from `([^`]+)`", text)
    run = re.search(r"or from `([^`]+)` \(`\./dev run`\)", text)
    return demo and demo.group(1), run and run.group(1)


def answered_ids(command, among):
    """The process ids a pgrep command answers, of those in `among` (other runs on the machine aside)."""
    found = subprocess.run(["sh", "-c", command], capture_output=True, text=True, timeout=60).stdout.split()
    return sorted(int(pid) for pid in found if pid.isdigit() and int(pid) in among)


def shot(window, step):
    """The window as decoded pixels; kept as demo-<step>.png."""
    subprocess.run(["xdotool", "mousemove", "--window", str(window), "5", "5"], check=False)
    data = subprocess.run(["import", "-silent", "-window", hex(window), "PNG24:-"], capture_output=True).stdout
    with open(os.path.join(SHOTS, f"demo-{step}.png"), "wb") as f:
        f.write(data)
    try:
        return png_pixels(data)
    except (ValueError, TypeError, IndexError):
        return None


def shows(window, step, x, y, colour, seconds=90):
    """Waits until the window's pixel at x, y has the colour (within a small tolerance)."""
    def probe():
        decoded = shot(window, step)
        return decoded is not None and all(abs(a - b) <= 6 for a, b in zip(pixel(decoded, x, y), colour))
    return wait_for(probe, seconds)


def settled(window, box):
    """Waits until that part of the window stops changing."""
    x, y, width, height = box
    last = {}

    def same():
        part = subprocess.run(["import", "-silent", "-window", hex(window), "-crop", f"{width}x{height}+{x}+{y}",
                               "+repage", "PNG24:-"], capture_output=True).stdout
        unchanged = last.get("part") == part
        last["part"] = part
        return unchanged
    return wait_for(same, 30)


def click(window, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"], check=True)


def main():
    demo = subprocess.Popen([RUN_DEMO, PLAYER], stderr=subprocess.PIPE, text=True)
    lines = []

    def read():
        for line in demo.stderr:
            lines.append(line.rstrip("\n"))

    threading.Thread(target=read, daemon=True).start()

    def said(pattern):
        return next((m for m in (re.search(pattern, line) for line in list(lines)) if m), None)

    try:
        runtime = wait_for(lambda: said(r"demo VovorarUraz at (http://127\.0\.0\.1:\d+)"), PLAYER_START_SECONDS)
        endpoint = wait_for(lambda: said(r"scripted model endpoint at (http://127\.0\.0\.1:\d+)/\S+ \(model (\S+):"), STEP_SECONDS)
        profile = said(r"throwaway profile in (\S+)")
        window = wait_for(lambda: (player_windows() or [None])[0], PLAYER_START_SECONDS)
        if not check("the demo prints where its runtime and endpoint listen, and the Player shows a window",
                     runtime and endpoint and profile and window, "\n".join(lines)):
            return
        runtime, (model_origin, model_id) = runtime.group(1), endpoint.groups()
        check("the settings name the model as the scripted demo model", model_id == "scripted-demo-model-offline",
              model_id)
        family = descendants(demo.pid)
        commands = [command for _, _, command in family.values()]
        check("three processes come up: the demo runtime, the scripted endpoint and the Player",
              any("demo_runtime.py" in c for c in commands) and any("fake_model_endpoint.py" in c for c in commands)
              and any(c.split(" ")[0].endswith("/quinlet-player") for c in commands)
              and get_json(runtime + "/__state") is not None and get_json(model_origin + "/__requests") == [],
              commands)
        # Here, as under ./dev without a display, wrappers (the virtual display's, this script) name run-demo
        # and the Player among their arguments: the README's commands answer the one process to end.
        players = [pid for pid, (_, _, c) in family.items() if c.split(" ")[0].endswith("/quinlet-player")]
        ours = ancestors(os.getpid()) | set(family)
        demo_command, run_command = readme_commands()
        check("the README's command for the demo's id answers run-demo alone",
              demo_command and answered_ids(demo_command, ours) == [demo.pid],
              (demo_command, demo_command and answered_ids(demo_command, ours), demo.pid))
        check("the README's command for the Player's id answers the Player alone",
              run_command and answered_ids(run_command, ours) == players,
              (run_command, run_command and answered_ids(run_command, ours), players))
        # run-demo itself shares this script's group; what it starts has groups of its own.
        groups = {group for _, group, _ in family.values()} - {os.getpgrp()}

        subprocess.run(["xdotool", "windowsize", str(window), str(WIDTH), str(HEIGHT)], check=True)
        # The newcomer opens Pump control in the app's menu (dark; the open page's entry is lit), then
        # the assistant's launcher at the bottom right; the open panel is white over the grey page.
        loaded = shows(window, "overview", 110, 400, SIDEBAR, PLAYER_START_SECONDS)
        click(window, 100, 162)
        pump_page = loaded and shows(window, "pump-page", 200, 162, SIDEBAR_CURRENT, STEP_SECONDS)
        # The launcher's face left of its icon, then a spot of the panel's left padding where the page is grey.
        launcher = pump_page and shows(window, "launcher", WIDTH - 16 - 23 - 14, HEIGHT - 16 - 23, PANEL, STEP_SECONDS)
        click(window, WIDTH - 16 - 23, HEIGHT - 16 - 23)
        panel = launcher and shows(window, "panel", WIDTH - 12 - 480 + 6, 600, PANEL, STEP_SECONDS)
        if not check("the app's pump page and the assistant's panel open", panel, (loaded, pump_page, launcher)):
            return
        # Done opening: keys typed before the composer is in place may be lost.
        settled(window, (WIDTH - 12 - 480, 12, 480, HEIGHT - 12 - 140))
        # No window manager under xvfb: the window gets the keyboard first, then the click focuses the composer.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=False)
        click(window, WIDTH - 12 - 240, HEIGHT - 12 - 12 - 90)
        subprocess.run(["xdotool", "type", "--delay", "30", "Set the pump to 40 % and start it"], check=True)
        subprocess.run(["xdotool", "key", "--window", str(window), "Return"], check=True)
        asked = wait_for(lambda: any('"tools"' in r.get("body", "") for r in get_json(model_origin + "/__requests")
                                     or []), STEP_SECONDS)
        check("the typed request reaches the scripted endpoint", asked, get_json(model_origin + "/__requests"))
        state = wait_for(lambda: (lambda s: s if s and s["pump"]["running"] and s["pump"]["setpoint"] == 40 else None)(
            get_json(runtime + "/__state")), 120)
        check("the scripted run sets the demo pump to 40 % and starts it", state,
              get_json(runtime + "/__state"))
        records = get_json(model_origin + "/__requests") or []
        answered = wait_for(lambda: any("Done: demo pump P-101" in r.get("sent", "")
                                        for r in get_json(model_origin + "/__requests") or []), STEP_SECONDS)
        check("the assistant answers with the scripted closing message", answered,
              [r.get("sent", "")[-200:] for r in records])
        records = get_json(model_origin + "/__requests") or []
        keys = {value for r in records if r.get("method") == "POST" for name, value in r["headers"]
                if name == "authorization"}
        check("the model requests carry the dummy key from the demo's own key store",
              keys == {"Bearer " + DUMMY_KEY}, keys)
        shot(window, "answered")

        close_window(window)
        try:
            status = demo.wait(timeout=STEP_SECONDS)
        except subprocess.TimeoutExpired:
            status = None
        check("closing the window ends the demo with 0", status == 0, status)
        left = wait_for(lambda: not [p for p, (_, g, _) in processes().items() if g in groups], STEP_SECONDS)
        check("no process of the demo is left",
              left, [c for _, g, c in processes().values() if g in groups])
        check("the runtime and endpoint ports are closed and the throwaway profile is gone",
              get_json(runtime + "/__state") is None and get_json(model_origin + "/__requests") is None
              and not os.path.exists(profile.group(1)), profile.group(1))
    finally:
        if demo.poll() is None:
            demo.terminate()
        reap(demo, 60)
        print(f"screenshots: {SHOTS}", flush=True)


main()
sys.exit(summary())
