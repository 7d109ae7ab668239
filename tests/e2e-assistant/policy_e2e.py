"""The assistant on app pages under strict content security policies, in the real Player (WebKitGTK).

The harness site stands in front of tools/demo-runtime and serves the demo app's pump page with no
policy, then with each of three policies that refuse what a page script could otherwise use to
compile code, start workers or add styles: inline scripts allowed but no object URLs; everything
from the page's own origin only, styles included; no workers at all. A probe script of the page's
own origin keeps the assistant's closed shadow root and drives the real panel as a user would. In
each case: the panel opens and looks as it does without a policy (its window screenshot compared
with the first case's, with a small tolerance for antialiasing), a reply that the fake model endpoint
plays after two page-tool calls renders its Markdown, the tool sets the pump's setpoint in the app,
the manual's Markdown document opens with its image drawn, its PDF opens with the page painted, a
PDF page that is a JPEG 2000 image is painted (its decoder runs as plain script where the policy
refuses WebAssembly), and the page's securitypolicyviolation events name nothing of the assistant's.
The one exception: an SVG image can only be shown from a data: URL, which img-src 'self' refuses;
there the reader says so, in the panel and on standard error. Screenshots go to
$QUINLET_SCREENSHOT_DIR (default: quinlet-policy-screens in the temp folder).

Usage: policy_e2e.py PLAYER [THEME/LANGUAGE] [CASE ...]   (default light/en and every case; under
xvfb-run -a -s "-screen 0 1280x800x24")
"""
import json
import os
import subprocess
import sys
import tempfile
from urllib.request import urlopen

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    SHADOW_ROOT_HOOK, STEP_SECONDS, FakeModel, Harness, check, colour_check, demo_manual, demo_runtime, summary, wait_for)

PLAYER = sys.argv[1]
THEME, LANGUAGE = next((a for a in sys.argv[2:] if "/" in a), "light/en").split("/")
# The cases to run besides "none", which comes first as the look to compare with (all when none is named).
CHOSEN = [a for a in sys.argv[2:] if "/" not in a]
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR", os.path.join(tempfile.gettempdir(), "quinlet-policy-screens"))
DEPLOYMENT_KEY = "c7d1e2f3-4a5b-4c6d-8e9f-0a1b2c3d4e5f"
# The panel above its composer (whose caret may blink), inside its border: 480 pixels wide, 12 from
# the window's right and top edges.
PANEL_ROWS = (12 + 2, 600)

CASES = [
    ("none", None),
    ("inline", "script-src 'self' 'unsafe-inline'"),
    ("self", "default-src 'self'; style-src 'self'"),
    ("no-workers", "script-src 'self'; worker-src 'none'"),
]
# Document images are drawn on canvases, which no policy governs; an SVG can only be shown by an img
# from a data: URL, which img-src 'self' (here by default-src) refuses: there the reader says so, in the
# panel and in one line on the Player's standard error, and that image is the one violation it may cause.
IMAGES_REFUSED = {"self"}
IMAGE_REFUSAL = {"en": "This page's security policy does not allow the document's images to be shown.",
                 "zh": "此页面的安全策略不允许显示文档中的图片。"}
REFUSAL_LINE = "quinlet-player: the page's security policy refused images of a manual document in the assistant's reader"
VECTOR = b'<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40"><rect width="60" height="40" fill="#2a6"/></svg>'


def manual():
    """The demo manual with a PDF whose page is a JPEG 2000 image and a document showing an SVG."""
    files = demo_manual.manual_files()
    files["pdf/jpx-image.pdf"] = demo_manual.jpx_pdf()
    files["docs/vector.md"] = b"# Vector\n\n![Pump symbol](../images/vector.svg)\n"
    files["images/vector.svg"] = VECTOR
    return demo_manual.pack(files)


