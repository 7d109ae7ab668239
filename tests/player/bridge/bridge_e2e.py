"""The page bridge in the real program, under its own display and session bus.

A loopback VovorarUraz serves one page that calls window.quinletPlayer.call for the stored
identity and for a screenshot, and posts what it got back to the server: the identity must be
the one the connection stored, and the screenshot a PNG of the view's size.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e_support import (  # noqa: E402
    PLAYER_START_SECONDS, FakeRuntime, check, fresh_home, png_size, run_in_private_session, serve_loopback, summary)

run_in_private_session(__file__)

PLAYER = sys.argv[1]
INSTANCE_ID = "0f8c2d1e-1a2b-4c3d-8e9f-001122334455"
NAME = "Bridge check"

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Bridge check</title>
<style>html, body { margin: 0; background: #2a6; }</style></head>
<body><h1>Bridge check</h1><script>
async function run() {
  const out = {};
  try { out.identity = await window.quinletPlayer.call("quinletPlayerGetRuntimeIdentity"); }
  catch (e) { out.identityError = String(e); }
  try { out.capture = await window.quinletPlayer.call("quinletPlayerCapture"); }
  catch (e) { out.captureError = String(e); }
  try { await window.quinletPlayer.call("quinletPlayerCapture", null); }
  catch (e) { out.captureRefusal = String(e); }
  out.width = window.innerWidth;
  out.height = window.innerHeight;
  out.scale = window.devicePixelRatio;
  await fetch("/result", { method: "POST", body: JSON.stringify(out) });
}
// The Player has handled this page's load once its assistant script ran (it runs in every page of the
// runtime after the load): a call made before then could see that load counted after it.
window.addEventListener("load", function ready() { if (window.__playerAiMounted) run(); else setTimeout(ready, 20); });
</script></body></html>
"""


def serve():
    result = {}
    arrived = threading.Event()

    class Handler(FakeRuntime):
        identity = (INSTANCE_ID, NAME)
        routes = {"/": (200, PAGE, "text/html; charset=utf-8")}

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            if self.path == "/result" and not arrived.is_set():
                result.update(json.loads(body))
                arrived.set()
            self.send(204 if self.path == "/result" else 404, "", "text/plain")

    return serve_loopback(Handler), result, arrived


def main():
    server, result, arrived = serve()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    home, env = fresh_home("quinlet-bridge-e2e-")
    player = subprocess.Popen([PLAYER, "--runtime-origin", origin], env=env, stderr=subprocess.PIPE, text=True)
    try:
        check("the page reported back", arrived.wait(PLAYER_START_SECONDS), "no report")
        if arrived.is_set():
            check("identity is the stored one", result.get("identity") == {"instanceId": INSTANCE_ID, "name": NAME},
                  result.get("identity", result.get("identityError")))
            capture = result.get("capture")
            check("capture answers only data", isinstance(capture, dict) and list(capture) == ["data"],
                  result.get("captureError", capture))
            if isinstance(capture, dict) and "data" in capture:
                size = png_size(base64.b64decode(capture["data"], validate=True))
                expected = (round(result["width"] * result["scale"]), round(result["height"] * result["scale"]))
                check("screenshot is a PNG of the view's size", size == expected, f"{size} != {expected}")
            check("capture refuses an argument", result.get("captureRefusal") == "Screenshot does not accept arguments.",
                  result.get("captureRefusal"))
    finally:
        player.kill()
        player.wait()
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
        status = summary()
    sys.exit(status)


if __name__ == "__main__":
    main()
