"""Replies that are hard on the reply renderer, through the real assistant in the real Player (WebKitGTK).

The scripted model endpoint answers four messages of one conversation, sent from the real panel's
composer: a block quote nested 10,000 deep, list markers nested 10,000 deep, 10,000 nested <div>s
(each after a line of ordinary Markdown), then an ordinary answer, then a long one (800 sections). Each
deep reply shows its text, no error reaches the page, the earlier replies keep their rendering, the
next send works, and the launcher comes back when the panel is collapsed. The long reply is followed
to its end while it streams, its sections far from the view are set aside with their text alone, and it
keeps its whole text (its first section rendered again whole when scrolled to); a press on the scroll
bar and the wheel (the real pointer) take the log from its end.

Usage: reply_e2e.py PLAYER
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import SHADOW_ROOT_HOOK, STEP_SECONDS, FakeModel, Harness, check, summary  # noqa: E402

PLAYER = sys.argv[1]
DEPTH = 10_000
DEEP = ["> " * DEPTH + "deep-quote", "- " * DEPTH + "deep-list", "<div>" * DEPTH + "deep-div"]
LONG = "".join(f"## Step {n}\n\nThe pump **P-{n}** runs; see `setpoint`.\n\n- one\n- two\n\n"
               f"```ts\nconst dose = {n};\n```\n\n" for n in range(800)) + "long-reply"


def pieces(text, size=4096):
    return [text[i:i + size] for i in range(0, len(text), size)]


SCENARIO = {
    "turns": [{"text": ["Before **bold** text.\n\n", *pieces(deep)]} for deep in DEEP]
    + [{"text": ["All ", "**well**."]}, {"text": ["Before **bold** text.\n\n", *pieces(LONG, 2048)]}],
    "title": {"text": ['{"title":"Deep replies"}']},
}

# The page keeps the assistant's closed shadow root from its own start, and drives the panel as a user.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Replies</title>
<script>
@HOOK@  const errors = [];
  addEventListener("error", (e) => errors.push(String(e.message)));
  addEventListener("unhandledrejection", (e) => errors.push(String(e.reason)));
</script></head><body><h1>Replies</h1><script src="/__harness.js"></script>
<script>
(async () => {
  const one = (sel) => (root ? root.querySelector(sel) : null);
  const all = (sel) => (root ? [...root.querySelectorAll(sel)] : []);
  await harness.until(() => one(".player-launcher"), 120000);
  one(".player-launcher").click();
  const field = await harness.until(() => {
    const f = one("textarea[name=message]");
    return f && !f.disabled && f;
  }, 120000);
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  const out = { replies: [] };
  for (const [n, marker] of @MARKERS@.entries()) {
    setValue.call(field, "Reply " + (n + 1));
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const send = await harness.until(() => {
      const b = field.form.querySelector("button[type=submit]");
      return b && !b.disabled && b;
    }, 120000);
    send.click();
    await harness.until(() => {
      const replies = all('[data-player-message="assistant"]');
      return replies.length > n && replies[n].textContent.includes(marker)
        && field.form.querySelector("button[type=submit]");
    }, 300000);
    const reply = all('[data-player-message="assistant"]')[n];
    // Its Markdown takes its turn after its text.
    out.replies.push({ marker, shown: reply.textContent.includes(marker),
      bold: await harness.until(() => reply.querySelectorAll('[data-streamdown="strong"]').length, 60000) });
  }
  const log = one("[role=log]");
  const long = all('[data-player-message="assistant"]').at(-1);
  const atEnd = () => log.scrollHeight - log.clientHeight - log.scrollTop <= 8;
  const aside = () => long.querySelectorAll(".player-markdown > [data-player-aside]").length;
  out.long = { atEnd: (await harness.until(atEnd, 60000)) === true, aside: await harness.until(aside, 60000),
    // A section set aside holds its text alone.
    textOnly: [...long.querySelectorAll("[data-player-aside]")].every((b) => b.querySelectorAll("*").length === 1),
    text: long.textContent.includes("Step 0") && long.textContent.includes("P-799"),
    bold: await harness.until(() => long.querySelectorAll('[data-streamdown="strong"]').length, 60000) };
  // The user's own scrolling takes the log from its end: a press on the scroll bar's track above its
  // thumb, then the wheel once that press no longer counts. The test moves the real pointer.
  const jump = () => one('button[aria-label="Jump to latest message"]');
  const box = log.getBoundingClientRect();
  await harness.report("bar-here", { x: Math.round(box.right - 3), y: Math.round(box.top + 12) });
  out.bar = (await harness.until(jump, 60000)) !== null;
  if (out.bar) jump().click();
  out.backAtEnd = (await harness.until(atEnd, 60000)) === true;
  await harness.sleep(1500);
  await harness.report("wheel-here", { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + 80) });
  out.wheel = (await harness.until(jump, 60000)) !== null;
  // Scrolled to, each reply shows its rendering: the earlier ones kept theirs, and the long reply's first
  // section, set aside while far, is rendered again whole.
  const scrollTo = (el) => (log.scrollTop += el.getBoundingClientRect().top - log.getBoundingClientRect().top);
  out.earlierBold = [];
  for (const reply of all('[data-player-message="assistant"]')) {
    scrollTo(reply);
    out.earlierBold.push(await harness.until(() => reply.querySelectorAll('[data-streamdown="strong"]').length, 60000));
  }
  scrollTo(long);
  const whole = () => {
    const first = long.querySelector(".player-markdown > div");
    return { aside: first.hasAttribute("data-player-aside"), heading: first.querySelector("h2")?.textContent,
      codeBlocks: first.querySelectorAll('[data-streamdown="code-block"]').length };
  };
  // Its blocks take their Markdown turns one after another: the first heading is the last to wait for.
  await harness.until(() => { const w = whole(); return !w.aside && w.heading === "Step 0" && w.codeBlocks >= 100; },
    120000);
  out.backWhole = whole();
  one('button[aria-label="Collapse"]').click();
  out.launcher = (await harness.until(() => one(".player-launcher"), 60000)) !== null;
  out.errors = errors;
  await harness.report("replies", out);
})().catch((e) => harness.report("failure", String((e && e.stack) || e)));
</script></body></html>""".replace("@HOOK@", SHADOW_ROOT_HOOK)