def scenario(setpoint):
    """Look at the page, set the pump's setpoint, answer in Markdown: played anew for each message."""
    return {"per_message": True, "turns": [
        {"tool_calls": [{"id": "call_look", "name": "quinlet_ui", "arguments": {"actions": [], "summary": "Look"}}]},
        {"tool_calls": [{"id": "call_set", "name": "quinlet_ui", "arguments": {"summary": "Set", "actions": [
            {"action": "fill", "ref": '{{ref: spinbutton "Pump setpoint}}', "text": str(setpoint)},
            {"action": "click", "ref": '{{ref: button "Apply setpoint"}}'}]}}]},
        {"text": [f"The setpoint is **{setpoint} %** now.\n\n", "- checked\n- `applied`\n"]},
    ], "title": {"text": ['{"title":"Setpoint"}']}}


# The page's own script (allowed by every policy here): it keeps the assistant's closed shadow root,
# clears the stored conversations so that each case opens the same panel, and acts as the user.
PROBE = r"""
(() => {
  const label = new URLSearchParams(location.search).get("case");
  if (!label) return;
  const violations = [];
  let phase = "mount"; // what the probe was doing when a violation came
  document.addEventListener("securitypolicyviolation", (e) => violations.push({
    directive: e.violatedDirective, blocked: e.blockedURI, source: e.sourceFile, line: e.lineNumber,
    sample: e.sample, phase }));
@HOOK@  const one = (sel) => (root ? root.querySelector(sel) : null);
  const all = (sel) => (root ? [...root.querySelectorAll(sel)] : []);
  const wait = (predicate) => harness.until(predicate, 120000);
  const cleared = new Promise((done) => {
    const request = indexedDB.deleteDatabase("quinlet-player-ai");
    request.onsuccess = request.onerror = request.onblocked = () => done();
  });
  const out = { violations };
  (async () => {
    await cleared;
    (await wait(() => one(".player-launcher"))).click();
    phase = "panel";
    const field = await wait(() => { const f = one("textarea[name=message]"); return f && !f.disabled && f; });
    field.blur();
    await harness.report(label + "-opened", true);
    await wait(async () => (await fetch("/__policy-go?case=" + label)).status === 200);

    phase = "reply";
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setValue.call(field, "Set the pump");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    (await wait(() => { const b = field.form.querySelector("button[type=submit]"); return b && !b.disabled && b; })).click();
    // Found anew at each look: the finished run folds its work away and shows the reply in a new element.
    const latest = () => all('[data-player-message="assistant"]').find((r) => r.textContent.includes("now."));
    // Its Markdown takes its turn after its text.
    await wait(() => { const r = latest(); return r && r.querySelectorAll('[data-streamdown="strong"]').length > 0 && r.querySelectorAll("li").length >= 2; });
    const reply = latest();
    out.reply = reply && { text: reply.textContent, strong: reply.querySelectorAll('[data-streamdown="strong"]').length,
      items: reply.querySelectorAll("li").length, code: reply.querySelectorAll("li code").length };

    phase = "markdown";
    (await wait(() => one('button[aria-label="@DOCUMENTS@"]'))).click();
    const item = (path) => all(".player-reader-item").find((b) => b.textContent.includes(path));
    (await wait(() => item("docs/getting-started.md"))).click();
    const manual = await wait(() => { const m = one(".player-manual"); return m && m.textContent.includes("@MD_TEXT@") && m; });
    out.markdown = { shown: manual !== null, headings: manual ? manual.querySelectorAll("h1, h2").length : 0 };
    const errorLine = () => one(".player-reader-error") && one(".player-reader-error").textContent;
    // The raster image, drawn on its canvas: its size, a pixel inside a box of the diagram and one of the paper.
    const drawn = await wait(() => one('.player-manual [data-manual-path="images/flow-diagram.png"] canvas'));
    const pixel = (canvas, x, y) => [...canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)];
    out.image = drawn && { width: drawn.width, height: drawn.height, shown: drawn.getBoundingClientRect().width,
      box: pixel(drawn, 150, 80), paper: pixel(drawn, 5, 5),
      name: drawn.parentElement.getAttribute("aria-label") };
    out.readerError = errorLine();
    const back = async () => (await wait(() => one('button[aria-label="@BACK@"]'))).click();
    await back();
    // The PDF's page, painted: dark pixels of its text, or the colour of its JPEG 2000 image.
    const openPdf = async (path, painted) => {
      (await wait(() => item(path))).click();
      const seen = await wait(() => {
        const canvas = one(".player-pdf canvas");
        if (one(".player-pdf [role=alert]")) return {};
        if (!canvas || canvas.width === 0) return false;
        if (all(".player-pdf [role=status]").some((line) => line.textContent === "@LOADING_PDF@")) return false;
        return painted(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data, canvas);
      });
      const result = { ...(seen || { shown: one(".player-pdf") && one(".player-pdf").textContent }),
        pdfError: one(".player-pdf [role=alert]") && one(".player-pdf [role=alert]").textContent,
        readerError: errorLine() };
      await back();
      return result;
    };
    phase = "pdf";
    out.pdf = await openPdf("pdf/quick-reference.pdf", (data, canvas) => {
      let ink = 0; // dark pixels: the page's text
      for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 128) ink++;
      return ink > 100 && { width: canvas.width, ink };
    });
    phase = "jpx";
    out.jpx = await openPdf("pdf/jpx-image.pdf", (data, canvas) => {
      const at = (Math.floor(canvas.height / 2) * canvas.width + Math.floor(canvas.width / 2)) * 4;
      // Painted once opaque: the page's white, or its image.
      return data[at + 3] === 255 && { centre: [data[at], data[at + 1], data[at + 2]] };
    });
    // An SVG can only be shown by an img: under a policy that refuses data: images the reader says so.
    phase = "vector";
    (await wait(() => item("docs/vector.md"))).click();
    out.vector = await wait(() => {
      const img = one('.player-manual [data-manual-path="images/vector.svg"] img');
      if (img && img.complete && img.naturalWidth > 0) return { width: img.naturalWidth };
      return errorLine() && { readerError: errorLine() };
    });
    await harness.report(label + "-done", out);
  })().catch((e) => harness.report(label + "-done", { ...out, failure: String(e) + " " + ((e && e.stack) || "") }));
})();
""".replace("@HOOK@", SHADOW_ROOT_HOOK)


