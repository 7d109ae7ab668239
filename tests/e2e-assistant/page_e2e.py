"""The page tools in WebKitGTK through the real Player, on the demo app's settings page.

The harness site stands in front of tools/demo-runtime (the Player sees it as the runtime) and adds
the page-tools test bundle (web/test/assistant/fixtures/page/entry.ts) to the app's pages. The
page then observes the settings form with quinlet_ui, fills it in one batch (text, number, select,
radio, checkbox, Save), confirms the app's dialog and reads the app's notice; meanwhile the test
takes window screenshots and looks for the cursor on its way. Then the capture of the real
assistant's host is compared with the window: the launcher must be missing from the capture.
Last, the accessible-name cases, and the snapshot's names of every shown element against the
library's on two pages (one with generated text, one without).

Usage: page_e2e.py PLAYER   (under xvfb-run -a -s "-screen 0 1280x800x24")
"""
import base64
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import (  # noqa: E402
    ROOT, STEP_SECONDS, Harness, build_bundle, check, demo_runtime, pixel, png_pixels, summary
)

PLAYER = sys.argv[1]
FIXTURES = os.path.join(ROOT, "web", "test", "assistant", "fixtures", "page")
ENTRY = os.path.join(FIXTURES, "entry.ts")
SCRIPTS = ('<script src="/__harness.js"></script><script src="/__page-tools.js"></script>'
           '<script src="/__page-probe.js"></script>')
SHOTS = os.environ.get("QUINLET_SCREENSHOT_DIR", os.path.join(tempfile.gettempdir(), "quinlet-page-e2e"))

PROBE = r"""
(async () => {
  if (location.pathname === "/__accname") {
    const cases = window.__page.accnameCases(document).map((c) => ({ ...c, actual: c.actual === c.inSnapshot ? c.actual : c.actual + " | snapshot: " + c.inSnapshot }));
    await harness.report("accname", cases.filter((c) => c.actual !== c.expected).concat([{ total: cases.length }]));
    await harness.report("names-accname", window.__page.nameDisagreements(document));
    location.href = "/__names";
    return;
  }
  if (location.pathname === "/__names") {
    await harness.report("names", window.__page.nameDisagreements(document));
    return;
  }
  if (location.pathname !== "/pages/settings") { location.replace("/pages/settings"); return; }
  const out = {};
  const lineRef = (text, pattern) => {
    const line = text.split("\n").find((l) => pattern.test(l));
    return line ? line.split(/[< ]/)[0] : null;
  };
  try {
    const kit = window.__page;
    await harness.until(() => document.querySelector("#station-label") && document.querySelector("#station-label").value, 120000);
    const realHost = await harness.until(() => document.querySelector("[data-player-ai]"), 120000);
    out.viewport = [innerWidth, innerHeight];
    // Every travel spans the same frames, and a busy machine paints it as often as a quiet one.
    kit.paceFramesByPageClock(window);
    const { host, cursor } = kit.mountHost(document, false);
    const ui = kit.createPageTools(host, true, cursor).quinlet_ui;
    cursor.begin();
    const observed = await ui.execute("c1", { actions: [] });
    out.observe = observed.content[0].text;
    const refs = {
      label: lineRef(out.observe, / textbox "Station label"/),
      threshold: lineRef(out.observe, / spinbutton "Load alarm threshold \(%\)"/),
      mode: lineRef(out.observe, / combobox "Pump mode"/),
      monthly: lineRef(out.observe, / radio "Monthly"/),
      email: lineRef(out.observe, / checkbox "Send alarm e-mails to the operator"/),
      save: lineRef(out.observe, / button "Save settings"/),
    };
    out.refs = refs;
    // Where the cursor was painted, frame by frame, while the batch ran.
    const painted = [];
    let sampling = true;
    const sample = () => {
      const m = /translate3d\(([-\d.]+)px, ([-\d.]+)px/.exec(cursor.element.style.transform);
      if (m && cursor.element.hasAttribute("data-visible")) painted.push([+m[1] + 12, +m[2] + 12]);
      if (sampling) requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
    await harness.report("batch-start", {});
    const batch = await ui.execute("c2", { summary: "Save the new settings", actions: [
      { action: "fill", ref: refs.label, text: "North station", delayMs: 500 },
      { action: "fill", ref: refs.threshold, text: "85", delayMs: 500 },
      { action: "select", ref: refs.mode, value: "Eco (night tariff)", delayMs: 500 },
      { action: "check", ref: refs.monthly, delayMs: 500 },
      { action: "check", ref: refs.email, checked: true, delayMs: 500 },
      { action: "click", ref: refs.save, delayMs: 300 },
    ] });
    sampling = false;
    out.painted = painted;
    out.batch = { isError: batch.isError, details: batch.details, head: batch.content[0].text.split("\n").slice(0, 2) };
    out.dialogLines = batch.content[0].text.split("\n").filter((l) => /dialog|Save/.test(l));
    const confirm = lineRef(batch.content[0].text, / button "Save"( |$)/);
    out.confirmRef = confirm;
    const confirmed = await ui.execute("c3", { actions: [{ action: "click", ref: confirm }] });
    out.confirmed = confirmed.content[0].text.split("\n")[0];
    out.notice = await harness.until(() => document.querySelector("#settings-notice").textContent.trim(), 120000);
    const after = await ui.execute("c4", { actions: [] });
    out.after = after.content[0].text;
    cursor.finish();
    await harness.report("batch-done", {});
    const shot = await kit.captureViewport(realHost);
    out.capture = { data: shot.data, pixels: shot.pixels, viewport: shot.viewport };
    out.hostVisibilityAfter = realHost.style.getPropertyValue("visibility");
  } catch (e) { out.error = String(e && e.stack || e); }
  await harness.report("run", out);
  location.href = "/__accname";
})();
"""


