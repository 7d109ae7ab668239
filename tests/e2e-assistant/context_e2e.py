"""Long conversations go on in WebKitGTK through the real Player.

A runtime page loads the agent test bundle (web/test/assistant/agent-page-entry.ts), stores two
conversations in the store's record as written so far (one IndexedDB record per deployment key): one
with 50 screenshots of 300 KB (15 MB of pixels), one of 6,000 messages. Each conversation then gets a
new question; the scripted model takes a screenshot and answers. Every model request must reach the
fake endpoint (the Player refuses bodies over 2 MiB) with its tool calls and results in pairs; earlier
screenshots reach it as a text, the new one as an image; the oldest turns of the long conversation are
left out while its newest are sent; and the panel still holds every message, pixels included.

Usage: context_e2e.py PLAYER
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistant_harness import FakeModel, Harness, build_bundle, check, summary  # noqa: E402

PLAYER = sys.argv[1]
ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "test", "assistant",
                     "agent-page-entry.ts")
MAX_BODY = 2_097_152
SCENARIO = {
    "per_message": True,
    "turns": [
        {"text": ["Looking."], "tool_calls": [{"id": "call_now", "name": "quinlet_capture", "arguments": {}}]},
        {"text": ["Nothing ", "changed."]},
    ],
    "title": {"text": ['{"title":"Long"}']},
}

PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body>
<script src="/__harness.js"></script><script src="/agent.js"></script>
<script>
const t = window.__agentTest;
const usage = { input: 10, output: 10, cacheRead: 0, cacheWrite: 0, totalTokens: 20,
                cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 } };
const reply = (text, call) => ({ role: "assistant", api: "openai-completions", provider: "quinlet-player",
  model: "fake", usage, stopReason: call ? "toolUse" : "stop", timestamp: 1,
  content: [{ type: "text", text }, ...(call ? [{ type: "toolCall", id: call, name: "quinlet_capture",
                                                  arguments: {} }] : [])] });
// Turns of question, a reply with one capture, its result (with a PNG when given) and an answer.
function turns(count, png) {
  const messages = [];
  for (let n = 0; n < count; n++) {
    messages.push({ role: "user", content: [{ type: "text", text: `question #${n}#` }], timestamp: 1 });
    messages.push(reply(`looking #${n}#`, `call_${n}`));
    messages.push({ role: "toolResult", toolCallId: `call_${n}`, toolName: "quinlet_capture", isError: false,
      timestamp: 1, details: { n },
      content: [{ type: "text", text: png ? `Page: "http://app/"\\nViewport: 1280×800\\nImage: 1280×800 PNG #${n}#`
                                           : `#${n}#` + "\\n- button \\"Start pump\\" [ref=e12]".repeat(30) },
                ...(png ? [{ type: "image", data: png, mimeType: "image/png" }] : [])] });
    messages.push(reply(`answer #${n}#`));
  }
  return messages;
}
const session = (id, messages) => ({ id, title: id, createdAt: 1, updatedAt: 2, messages, unread: false });
const images = (messages, mark) => messages.flatMap((m) => Array.isArray(m.content) ? m.content : [])
  .filter((p) => p.type === "image" && p.data.includes(mark)).length;

(async () => {
  const out = {};
  try {
    const key = (await (await fetch("/api/deployment")).json()).deployment.currentKey;
    const seedPng = "iVBORw0KGgoSEEDSHOT" + "A".repeat(300000);
    await t.putRaw(key, { version: 1, activeSessionId: "shots",
      sessions: [session("shots", turns(50, seedPng)), session("long", turns(1500, null))] });
    t.setTool("quinlet_capture", { kind: "answer", ms: 10, image: "iVBORw0KGgoNEWSHOT" + "B".repeat(200000) });
    t.configure(key, (await window.quinletPlayer.call("quinletPlayerGetAiConfig")).ai);
    await harness.until(() => t.view().loaded || t.view().errorText, 120000);
    for (const [id, question] of [["shots", "What changed?"], ["long", "And now?"]]) {
      if (t.view().state.activeSessionId !== id) t.select(id);
      await harness.until(() => t.view().state.activeSessionId === id && !t.view().busy, 120000);
      await t.send(question);
      await t.flush();
      // The panel holds the latest messages; the store has them all.
      const held = t.view().messages;
      const last = held.at(-1);
      const count = t.view().state.sessions.find((s) => s.id === id).messageCount;
      const messages = await t.readSessionMessages(key, id, 0, count);
      out[id] = { count: messages.length, held: held.length, errorText: t.view().errorText,
                  stopReason: last.stopReason, last: last.errorMessage || last.content.map((p) => p.text).join(""),
                  seedImages: images(messages, "SEEDSHOT"), newImages: images(messages, "NEWSHOT") };
    }
  } catch (e) { out.error = String(e && e.stack || e); }
  await harness.report("runs", out);
})();
</script></body></html>"""


