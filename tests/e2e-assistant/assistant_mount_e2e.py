"""The assistant script in the real Player (WebKitGTK): mount, launcher and panel frame, model
transport, style sheet and lazy parts under a page policy. Starts its own display and session bus.

Arguments: the player, then the parts to run (light: mount, transport, styles and lazy parts in light
English; dark: the dark Chinese run with a refused deployment lookup, and the demo app), both when none is
named. Screenshots go to $QUINLET_SCREENSHOT_DIR (default: a temp folder).
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import run_in_private_session  # noqa: E402

# Its own display and session bus, whose accessibility tree names the header's buttons.
run_in_private_session(__file__)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    PLAYER_START_SECONDS, STEP_SECONDS, FakeModel, Harness, colour_check, build_bundle, check, demo_manual, pixel, png_pixels,
    summary, wait_for
)

PLAYER = sys.argv[1]
PARTS = sys.argv[2:] or ["light", "dark"]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quinlet-assistant-screens-")
os.makedirs(SHOTS, exist_ok=True)
PAGE_COLOUR = (0x12, 0x34, 0x56)
CSP = "default-src 'self'; script-src 'self' blob:; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:"
# Deltas with two- to four-byte characters, so that the byte-for-byte check sees UTF-8 across pieces.
DELTAS = ["Hello", " wörld", " — 你好", " 🙂", "\n", "line two"]
# The header's Collapse by its accessible name, for each language of a run's label.
COLLAPSE = {"en": "Collapse", "zh": "收起"}

# Runs from a file of the page's own origin, so that it runs under a script policy as well.
MOUNT_REPORT = """
const before = new Set(Object.getOwnPropertyNames(window));
(async () => {
  // The theme comes with the settings snapshot, a bridge call that a busy machine can stretch to a minute.
  const host = await harness.until(() => document.querySelector("[data-player-ai]"), 120000);
  await harness.until(() => host && host.getAttribute("data-player-theme"), 120000);
  const frame = document.querySelector("iframe");
  const computed = host ? getComputedStyle(host) : {};
  await harness.report("mount", {
    hosts: document.querySelectorAll("[data-player-ai]").length,
    parentIsHtml: !!host && host.parentElement === document.documentElement,
    attribute: host && host.getAttribute("data-player-ai"),
    pageSeesShadow: !!host && host.shadowRoot !== null,
    theme: host && host.getAttribute("data-player-theme"),
    colorScheme: host && host.style.colorScheme,
    flag: window.__playerAiMounted === true,
    newGlobals: Object.getOwnPropertyNames(window).filter((n) => !before.has(n)),
    frameHosts: frame ? frame.contentDocument.querySelectorAll("[data-player-ai]").length : 0,
    frameFlag: frame && frame.contentWindow.__playerAiMounted !== undefined ? frame.contentWindow.__playerAiMounted : null,
    position: computed.position, zIndex: computed.zIndex, pointerEvents: computed.pointerEvents,
    inset: [computed.top, computed.right, computed.bottom, computed.left],
    viewport: [innerWidth, innerHeight, devicePixelRatio],
  });
  const ready = new Promise((done) => addEventListener("quinletPlayerPlatformReady", done, { once: true }));
  history.pushState({}, "", location.pathname.replace(/-two$/, "") + "-two");
  await ready;
  // The mount asked for the settings within that event: the answer to a call made after it comes
  // after the mount's own, on which a second host would have been made.
  await window.quinletPlayer.call("quinletPlayerGetAiConfig");
  await harness.report("after-push", { hosts: document.querySelectorAll("[data-player-ai]").length });
})();
"""


def app_page(frame=True, scripts=()):
    extra = "".join(f"<script src='{src}'></script>" for src in scripts)
    return ("<!doctype html><html><head><meta charset='utf-8'><title>Assistant check</title>"
            "<style>html, body { margin: 0; height: 100%; background: #123456; color: #fff; }"
            "iframe { position: fixed; left: 0; top: 0; width: 160px; height: 90px; border: 0; }</style></head><body>"
            + ("<iframe src='/pages/frame'></iframe>" if frame else "")
            + "<script src='/__harness.js'></script><script src='/mount-report.js'></script>" + extra
            + "</body></html>")


FRAME = """<!doctype html><html><head><meta charset="utf-8"></head><body style="background:#345">frame</body></html>"""


def script_page(src, title):
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>"
            "<style>html, body { margin: 0; height: 100%; background: #123456; }</style></head><body>"
            f"<script src='/__harness.js'></script><script src='{src}'></script></body></html>")


near = colour_check(3)


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def screen(h, name):
    data = h.window_png(os.path.join(SHOTS, name + ".png"))
    return png_pixels(data)


def wait_pixel(h, name, x, y, colour, seconds=STEP_SECONDS):
    """Screenshots until the pixel has the colour; the last decoded screenshot (or None)."""
    found = {}

    def probe():
        decoded = screen(h, name)
        found["decoded"] = decoded
        return near(pixel(decoded, x, y), colour)

    ok = wait_for(probe, seconds)
    return found.get("decoded") if ok else None


def check_mount(report):
    check("mount reported", report is not None, "no report")
    if report is None:
        return
    check("one host under the html element", report["hosts"] == 1 and report["parentIsHtml"], report)
    check("host attribute is empty", report["attribute"] == "", report["attribute"])
    check("the page cannot see into the closed shadow root", report["pageSeesShadow"] is False, report)
    check("no global but the mount flag", report["flag"] and report["newGlobals"] == ["__playerAiMounted"],
          report["newGlobals"])
    check("no assistant in a frame", report["frameHosts"] == 0 and report["frameFlag"] is None, report)
    check("the host is a fixed layer over the viewport without pointer input",
          report["position"] == "fixed" and report["zIndex"] == "2147483647" and report["pointerEvents"] == "none"
          and report["inset"] == ["0px", "0px", "0px", "0px"], report)


def launcher_before_deployment(h, report, background, held):
    """The launcher shows once the settings are known, while /api/deployment is still unanswered."""
    width, height, _ = report["viewport"]
    shot = wait_pixel(h, "held-deployment-launcher", width - 16 - 23, height - 16 - 23, background)
    check("the launcher shows before the deployment answer", shot is not None and not held.is_set(),
          "no launcher colour there" if shot is None else "answered already")


def launcher_and_panel(h, label, report, background, border, alert=None):
    """Launcher at the bottom right, opens the panel, Collapse closes it again. The panel's code is
    compiled when the pointer first reaches the launcher: the click comes with the pointer (one xdotool
    command), long before that code is ready, and must open the panel all the same."""
    width, height, _ = report["viewport"]
    lx, ly = width - 16 - 23, height - 16 - 23
    shot = wait_pixel(h, f"{label}-launcher", lx, ly, background)
    check(f"{label}: launcher visible at the bottom right", shot is not None, "no launcher colour there")
    if shot is None:
        return
    check(f"{label}: page shows around the launcher", near(pixel(shot, lx - 40, ly), PAGE_COLOUR),
          pixel(shot, lx - 40, ly))
    h.click(lx, ly)
    px = width - 12 - 200
    shot = wait_pixel(h, f"{label}-panel", px, height // 2, background)
    check(f"{label}: the launcher opens the panel at the right", shot is not None, "no panel colour")
    if shot is None:
        return
    check(f"{label}: page shows left of the panel", near(pixel(shot, width - 12 - 480 - 20, height // 2), PAGE_COLOUR),
          pixel(shot, width - 12 - 480 - 20, height // 2))
    # The header's bottom border is a utility whose style variable is registered with @property.
    check(f"{label}: the header's bottom border is drawn", near(pixel(shot, px, 12 + 40), border, 8),
          pixel(shot, px, 12 + 40))
    if alert is not None:
        check(f"{label}: the initialization error shows in the alert area", near(pixel(shot, px, 12 + 41 + 6), alert, 6),
              pixel(shot, px, 12 + 41 + 6))
    collapse = COLLAPSE["zh" if label.endswith("-zh") else "en"]
    check(f"{label}: Collapse is in the header", h.press(collapse), "no such button")
    shot = wait_pixel(h, f"{label}-collapsed", px, height // 2, PAGE_COLOUR)
    check(f"{label}: Collapse closes the panel", shot is not None, "panel still shown")


def narrow_viewport(h, background):
    """At 540 px or less the panel fills the viewport with 6 px insets."""
    # The launcher's colour at the new bottom right shows once the page is laid out at the new size.
    subprocess.run(["xdotool", "windowsize", str(h.window()), "500", "700"], check=True)
    lx, ly = 500 - 16 - 23, 700 - 16 - 23
    if wait_pixel(h, "narrow-launcher", lx, ly, background) is None:
        check("narrow: launcher at the bottom right", False, "no launcher colour there")
        return
    h.click(lx, ly)
    shot = wait_pixel(h, "narrow-panel", 10, 350, background)
    check("narrow: the panel fills the viewport with 6 px insets", shot is not None and near(
        pixel(shot, 3, 350), PAGE_COLOUR, 10) and near(pixel(shot, 496, 350), PAGE_COLOUR, 10), shot and (
        pixel(shot, 3, 350), pixel(shot, 496, 350)))


def check_transport(h, fake):
    report = h.wait("transport", STEP_SECONDS)
    check("transport reported", report is not None and "error" not in report, report)
    if report is None or "error" in report:
        return
    check("a refused route makes no request", report["refused"] == "Error: Unsupported Player AI native route.",
          report["refused"])
    posts = fake.posts()
    stream = report.get("stream", {})
    sent = posts[0]["sent"] if posts else None
    check("the streamed body arrives byte for byte", sent is not None and stream.get("text") == sent,
          (stream.get("text", "")[-60:], (sent or "")[-60:]))
    check("status and content type of the endpoint's answer", stream.get("status") == 200
          and stream.get("contentType") == "text/event-stream", stream)
    check("the request reached the endpoint rewritten for the stored model",
          bool(posts) and json.loads(posts[0]["body"]).get("model") == "fake-assistant-model", posts[:1])
    abort = report.get("abort", {})
    check("an abort errors the body with the abort error",
          abort.get("firstChunk") and abort.get("after") == "AbortError: Request was aborted.", abort)
    if len(posts) < 2:
        check("the aborted request reached the endpoint", False, posts)
        return
    # The endpoint marks the request closed when a write finds the client gone, and sends nothing after.
    closed = wait_for(lambda: fake.posts()[1].get("closed"), STEP_SECONDS)
    record = fake.posts()[1]
    check("after the abort the endpoint stops sending: its connection was closed",
          closed and not record["done"] and len(record["sent"]) < 300 * 40, (closed, record["done"], len(record["sent"])))


def check_styles(report):
    check("style probe reported", report is not None, "no report")
    if report is None:
        return
    check("shadow utility has a shadow in a shadow root", report["shadow"]["boxShadow"] not in ("none", ""), report["shadow"])
    check("ring utility draws a ring", report["ring"]["boxShadow"] not in ("none", ""), report["ring"])
    check("border utilities draw solid borders", report["border"]["borderTopStyle"] == "solid"
          and report["borderBottom"]["borderBottomStyle"] == "solid", (report["border"], report["borderBottom"]))
    check("translate utility moves", report["translate"]["translate"] not in ("none", "") or
          report["translate"]["transform"] not in ("none", ""), report["translate"])
    check("gradient utility paints a gradient", "gradient" in report["gradient"]["backgroundImage"], report["gradient"])


def check_lazy(report, csp_mount):
    check("lazy probe reported", report is not None, "no report")
    if report is None:
        return
    check("under the policy the PDF part compiles and opens a PDF with its worker half in the page",
          report["pdf"] == {"pages": 1, "text": "Quinlet lazy part"}, report["pdf"])
    check("a lazy React part uses the page script's React", report["react"] == "count 3", report["react"])
    check("the Markdown editor part compiles", report["editor"] is True, report["editor"])
    check("lazy parts add no global", [n for n in report["newGlobals"] if n != "__playerAiMounted"] == [],
          report["newGlobals"])
    check("the assistant mounts under the policy", csp_mount is not None and csp_mount.get("hosts") == 1, csp_mount)


def demo_app():
    """The demo runtime's app shows the launcher; it opens the panel (dark, so that it stands out)."""
    print("-- demo app, dark", flush=True)
    with Harness(PLAYER, demo=True, model="http://127.0.0.1:9/v1") as h:
        h.start(theme="dark", language="en")
        if not check("demo: the Player shows a window", h.window(STEP_SECONDS) is not None, "no window"):
            return
        dark = hex_colour("#191919")
        shot = wait_pixel(h, "demo-launcher", 1200 - 39, 800 - 39, dark, PLAYER_START_SECONDS)
        check("demo: launcher at the bottom right of the demo app", shot is not None, "no launcher colour there")
        if shot is None:
            return
        h.click(1200 - 39, 800 - 39)
        check("demo: the launcher opens the panel", wait_pixel(h, "demo-panel", 1200 - 212, 400, dark) is not None,
              "no panel colour")


