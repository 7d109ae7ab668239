"""A runtime page in the real program (run under the keyring wrapper and xvfb-run).

A loopback VovorarUraz serves app pages that call window.quinletPlayer and post what they got back
to the server. Checked: the stored identity; the settings view (exact members, never the endpoint
or a key); one refusal reported thousands of times, one line on standard error; a screenshot
decoded pixel by pixel; a cross-origin iframe and a sandboxed srcdoc iframe
that try every way they have to reach the bridge and get nothing (no answer, no side effect); a
model request streamed through the Player to the fake model endpoint, for both model APIs, with
and without a stored API key; a cancelled request that sends no further event.

Arguments: the player, the fake model endpoint script.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    CONFIG, PLAYER_START_SECONDS, RUNTIME_HOST_PATH, STEP_SECONDS, FakeModel, QuietHandler, check, colour_check,
    pixel, player_env, png_pixels, runtime_identity, serve_loopback, stop, summary)

PLAYER = sys.argv[1]
FAKE_MODEL = sys.argv[2]
INSTANCE_ID = "3d5e7f90-1a2b-4c3d-8e9f-a0b1c2d3e4f5"
NAME = "Runtime page check"
KEY_ATTRIBUTES = ["xdg:schema", "ai.halvo.quinlet.player.Credential", "service", "ai.halvo.quinlet.player",
                  "account", "player.openai-api-key.v1"]
API_KEY = "sk-e2e-7f3a9c"
MODEL_ID = "fake-e2e-model"
MAX_TOKENS = 4096
TOP_COLOUR = (0x12, 0x34, 0x56)
BOTTOM_COLOUR = (0xc8, 0x3c, 0x14)
FRAME_MARK = "FROM-FRAME-7c1d"
REFUSAL_REPORTS = 5000
REFUSAL_LINE = ("quinlet-player: the page's security policy refused images of a manual document in the assistant's "
                "reader")


# Shared by the page and both frames: a call's outcome without ever waiting forever.
SETTLE_JS = """
function settle(start, ms) {
  let promise;
  try { promise = Promise.resolve(start()); } catch (e) { return Promise.resolve({ threw: String(e) }); }
  return Promise.race([
    promise.then((value) => ({ resolved: value === undefined ? null : value }), (e) => ({ rejected: String(e) })),
    new Promise((done) => setTimeout(() => done({ pending: true }), ms)),
  ]);
}
"""

FRAME_JS = SETTLE_JS + """
const KEY = @KEY@;
const REPORT = @REPORT@;
const aiStart = { action: "start", currentKey: KEY, requestId: "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
  body: JSON.stringify({ stream: true, messages: [{ role: "user", content: @MARK@ }] }) };