def cursor_near_path(shot, before, after, painted):
    """A point where the page painted the cursor and the screenshot shows its dark arrow (dark pixels
    within 12 px that are dark neither before nor after the batch, so the values the batch typed do not
    count), or None."""
    def dark(p):
        return max(p[:3]) < 80

    width, height = shot[0], shot[1]
    for px, py in sorted({(round(x), round(y)) for x, y in painted}):
        count = 0
        for y in range(max(0, py - 12), min(height, py + 13)):
            for x in range(max(0, px - 12), min(width, px + 13)):
                if dark(pixel(shot, x, y)) and not dark(pixel(before, x, y)) and not dark(pixel(after, x, y)):
                    count += 1
        if count >= 8:
            return px, py
    return None


def main():
    os.makedirs(SHOTS, exist_ok=True)
    bundle = build_bundle(ENTRY)
    with open(os.path.join(FIXTURES, "accname.html"), encoding="utf-8") as f:
        accname = f.read().replace("</body>", SCRIPTS + "</body>")
    with open(os.path.join(FIXTURES, "names.html"), encoding="utf-8") as f:
        names = f.read().replace("</body>", SCRIPTS + "</body>")
    # The harness's site stands in front of the demo runtime and adds the bundle and the probe to its pages.
    with demo_runtime("page-e2e-key") as demo, Harness(PLAYER, model="http://127.0.0.1:9/v1") as h:
        h.proxy(demo.origin, SCRIPTS)
        h.route("/__page-tools.js", bundle, "text/javascript")
        h.route("/__page-probe.js", PROBE, "text/javascript")
        h.route("/__accname", accname)
        h.route("/__names", names)
        h.start()
        started = h.wait("batch-start", 180)
        if not check("the page observed the demo app and started the batch", started is not None, "no start"):
            h.window_png(os.path.join(SHOTS, "no-start.png"))
        base = png_pixels(h.window_png(os.path.join(SHOTS, "before.png")))
        shots = []
        deadline = time.time() + 30
        while time.time() < deadline and "batch-done" not in h.results:
            shots.append(h.window_png())
        # The cursor is hidden by now and the typed values are on the page.
        after_batch = png_pixels(h.window_png(os.path.join(SHOTS, "after.png")))
        out = h.wait("run", STEP_SECONDS) or {}
        check("no error in the page", "error" not in out, out.get("error"))
        observe = out.get("observe", "")
        check("the snapshot names the app's controls", all(out.get("refs", {}).values()) and bool(out.get("refs")),
              json.dumps(out.get("refs")) + "\n" + observe[:3000])
        batch = out.get("batch", {})
        check("the batch completed all six steps", batch.get("isError") is False
              and batch.get("details", {}).get("completedSteps") == 6, json.dumps(batch))
        check("the app's confirmation was clicked", out.get("confirmed") == "completed; completed steps: 1",
              str(out.get("confirmed")) + " " + str(out.get("dialogLines")))
        check("the app shows the result", out.get("notice") == "Settings saved.", str(out.get("notice")))
        after = out.get("after", "")
        check("the new values are on the page", 'value="North station"' in after and 'value="85"' in after
              and 'value="eco"' in after, after[:3000])
        painted = out.get("painted", [])
        distinct = {(round(x / 40), round(y / 40)) for x, y in painted}
        check("the cursor was painted at many places along its way", len(distinct) >= 8, str(len(distinct)))
        # Each screenshot is matched against the points where the page painted the cursor.
        seen = []
        for data in shots:
            point = cursor_near_path(png_pixels(data), base, after_batch, painted)
            if point is not None:
                seen.append(point)
                with open(os.path.join(SHOTS, f"travel-{len(seen):02d}.png"), "wb") as f:
                    f.write(data)
        far_apart = any(abs(a[0] - b[0]) + abs(a[1] - b[1]) > 40 for a in seen for b in seen)
        check("window screenshots show the cursor at different places of its path", len(seen) >= 2 and far_apart,
              f"{len(shots)} screenshots, {len(seen)} show it on the painted path; screenshots in {SHOTS}")
        capture = out.get("capture")
        check("the capture answered a PNG of the viewport", capture is not None
              and capture.get("pixels", {}).get("width", 0) > 0, str(capture and capture.get("pixels")))
        if capture:
            png = base64.b64decode(capture["data"])
            with open(os.path.join(SHOTS, "capture.png"), "wb") as f:
                f.write(png)
            window = png_pixels(h.window_png(os.path.join(SHOTS, "window.png")))
            shot = png_pixels(png)
            width, height = out["viewport"]
            lx, ly = width - 16 - 23, height - 16 - 23
            scale = shot[0] / width
            under = pixel(shot, int(lx * scale), int(ly * scale))[:3]
            shown = pixel(window, lx, ly)[:3]
            beside = pixel(shot, int((lx - 80) * scale), int(ly * scale))[:3]
            check("the launcher is in the window but not in the capture",
                  shown != under and max(abs(a - b) for a, b in zip(under, beside)) < 24,
                  f"window {shown}, capture {under}, capture beside {beside}")
            check("the host's visibility is put back", out.get("hostVisibilityAfter") == "",
                  repr(out.get("hostVisibilityAfter")))
        differing = h.wait("accname", STEP_SECONDS)
        if differing is None:
            check("the accessible-name cases ran in WebKitGTK", False, "no report")
        else:
            total = differing.pop()["total"]
            print(f"accessible names in WebKitGTK: {total - len(differing)} of {total} cases agree")
            check("every accessible-name case agrees in WebKitGTK", not differing, json.dumps(differing))
        # The snapshot's names against the library's, on a page with generated text and on one without.
        for report in ("names-accname", "names"):
            agreement = h.wait(report, STEP_SECONDS)
            check(f"the snapshot names every shown element as the library does ({report})",
                  agreement is not None and agreement["checked"] > 10 and not agreement["differing"],
                  json.dumps(agreement))
    sys.exit(summary())


if __name__ == "__main__":
    main()