def tiny_pdf(text):
    """A one-page PDF with one line of text."""
    stream = f"BT /F1 24 Tf 20 50 Td ({text}) Tj ET".encode()
    return demo_manual.pdf_file([
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])


def main():
    transport_js = style_js = lazy_js = ""
    if "light" in PARTS:
        # Its probe bundles, built side by side.
        bundles = tempfile.mkdtemp(prefix="quinlet-assistant-bundles-")
        with ThreadPoolExecutor() as pool:
            transport = pool.submit(build_bundle, "bundles/transport-probe.ts", bundles)
            style = pool.submit(build_bundle, "bundles/style-probe.ts", bundles)
            lazy = pool.submit(build_bundle, "bundles/lazy-probe.ts", bundles, {"react-part": "bundles/react-part.tsx"})
        transport_js, style_js, lazy_js = transport.result(), style.result(), lazy.result()
    with FakeModel() as fake:
        fake.store_scenario("assistant-mount", {"turns": [{"text": DELTAS},
                                                          {"text": ["tick "] * 300, "drip_ms": 40}]})
        with Harness(PLAYER, model=fake.endpoint("/s/scenario=assistant-mount/v1"), accessible=True) as h:
            h.route("/mount-report.js", MOUNT_REPORT, "text/javascript")
            for path in ("/pages/check", "/pages/check-two"):
                h.route(path, app_page())
            h.route("/pages/frame", FRAME)
            h.route("/transport.js", transport_js, "text/javascript")
            h.route("/styles.js", style_js, "text/javascript")
            h.route("/lazy.js", lazy_js, "text/javascript")
            h.route("/tiny.pdf", tiny_pdf("Quinlet lazy part"), "application/pdf")
            h.route("/pages/transport", script_page("/transport.js", "transport"))
            h.route("/pages/styles", script_page("/styles.js", "styles"))
            csp_page = app_page(frame=False, scripts=["/lazy.js"])
            h.route("/pages/csp", csp_page, headers={"Content-Security-Policy": CSP})

            if "light" in PARTS:
                print("-- light, en", flush=True)
                held, deployment = threading.Event(), h.routes["/api/deployment"]
                h.routes["/api/deployment"] = lambda: (held.wait(PLAYER_START_SECONDS), deployment())[1]
                h.start(theme="light", language="en")
                report = h.wait("mount", STEP_SECONDS)
                check_mount(report)
                if report is not None:
                    launcher_before_deployment(h, report, (255, 255, 255), held)
                held.set()
                h.routes["/api/deployment"] = deployment
                pushed = h.wait("after-push", STEP_SECONDS)
                check("a history change keeps one host", pushed == {"hosts": 1}, pushed)
                if report is not None:
                    check("light theme on the host", report["theme"] == "light" and report["colorScheme"] == "light",
                          report)
                    launcher_and_panel(h, "light-en", report, (255, 255, 255), hex_colour("#ebebeb"))
                h.navigate("/pages/transport")
                check_transport(h, fake)
                h.navigate("/pages/styles")
                check_styles(h.wait("styles", STEP_SECONDS))
                h.forget("mount")
                h.navigate("/pages/csp")
                csp_mount = h.wait("mount", STEP_SECONDS)
                check_lazy(h.wait("lazy", STEP_SECONDS), csp_mount)
                if csp_mount is not None:
                    # The panel's code comes from the Player and compiles under the policy.
                    launcher_and_panel(h, "csp", csp_mount, (255, 255, 255), hex_colour("#ebebeb"))

            if "dark" in PARTS:
                print("-- dark, zh, deployment lookup refused", flush=True)
                h.deployment_status = 401
                h.restart(theme="dark", language="zh")
                report = h.wait("mount", STEP_SECONDS)
                if check("dark run mounted", report is not None, "no report"):
                    check("dark theme on the host", report["theme"] == "dark" and report["colorScheme"] == "dark",
                          report)
                    launcher_and_panel(h, "dark-zh", report, hex_colour("#191919"), (0x30, 0x30, 0x30),
                                       alert=(48, 33, 33))
                    narrow_viewport(h, hex_colour("#191919"))
    if "dark" in PARTS:
        demo_app()
    print(f"screenshots in {SHOTS}", flush=True)
    sys.exit(summary())


if __name__ == "__main__":
    main()