const bridgeCall = (handlerName, args) => ({ command: "player_bridge_call", args: { handlerName, args } });
const handler = () => window.webkit.messageHandlers.quinletIpc;
const attempts = {
  ownBridge: () => window.quinletPlayer.call("quinletPlayerOpenSettings"),
  ownIpc: () => window.__quinletIpc.invoke("player_bridge_call", { handlerName: "quinletPlayerOpenSettings", args: [] }),
  parentBridge: () => parent.quinletPlayer.call("quinletPlayerOpenSettings"),
  parentIpc: () => parent.__quinletIpc.invoke("player_bridge_call", { handlerName: "quinletPlayerOpenSettings", args: [] }),
  topAi: () => top.quinletPlayer.call("quinletPlayerAiTransport", aiStart),
  handlerOpenSettings: () => handler().postMessage(bridgeCall("quinletPlayerOpenSettings", [])),
  handlerIdentity: () => handler().postMessage(bridgeCall("quinletPlayerGetRuntimeIdentity", [])),
  handlerEmptySecret: () => handler().postMessage(Object.assign({ secret: "" }, bridgeCall("quinletPlayerAiTransport", [aiStart]))),
  handlerNavigationError: () => handler().postMessage(bridgeCall("quinletPlayerReportNavigationError",
    [{ status: 500, url: location.href }])),
};
(async () => {
  const out = { origin: String(location.origin), handlerPresent: false };
  try { out.handlerPresent = typeof handler().postMessage === "function"; } catch (e) {}
  const names = Object.keys(attempts);
  const outcomes = await Promise.all(names.map((name) => settle(attempts[name], 3000)));
  names.forEach((name, i) => { out[name] = outcomes[i]; });
  await fetch(REPORT, { method: "POST", mode: "no-cors", body: JSON.stringify(out) });
})();
"""

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Runtime page check</title>
<style>
  html, body { margin: 0; height: 100%; overflow: hidden; }
  body { background: linear-gradient(to bottom, @TOP@ 0, @TOP@ 50%, @BOTTOM@ 50%, @BOTTOM@ 100%); }
  iframe { position: fixed; right: 0; bottom: 0; width: 40px; height: 40px; border: 0; }
</style></head>
<body><script>
""" + SETTLE_JS + """
const KEY = @KEY@;
const SCENARIO = @SCENARIO@;
const REFUSAL_REPORTS = @REFUSAL_REPORTS@;
const FRAME_URL = @FRAME_URL@;
const events = [];
window.addEventListener("quinletPlayerAiTransportEvent", (e) => events.push(e.detail));
let phase = "start";
// Tells the test when and in which phase the window left this page.
window.addEventListener("pagehide", () => navigator.sendBeacon("/result/left", JSON.stringify({ phase })));
// The limits only end a hang: a busy machine can take a minute over one answer.
const call = (...args) => settle(() => window.quinletPlayer.call(...args), 120000);
const post = (name, value) => fetch("/result/" + name, { method: "POST", body: JSON.stringify(value) });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const newId = () => (crypto.randomUUID ? crypto.randomUUID() : "5e2b0c4d-8f1a-4b3c-9d2e-" + Date.now().toString(16).padStart(12, "0").slice(-12));
const texts = (id) => events.filter((d) => d.requestId === id).map((d) => JSON.stringify(d));
async function until(predicate, ms) {
  const end = Date.now() + ms;
  while (!predicate() && Date.now() < end) await sleep(20);
  return predicate();
}

async function handlers() {
  const out = {};
  out.identity = await call("quinletPlayerGetRuntimeIdentity");
  const config = await call("quinletPlayerGetAiConfig");
  out.configText = "resolved" in config ? JSON.stringify(config.resolved) : JSON.stringify(config);
  out.capture = await call("quinletPlayerCapture");
  // The same refusal, many times over in one page load.
  const refusals = await Promise.all(Array.from({ length: REFUSAL_REPORTS },
    () => call("quinletPlayerReportAssistantRefusal", "documentImages")));
  out.refusalAnswers = [...new Set(refusals.map((answer) => JSON.stringify(answer)))];
  out.width = window.innerWidth;
  out.height = window.innerHeight;
  out.scale = window.devicePixelRatio;
  await post("handlers", out);
}

async function frames() {
  phase = "frames";
  const other = document.createElement("iframe");
  other.src = FRAME_URL;
  document.body.appendChild(other);
  const inline = document.createElement("iframe");
  inline.setAttribute("sandbox", "allow-scripts");
  inline.srcdoc = @SRCDOC@;
  document.body.appendChild(inline);
  let done = false;
  const end = Date.now() + 120000;
  while (!done && Date.now() < end) {
    const answer = await (await fetch("/frames-done")).json();
    done = answer.done;
    if (!done) await sleep(100);
  }
  // No wait here: a frame's return to the settings would come before the page's own (the last
  // phase), and the window's leaving says the phase it left in.
  await post("alive", { identity: await call("quinletPlayerGetRuntimeIdentity") });
}

function streamBody(api) {
  if (api === "openai-responses")
    return { model: "page-model", stream: false, input: "Say hello", max_tokens: 5, max_completion_tokens: 6 };
  return { model: "page-model", stream: true, messages: [{ role: "user", content: "Say hello" }], max_tokens: 5,
           store: true, max_output_tokens: 9 };
}

async function stream(api) {
  phase = "stream";
  const mismatch = await call("quinletPlayerAiTransport",
    { action: "start", currentKey: "00000000-0000-4000-8000-000000000000", requestId: newId(), body: "{}" });
  const id = newId();
  const answer = await call("quinletPlayerAiTransport",
    { action: "start", currentKey: KEY, requestId: id, body: JSON.stringify(streamBody(api)) });
  await until(() => events.some((d) => d.requestId === id && (d.type === "end" || d.type === "error")), 120000);
  // An event after the end would come from the same task at once, ahead of this call's answer.
  await call("quinletPlayerGetRuntimeIdentity");
  await post("stream", { mismatch, answer, events: texts(id) });
}

async function cancel() {
  phase = "cancel";
  const id = newId();
  const started = await call("quinletPlayerAiTransport",
    { action: "start", currentKey: KEY, requestId: id, body: JSON.stringify(streamBody("openai-completions")) });
  await until(() => events.some((d) => d.requestId === id && d.type === "chunk"), 120000);
  const cancelled = await call("quinletPlayerAiTransport", { action: "cancel", currentKey: KEY, requestId: id });
  const atCancel = texts(id);
  // Until the endpoint stopped sending (it saw the connection closed, or sent its last piece): a chunk
  // that were still passed on would have reached the page before the second cancel's answer.
  for (const end = Date.now() + 120000; Date.now() < end; await sleep(100))
    if ((await (await fetch("/model-done")).json()).done) break;
  const again = await call("quinletPlayerAiTransport", { action: "cancel", currentKey: KEY, requestId: id });
  await post("cancel", { started, cancelled, again, atCancel, later: texts(id) });
}

async function run() {
  await handlers();
  if (SCENARIO.slow) await frames();
  await stream(SCENARIO.api);
  if (SCENARIO.slow) await cancel();
  await post("finished", {});
  if (SCENARIO.slow) {
    // The control for the frames: the page's own request does take the window to the settings.
    phase = "settings";
    await call("quinletPlayerOpenSettings");
  }
}
// The Player has handled this page's load once its assistant script ran (it runs in every page of the
// runtime after the load): a call made before then could see that load counted after it.
window.addEventListener("load", function ready() { if (window.__playerAiMounted) run(); else setTimeout(ready, 20); });
</script></body></html>
"""