def panel_rgb(h):
    window = h.window()
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True,
                              text=True, check=True).stdout
    width = int(next(line for line in geometry.splitlines() if line.startswith("WIDTH="))[6:])
    raw = subprocess.run(["import", "-silent", "-window", hex(window), "-depth", "8", "RGB:-"],
                         capture_output=True, check=True).stdout
    left, right = width - 12 - 480 + 2, width - 12 - 2
    return b"".join(raw[(row * width + left) * 3:(row * width + right) * 3] for row in range(*PANEL_ROWS))


def settled_panel(h):
    """The panel's pixels once two screenshots in a row agree."""
    h.pointer_away()
    last = {"shot": None}

    def settled():
        shot = panel_rgb(h)
        same = shot == last["shot"]
        last["shot"] = shot
        return same and shot
    return wait_for(settled, STEP_SECONDS)


_near = colour_check(12)


def near(found, wanted):
    return isinstance(found, list) and len(found) >= 3 and _near(found, wanted)


def player_output(h):
    h.player_log.flush()
    with open(h.player_log.name, encoding="utf-8", errors="replace") as f:
        return f.read()


def differing_pixels(a, b):
    return sum(1 for i in range(0, min(len(a), len(b)), 3)
               if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > 24)


def app_style_lines(demo):
    """The lines of the app's page that carry inline style attributes, which style-src 'self' refuses."""
    with urlopen(demo.origin + "/pages/pump", timeout=10) as answer:
        return {n for n, line in enumerate(answer.read().decode().splitlines(), 1) if 'style="' in line}


