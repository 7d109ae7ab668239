#!/usr/bin/python3
"""Runs a command on a virtual display of its own, SCREEN_WIDTH x SCREEN_HEIGHT, and ends the display with it.

The X server picks a free display number itself (-displayfd): suites started at the same moment never
race for one. (`xvfb-run -a` chooses the number before starting the server; two suites could choose
the same, and one of them was seen to run on a display it could not open.) The display takes a fresh
cookie in a file of its own; no key autorepeat (-r), since a busy machine can deliver a typed key's
release after the repeat delay; no reset (-noreset): a server resets when its last client leaves, and
refuses a client that connects meanwhile: a suite's first Player, started as a helper's connection
ended, was seen failing to open the display.

Usage: with_display.py COMMAND [ARGUMENT ...]   (exits with the command's status)
"""
import ctypes
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile

# The suites that size a window to fill the display read these (tests/e2e-assistant/panel_geometry.py).
SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800
SERVER_ARGS = ["-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-r", "-noreset", "-nolisten", "tcp"]
START_SECONDS = 60
PR_SET_PDEATHSIG = 1


def end_with_parent():
    """In the server before it starts: a runner that kills this script (a time limit) ends the display too."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def read_display(fd, server):
    """The number the server writes once it accepts connections; None if it ends or does not write it."""
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(fd, 64)
        if not chunk:
            return None
        text += chunk
    return text.strip().decode() if server.poll() is None else None


def main():
    command = sys.argv[1:]
    if not command:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="quinlet-display-")
    auth = os.path.join(folder, "Xauthority")
    cookie = secrets.token_hex(16)
    server = child = None
    # A time limit's SIGTERM ends the command and the display with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        open(auth, "wb").close()
        # The server takes every cookie of its file, whatever display the entry names; clients look
        # theirs up by the display's number, added once it is known.
        subprocess.run(["xauth", "-q", "-f", auth, "add", ":0", "MIT-MAGIC-COOKIE-1", cookie], check=True)
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-auth", auth, *SERVER_ARGS],
                                  pass_fds=(write,), preexec_fn=end_with_parent, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(folder, "server.log"), "wb"))
        os.close(write)
        signal.signal(signal.SIGALRM, lambda *_: server.kill())
        signal.alarm(START_SECONDS)
        number = read_display(read, server)
        signal.alarm(0)
        os.close(read)
        if number is None:
            with open(os.path.join(folder, "server.log"), encoding="utf-8", errors="replace") as log:
                print("with_display: the X server did not start:\n" + log.read(), file=sys.stderr)
            return 1
        subprocess.run(["xauth", "-q", "-f", auth, "add", f":{number}", "MIT-MAGIC-COOKIE-1", cookie], check=True)
        child = subprocess.Popen(command, env=dict(os.environ, DISPLAY=f":{number}", XAUTHORITY=auth))
        status = child.wait()
        return 128 - status if status < 0 else status
    finally:
        for process in (child, server):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