def chat_messages(record):
    try:
        return json.loads(record["body"]).get("messages") or []
    except ValueError:
        return []


def pairs_hold(messages):
    calls = {c["id"] for m in messages if m.get("role") == "assistant" for c in m.get("tool_calls") or []}
    results = {m.get("tool_call_id") for m in messages if m.get("role") == "tool"}
    return calls == results


def main():
    bundle = build_bundle(os.path.normpath(ENTRY))
    with FakeModel() as fake:
        fake.store_scenario("context", SCENARIO)
        with Harness(PLAYER, model=fake.endpoint("/s/scenario=context/v1")) as h:
            h.route("/agent.js", bundle, "text/javascript")
            h.route("/pages/check", PAGE)
            h.start()
            out = h.wait("runs", 600) or {}
            check("the page ran without a failure", "error" not in out, str(out.get("error")))
            turns = [r for r in fake.posts() if "scenario=context/" in r["path"] and '"tools"' in r["body"]]
            sizes = [len(r["body"].encode()) for r in turns]
            check("four model requests reached the endpoint, each under 2 MiB",
                  len(turns) == 4 and all(0 < s < MAX_BODY for s in sizes), str(sizes))
            for name, question, seeded in (("shots", "What changed?", 200), ("long", "And now?", 6000)):
                run = out.get(name) or {}
                check(f"{name}: the question is answered",
                      run.get("stopReason") == "stop" and run.get("last") == "Nothing changed."
                      and run.get("errorText") is None, str(run))
                check(f"{name}: every message is stored, the panel holds the latest",
                      run.get("count") == seeded + 4 and run.get("held", 0) <= 104 and run.get("newImages") == 1
                      and run.get("seedImages") == (50 if name == "shots" else 0), str(run))
            shots, long_ = turns[:2], turns[2:]
            if len(turns) == 4:
                first, second = (json.dumps(chat_messages(r)) for r in shots)
                check("shots: earlier screenshots reach the model as a text, not as pixels",
                      "SEEDSHOT" not in first + second and first.count("left out of this request") == 50,
                      str(first.count("left out of this request")))
                check("shots: the new screenshot reaches the model as an image",
                      "NEWSHOT" not in first and second.count("NEWSHOT") == 1, str(second.count("NEWSHOT")))
                sent = [chat_messages(r) for r in long_]
                text = json.dumps(sent[0])
                print(f"request bodies: {sizes} bytes; the long conversation's requests held "
                      f"{[len(m) for m in sent]} chat messages", flush=True)
                check("long: the newest turns are sent and the oldest left out",
                      "question #1499#" in text and "question #0#" not in text and "And now?" in text,
                      f"{len(sent[0])} messages")
                check("long and shots: every tool call goes with its result",
                      all(pairs_hold(chat_messages(r)) for r in turns))
    sys.exit(summary())


if __name__ == "__main__":
    main()