def main():
    os.makedirs(SHOTS, exist_ok=True)
    documents = "文档" if LANGUAGE == "zh" else "Documents"
    back = "返回目录" if LANGUAGE == "zh" else "Back to documents"
    loading_pdf = "正在加载 PDF…" if LANGUAGE == "zh" else "Loading PDF…"
    probe = PROBE.replace("@DOCUMENTS@", documents).replace("@BACK@", back).replace("@MD_TEXT@", "Getting started") \
        .replace("@LOADING_PDF@", loading_pdf)
    go = set()
    with FakeModel() as fake, demo_runtime(DEPLOYMENT_KEY) as demo, \
            Harness(PLAYER, model=fake.endpoint("/s/scenario=policy/v1"), deployment_key=DEPLOYMENT_KEY) as h:
        h.route("/__policy-probe.js", probe, "text/javascript")
        h.routes["/__policy-go"] = lambda: (200 if h.current in go else 404, "", "text/plain", {})
        h.current = None
        h.proxy(demo.origin, '<script src="/__harness.js"></script><script src="/__policy-probe.js"></script>')
        h.route_manual(*manual())
        style_lines = app_style_lines(demo)
        h.start(theme=THEME, language=LANGUAGE)
        reference = None
        refusals = 0  # lines on the Player's standard error that said images were refused
        for n, (label, policy) in enumerate(CASES):
            if CHOSEN and label != "none" and label not in CHOSEN:
                continue
            setpoint = 31 + n
            fake.store_scenario("policy", scenario(setpoint))
            h.page_headers = {"Content-Security-Policy": policy} if policy else {}
            h.current = label
            refused = label in IMAGES_REFUSED
            h.navigate(f"/pages/pump?case={label}")
            opened = h.wait(label + "-opened", STEP_SECONDS * 4)
            if not check(f"{label}: the panel opens", opened is not None, h.results.get(label + "-done")):
                continue
            shot = settled_panel(h)
            h.window_png(os.path.join(SHOTS, f"policy-{label}-{THEME}-{LANGUAGE}.png"))
            if reference is None:
                reference = shot
            elif shot:
                differing = differing_pixels(shot, reference)
                check(f"{label}: the panel looks as it does without a policy", differing <= len(shot) // 3 // 200,
                      f"{differing} pixels differ")
            go.add(label)
            done = h.wait(label + "-done", STEP_SECONDS * 6) or {}
            check(f"{label}: the page reported", "failure" not in done, done.get("failure"))
            reply = done.get("reply") or {}
            check(f"{label}: the reply renders its Markdown", reply.get("strong", 0) >= 1
                  and reply.get("items", 0) >= 2 and reply.get("code", 0) >= 1, reply)
            with urlopen(demo.origin + "/__state", timeout=10) as answer:
                state = json.load(answer)
            check(f"{label}: the page tool set the pump's setpoint in the app",
                  state.get("pump", {}).get("setpoint") == setpoint, state.get("pump"))
            shown = (done.get("markdown") or {}).get("shown")
            image = done.get("image") or {}
            check(f"{label}: the manual's Markdown document opens with its image drawn, named by its alt text",
                  shown and image.get("width") == 330 and image.get("height") == 160 and image.get("shown", 0) > 300
                  and near(image.get("box"), (200, 220, 245)) and near(image.get("paper"), (255, 255, 255))
                  and image.get("name") == "Flow diagram of the dosing line" and not done.get("readerError"),
                  (done.get("markdown"), image, done.get("readerError")))
            pdf = done.get("pdf") or {}
            check(f"{label}: the manual's PDF opens and its page is painted",
                  pdf.get("ink", 0) > 0 and not pdf.get("pdfError") and not pdf.get("readerError"), pdf)
            jpx = done.get("jpx") or {}
            check(f"{label}: a PDF page that is a JPEG 2000 image is painted",
                  near(jpx.get("centre"), (200, 40, 40)) and not jpx.get("pdfError"), jpx)
            vector = done.get("vector") or {}
            # The page's report may come before the Player has written the line.
            count = lambda: player_output(h).count(REFUSAL_LINE)  # noqa: E731
            logged = (wait_for(count, STEP_SECONDS) if refused else count()) or 0
            if refused:
                check(f"{label}: a document's SVG image is refused, and the panel and standard error say so",
                      IMAGE_REFUSAL[LANGUAGE] in (vector.get("readerError") or "") and logged == 1, (vector, logged))
            else:
                check(f"{label}: a document's SVG image is shown", vector.get("width") == 60 and logged == refusals,
                      (vector, logged))
            refusals = logged
            print(f"{label}: the page saw these violations: {done.get('violations')}", flush=True)
            theirs = [v for v in done.get("violations", [])
                      if not (v["blocked"] == "inline" and v["line"] in style_lines)
                      and not (refused and v["phase"] == "vector" and v["directive"] == "img-src"
                               and v["blocked"] == "data")]
            check(f"{label}: the page's policy violations name nothing of the assistant's", theirs == [], theirs)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