def main():
    markers = [d[-10:] for d in DEEP] + ["well", "long-reply"]
    with FakeModel() as fake:
        fake.store_scenario("replies", SCENARIO)
        with Harness(PLAYER, model=fake.endpoint("/s/scenario=replies/v1")) as h:
            h.route("/pages/replies", PAGE.replace("@MARKERS@", json.dumps(markers)))
            h.route("/", '<script>location.replace("/pages/replies")</script>')
            h.start()
            bar = h.wait("bar-here", STEP_SECONDS * 10)
            if bar is not None:
                subprocess.run(["xdotool", "mousemove", "--window", str(h.window()), str(bar["x"]), str(bar["y"]),
                                "click", "1"], check=True)
                wheel = h.wait("wheel-here", STEP_SECONDS * 2)
                if wheel is not None:
                    subprocess.run(["xdotool", "mousemove", "--window", str(h.window()), str(wheel["x"]),
                                    str(wheel["y"]), "click", "--repeat", "5", "4"], check=True)
            report = h.wait("replies", STEP_SECONDS * 10)
            if not check("the page reported", report is not None, h.results.get("failure")):
                return
            for reply in report["replies"]:
                # The long reply's Markdown comes after its text (checked below).
                bold = reply["marker"] == "long-reply" or reply["bold"] == 1
                check(f"{reply['marker']}: the reply shows its text with its ordinary Markdown rendered",
                      reply["shown"] and bold, reply)
            long = report["long"]
            check("the long reply is followed to its end, sets its far sections aside, keeps its text and renders "
                  "its Markdown", long["atEnd"] and long["aside"] and long["text"] and long["bold"], long)
            check("a section set aside holds its text alone", long["textOnly"], long)

            check("a press on the scroll bar takes the log from its end; the jump button brings it back",
                  report["bar"] and report["backAtEnd"], report)
            check("the wheel takes the log from its end", report["wheel"], report)
            check("scrolled to, the earlier replies show their rendering", report["earlierBold"][:4] == [1, 1, 1, 1],
                  report["earlierBold"])
            whole = report["backWhole"]
            check("scrolled to the long reply's start, its first section is rendered again whole",
                  not whole["aside"] and whole["heading"] == "Step 0" and whole["codeBlocks"] >= 100, whole)
            check("the launcher comes back when the panel is collapsed", report["launcher"], report)
            check("no error reaches the page", report["errors"] == [], report["errors"])


if __name__ == "__main__":
    main()
    sys.exit(summary())