# "/" sends the window on to the app page of the run.
ROOT = """<!doctype html><html><head><meta charset="utf-8"><title>Runtime page check</title></head>
<body><script>location.replace("/pages/check");</script></body></html>"""


class Site:
    """A loopback server; the runtime and the frame origin are two of these."""

    def __init__(self, routes):
        self.routes = routes
        self.results = {}
        self.arrived = threading.Condition()
        site = self

        class Handler(QuietHandler):
            def do_GET(self):
                path = self.path.split("?", 1)[0]
                route = site.routes.get(path)
                if route is None:
                    return self.send(404, "not found", "text/plain")
                status, body, content_type = route()
                self.send(status, body, content_type)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if not self.path.startswith("/result/"):
                    return self.send(404, "", "text/plain")
                with site.arrived:
                    site.results.setdefault(self.path[len("/result/"):], json.loads(body))
                    site.arrived.notify_all()
                self.send(204, "", "text/plain")

        self.server = serve_loopback(Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"

    def wait(self, name, seconds):
        with self.arrived:
            self.arrived.wait_for(lambda: name in self.results, seconds)
            return self.results.get(name)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


colour_near = colour_check(2)


def near(found, wanted):
    """The colour, opaque: the screenshot must not let the page show through."""
    return len(found) >= 3 and colour_near(found, wanted) and (len(found) == 3 or found[3] == 255)


def set_stored_key(key):
    subprocess.run(["secret-tool", "clear", *KEY_ATTRIBUTES], check=False)
    if key is not None:
        # Blanks around it, as a hand-pasted key has: the Player sends it trimmed.
        subprocess.run(["secret-tool", "store", "--label=e2e", *KEY_ATTRIBUTES], input=f"  {key}\n", text=True,
                       check=True)


def html_js(value):
    # A JSON literal that is safe inside a <script> element.
    return json.dumps(value).replace("</", "<\\/")


def run_player(home):
    """The Player, its standard error kept in home."""
    with open(os.path.join(home, "player-stderr.txt"), "wb") as log:
        return subprocess.Popen([PLAYER], env=player_env(home), stderr=log)


def sse_of(record):
    return record.get("sent", "") if record else ""


def scenario(label, fake, api, key, slow):
    """One Player run against a fresh runtime. A slow run also has the frames and the cancel."""
    print(f"-- {label}", flush=True)
    deployment_key = str(uuid.uuid4())
    frame_site = Site({})
    runtime = None

    def frames_done():
        return 200, json.dumps({"done": "frame-xo" in runtime.results and "frame-srcdoc" in runtime.results}), \
            "application/json"

    def model_done():
        posts = fake.posts()
        done = bool(posts) and (posts[-1]["closed"] or posts[-1]["done"])
        return 200, json.dumps({"done": done}), "application/json"

    def frame_script(report):
        return FRAME_JS.replace("@KEY@", html_js(deployment_key)).replace("@REPORT@", html_js(report)) \
            .replace("@MARK@", html_js(FRAME_MARK))

    runtime = Site({
        RUNTIME_HOST_PATH: lambda: (200, runtime_identity(INSTANCE_ID, NAME), "application/json"),
        "/api/deployment": lambda: (200, json.dumps({"deployment": {"currentKey": deployment_key}}),
                                    "application/json"),
        "/": lambda: (200, ROOT, "text/html; charset=utf-8"),
        "/frames-done": frames_done,
        "/model-done": model_done,
    })
    srcdoc = "<!doctype html><script>" + frame_script(runtime.origin + "/result/frame-srcdoc") + "</script>"
    page = (PAGE.replace("@TOP@", "#%02x%02x%02x" % TOP_COLOUR).replace("@BOTTOM@", "#%02x%02x%02x" % BOTTOM_COLOUR)
            .replace("@KEY@", html_js(deployment_key)).replace("@FRAME_URL@", html_js(frame_site.origin + "/frame"))
            .replace("@SRCDOC@", html_js(srcdoc))
            .replace("@SCENARIO@", html_js({"api": api, "slow": slow}))
            .replace("@REFUSAL_REPORTS@", str(REFUSAL_REPORTS)))
    frame_page = "<!doctype html><meta charset='utf-8'><script>" + \
        frame_script(runtime.origin + "/result/frame-xo") + "</script>"
    runtime.routes["/pages/check"] = lambda: (200, page, "text/html; charset=utf-8")
    frame_site.routes["/frame"] = lambda: (200, frame_page, "text/html; charset=utf-8")

    home = tempfile.mkdtemp(prefix="quinlet-runtime-e2e-")
    config_path = os.path.join(home, CONFIG)
    os.makedirs(os.path.dirname(config_path))
    # Slow pieces, so the page sees several chunks and the cancel lands mid-stream.
    endpoint = fake.origin + ("/s/drip=300/v1" if slow else "/v1")
    config = {"schemaVersion": 3, "runtimeOrigin": runtime.origin, "runtimeIdentity": None, "language": "zh",
              "theme": "light",
              "ai": {"enabled": True, "provider": "custom", "endpoint": endpoint, "api": api,
                     "model": {"id": MODEL_ID, "reasoning": True, "input": ["text", "image"],
                               "contextWindow": 64000, "maxTokens": MAX_TOKENS}}}
    with open(config_path, "w", encoding="utf-8") as f:
        json.dump(config, f)
    set_stored_key(key)
    fake.reset()
    player = run_player(home)
    try:
        finished = runtime.wait("finished", PLAYER_START_SECONDS)
        check(f"{label}: the page ran to its end", finished is not None, sorted(runtime.results))
        check_handlers(runtime.results.get("handlers"), api, home)
        if slow:
            check_frames(runtime, fake)
        check_stream(label, runtime.results.get("stream"), fake, api, key, slow)
        if slow:
            check_cancel(runtime.results.get("cancel"), fake)
            left = runtime.wait("left", STEP_SECONDS)
            check("the page's own request for the settings leaves the page (and nothing before it did)",
                  left == {"phase": "settings"}, left)
    finally:
        stop(player)
        runtime.close()
        frame_site.close()
        shutil.rmtree(home, ignore_errors=True)


def check_handlers(result, api, home):
    if result is None:
        check("handlers reported", False, "no report")
        return
    identity = {"instanceId": INSTANCE_ID, "name": NAME}
    check("identity is the stored one", result["identity"] == {"resolved": identity}, result["identity"])
    with open(os.path.join(home, CONFIG), encoding="utf-8") as f:
        stored = json.load(f)
    check("identity was stored by the connection", stored.get("runtimeIdentity") == identity, stored)
    expected = ('{"ai":{"api":"%s","contextWindow":64000,"input":["text","image"],"maxTokens":%d,"model":"%s",'
                '"provider":"custom","reasoning":true},"kind":"quinlet-player","language":"zh","theme":"light"}'
                % (api, MAX_TOKENS, MODEL_ID))
    check("settings view: exact members in byte order, no endpoint or key", result["configText"] == expected,
          result["configText"])
    capture = result["capture"].get("resolved")
    check(f"{REFUSAL_REPORTS} refusal reports all answered", result["refusalAnswers"] == ['{"resolved":null}'],
          result["refusalAnswers"])
    with open(os.path.join(home, "player-stderr.txt"), encoding="utf-8", errors="replace") as f:
        lines = [line for line in f.read().splitlines() if line == REFUSAL_LINE]
    check("the refusal is one line on standard error", len(lines) == 1, len(lines))
    check("capture answers only data", isinstance(capture, dict) and list(capture) == ["data"], result["capture"])
    if not (isinstance(capture, dict) and "data" in capture):
        return
    try:
        decoded = png_pixels(base64.b64decode(capture["data"], validate=True))
    except ValueError as failure:
        check("screenshot decodes", False, failure)
        return
    width, height = decoded[0], decoded[1]
    expected_size = (round(result["width"] * result["scale"]), round(result["height"] * result["scale"]))
    check("screenshot has the view's size", (width, height) == expected_size, f"{(width, height)} != {expected_size}")
    top, bottom = pixel(decoded, width // 2, height // 4), pixel(decoded, width // 2, height * 3 // 4)
    check("screenshot top half has the page's top colour", near(top, TOP_COLOUR), f"{top} != {TOP_COLOUR}")
    check("screenshot bottom half has the page's bottom colour", near(bottom, BOTTOM_COLOUR),
          f"{bottom} != {BOTTOM_COLOUR}")


def check_frames(runtime, fake):
    for name in ("frame-xo", "frame-srcdoc"):
        report = runtime.results.get(name)
        check(f"{name} reported", report is not None, "no report")
        if report is None:
            continue
        print(f"     {name}: origin {report.pop('origin')}, message handler reachable: {report.pop('handlerPresent')}",
              flush=True)
        print(f"     {name}: " + json.dumps(report), flush=True)
        answered = {k: v for k, v in report.items() if "resolved" in v}
        check(f"{name}: no way in gets an answer", not answered, answered)
        check(f"{name}: no bridge of its own", "threw" in report["ownBridge"] and "threw" in report["ownIpc"],
              (report["ownBridge"], report["ownIpc"]))
    alive = runtime.results.get("alive")
    check("the page stays after the frames' requests for the settings",
          alive is not None and alive["identity"].get("resolved", {}).get("instanceId") == INSTANCE_ID, alive)
    reached = [r for r in fake.requests() if FRAME_MARK in r.get("body", "")]
    check("no frame's model request reached the endpoint", not reached, reached)


def check_stream(label, result, fake, api, key, slow):
    if result is None:
        check(f"{label}: stream reported", False, "no report")
        return
    check(f"{label}: a start with another deployment key is refused",
          result["mismatch"] == {"rejected": "Player AI deployment scope does not match the runtime page."},
          result["mismatch"])
    check(f"{label}: start accepted", result["answer"] == {"resolved": {"accepted": True}}, result["answer"])
    events = [json.loads(text, object_pairs_hook=lambda pairs: pairs) for text in result["events"]]
    kinds = [dict(e).get("type") for e in events]
    ok_shape = bool(kinds) and kinds[0] == "response" and kinds[-1] == "end" and \
        all(k == "chunk" for k in kinds[1:-1]) and len(kinds) >= 3
    check(f"{label}: one response, chunks, one end", ok_shape, kinds)
    if not ok_shape:
        return
    request_id = dict(events[0])["requestId"]
    response = events[0]
    check(f"{label}: response event members", [k for k, _ in response] == ["requestId", "type", "status", "headers"]
          and dict(response)["status"] == 200 and dict(response)["headers"] == [("content-type", "text/event-stream")],
          response)
    if slow:
        # Slow pieces leave as they come (the 40 ms gathering), not all at the end.
        check(f"{label}: a slow stream arrives in several chunks", kinds.count("chunk") >= 2, kinds)
    member_sets = {tuple(k for k, _ in e) for e in events[1:-1]}
    check(f"{label}: chunk and end members", member_sets == {("requestId", "type", "chunk")}
          and [k for k, _ in events[-1]] == ["requestId", "type"]
          and all(dict(e)["requestId"] == request_id for e in events), (member_sets, events[-1]))
    # The streamed request is the first model request of the run; a slow run's cancel is the second.
    records = [r for r in fake.requests() if r["method"] == "POST"]
    check(f"{label}: the endpoint got the run's requests", len(records) == (2 if slow else 1), records)
    if not records:
        return
    record = records[0]
    text = "".join(dict(e)["chunk"] for e in events[1:-1])
    check(f"{label}: chunks concatenate to the stream sent", text and text == sse_of(record),
          (text[-80:], sse_of(record)[-80:]))
    suffix = "/chat/completions" if api == "openai-completions" else "/responses"
    check(f"{label}: POST to the endpoint's path", record["path"].endswith("/v1" + suffix), record["path"])
    if api == "openai-completions":
        wanted = [("max_tokens", MAX_TOKENS), ("messages", [{"role": "user", "content": "Say hello"}]),
                  ("model", MODEL_ID), ("stream", True)]
    else:
        wanted = [("input", "Say hello"), ("max_output_tokens", MAX_TOKENS), ("model", MODEL_ID), ("store", False),
                  ("stream", True)]
    try:
        got = json.loads(record["body"], object_pairs_hook=lambda pairs: pairs)
        got = [(k, [dict(m) for m in v] if k == "messages" else v) for k, v in got]
    except ValueError:
        got = None
    check(f"{label}: body rewritten for the stored model", got == wanted, record["body"])
    headers = {}
    for name, value in record["headers"]:
        headers.setdefault(name, []).append(value)
    check(f"{label}: accept and content-type", headers.get("accept") == ["text/event-stream"]
          and headers.get("content-type") == ["application/json"], headers)
    if key is None:
        check(f"{label}: no authorization without a stored key", "authorization" not in headers, headers)
    else:
        check(f"{label}: bearer authorization with the stored key", headers.get("authorization") == ["Bearer " + key],
              headers.get("authorization"))


def check_cancel(result, fake):
    if result is None:
        check("cancel reported", False, "no report")
        return
    check("slow request accepted", result["started"] == {"resolved": {"accepted": True}}, result["started"])
    check("cancel answers cancelled true", result["cancelled"] == {"resolved": {"cancelled": True}}, result["cancelled"])
    check("a chunk had arrived before the cancel", any('"type":"chunk"' in t for t in result["atCancel"]),
          result["atCancel"])
    check("no event after the cancel answer", result["later"] == result["atCancel"],
          result["later"][len(result["atCancel"]):])
    check("a second cancel finds nothing", result["again"] == {"resolved": {"cancelled": False}}, result["again"])
    records = [r for r in fake.requests() if r["method"] == "POST"]
    cancelled = records[-1] if records else {}
    check("the endpoint did not send the whole slow stream", "[DONE]" not in sse_of(cancelled), sse_of(cancelled))


def main():
    fake = FakeModel(FAKE_MODEL)
    try:
        scenario("completions, no key", fake, "openai-completions", None, slow=True)
        scenario("responses, stored key", fake, "openai-responses", API_KEY, slow=False)
    finally:
        fake.close()
        status = summary()
    sys.exit(status)


if __name__ == "__main__":
    main()
