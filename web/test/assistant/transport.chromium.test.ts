import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, startServer, type TestServer } from "../harness";
import { runBundle } from "../run-bundles.mjs";
import { openPage } from "./assistant-harness";

const BASE = "https://quinlet-player.invalid/v1";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

interface RequestOutcome {
  outcome: string;
  status: number;
  headers: Record<string, string>;
  body: string;
  bodyEnd: string;
  requestId: string;
}
interface Driven {
  calls: ({ handlerName: string; action?: string; requestId?: string } & Record<string, unknown>)[];
  requests: RequestOutcome[];
  errors: string[];
}

let browser: Browser;
let server: TestServer;
let bundle: string;
let page: Page;

beforeAll(async () => {
  [browser, server, bundle] = await Promise.all([launchChromium(), startServer(), runBundle("transport-entry")]);
  server.html("/app", "<p>app</p>");
  // One page for all cases: each drive loads a fresh document, whose fake bridge starts from an
  // empty call list.
  ({ page } = await openPage(browser));
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function drive(options: Record<string, unknown>): Promise<Driven> {
  await page.goto(`${server.origin}/app`);
  await page.addScriptTag({ content: bundle });
  return (await page.evaluate((o) => (window as any).__drive(o), options)) as Driven;
}

const response = (status = 200, headers: Record<string, unknown> = { "content-type": "text/event-stream" }) => ({
  emit: { type: "response", status, headers },
});
const chunk = (text: string) => ({ emit: { type: "chunk", chunk: text } });
const end = { emit: { type: "end" } };
const error = (message: string) => ({ emit: { type: "error", message } });
const actions = (d: Driven) => d.calls.map((c) => c.action);

describe("native_transport", () => {
  it("sends one start with the command's members in order and streams the answer", async () => {
    const d = await drive({
      steps: [
        response(201, { "content-type": "text/plain", "x-request-id": "r1" }),
        chunk("da"),
        chunk(""),
        chunk("ta: ü✓\n"),
        end,
      ],
    });
    expect(d.calls).toHaveLength(1);
    const start = d.calls[0];
    expect(Object.keys(start)).toEqual(["handlerName", "action", "currentKey", "requestId", "body"]);
    expect(start).toMatchObject({
      handlerName: "quinletPlayerAiTransport",
      action: "start",
      currentKey: "key-1",
      body: '{"request":0}',
    });
    expect(start.requestId).toMatch(UUID_V4);
    expect(d.requests[0]).toMatchObject({
      outcome: "resolved",
      status: 201,
      headers: { "content-type": "text/plain", "x-request-id": "r1" },
      body: "data: ü✓\n",
      bodyEnd: "closed",
    });
  });

  it.each([
    ["error before the response", [error("  upstream failed  ")], "rejected Error: upstream failed", ""],
    ["chunk before the response", [chunk("x")], "rejected Error: Player AI returned an invalid HTTP chunk.", ""],
    ["end before the response", [end], "rejected Error: Player AI response ended before it started.", ""],
    ["status 204", [response(204)], "rejected TypeError", ""],
    ["status 199", [response(199)], "rejected Error: Player AI transport response status is invalid.", ""],
    ["status 200.5", [response(200.5)], "rejected Error: Player AI transport response status is invalid.", ""],
    [
      "a header that is a number",
      [response(200, { "retry-after": 7 })],
      "rejected Error: Player AI transport response headers are invalid.",
      "",
    ],
    [
      "an unknown member",
      [{ emit: { type: "end", foo: 1 } }],
      "rejected Error: Player AI transport event contains unknown field foo.",
      "",
    ],
    ["error after the response", [response(), chunk("a"), error("cut")], "resolved", "errored Error: cut"],
    [
      "a second response",
      [response(), response()],
      "resolved",
      "errored Error: Player AI returned an invalid HTTP response.",
    ],
  ])("%s", async (_name, steps, outcome, bodyEnd) => {
    const d = await drive({ steps });
    expect(d.requests[0].outcome.startsWith(outcome)).toBe(true);
    if (bodyEnd !== "") expect(d.requests[0].bodyEnd).toBe(bodyEnd);
    expect(actions(d)).toEqual(["start"]);
  });

  it("ignores events of other ids and events after the end", async () => {
    const d = await drive({
      steps: [
        response(),
        { emit: { type: "chunk", chunk: "other", requestId: "someone-else" } },
        chunk("mine"),
        end,
        chunk("late"),
        error("late"),
      ],
    });
    expect(d.requests[0]).toMatchObject({
      outcome: "resolved",
      body: "mine",
      bodyEnd: "closed",
    });
    expect(d.errors).toEqual([]);
  });

  it("keeps two requests at once apart", async () => {
    const d = await drive({
      requests: 2,
      steps: [
        response(),
        { ...response(500), to: 1 },
        { ...chunk("one"), to: 1 },
        chunk("zero"),
        { ...end, to: 1 },
        end,
      ],
    });
    expect(d.requests.map((r) => [r.status, r.body, r.bodyEnd])).toEqual([
      [200, "zero", "closed"],
      [500, "one", "closed"],
    ]);
    expect(d.requests[0].requestId).not.toBe(d.requests[1].requestId);
  });

  it.each([
    ["before the start", { preAborted: true, steps: [] }, "rejected AbortError: Request was aborted.", ["cancel"], ""],
    [
      "while waiting",
      { steps: [{ abort: true }, response()] },
      "rejected AbortError: Request was aborted.",
      ["start", "cancel"],
      "",
    ],
    [
      "while streaming",
      { steps: [response(), chunk("a"), { abort: true }, chunk("b")] },
      "resolved",
      ["start", "cancel"],
      "errored AbortError: Request was aborted.",
    ],
    ["after the end", { steps: [response(), end, { abort: true }] }, "resolved", ["start"], "closed"],
  ])("an abort %s", async (_name, options, outcome, sent, bodyEnd) => {
    const d = await drive(options);
    expect(d.requests[0].outcome).toBe(outcome);
    expect(actions(d)).toEqual(sent);
    if (bodyEnd !== "") expect(d.requests[0].bodyEnd).toBe(bodyEnd);
    for (const cancel of d.calls.filter((c) => c.action === "cancel")) {
      expect(Object.keys(cancel)).toEqual(["handlerName", "action", "currentKey", "requestId"]);
      expect(cancel.currentKey).toBe("key-1");
    }
  });

  it("a body cancelled by its reader sends one cancel before the end, none after", async () => {
    const during = await drive({
      steps: [response(), chunk("a"), { cancelBody: true }, end],
    });
    expect(actions(during)).toEqual(["start", "cancel"]);
    expect(during.calls[1].requestId).toBe(during.calls[0].requestId);
    const after = await drive({
      steps: [response(), end, { cancelBody: true }],
    });
    expect(actions(after)).toEqual(["start"]);
    expect(after.errors).toEqual([]);
  });

  it("passes the Player's refusal of the start on as an error with its text", async () => {
    const d = await drive({
      startRejects: "Player AI is not configured.",
      steps: [],
    });
    expect(d.requests[0].outcome).toBe("rejected Error: Player AI is not configured.");
  });

  it.each([
    [`${BASE}/responses?x=1`, "POST", "Unsupported Player AI native route."],
    [`${BASE}/responses#f`, "POST", "Unsupported Player AI native route."],
    [`${BASE}/models`, "POST", "Unsupported Player AI native route."],
    ["https://example.invalid/v1/responses", "POST", "Unsupported Player AI native route."],
    [`${BASE}/chat/completions`, "PUT", "Player AI transport only accepts POST requests."],
  ])("refuses %s with %s before any bridge call", async (url, method, message) => {
    const d = await drive({ url, method, steps: [] });
    expect(d.requests[0].outcome).toBe(`rejected Error: ${message}`);
    expect(d.calls).toEqual([]);
  });

  it("only logs events without a usable request id", async () => {
    const d = await drive({
      steps: [{ emit: { requestId: "   ", type: "end" } }, response(), chunk("ok"), end],
    });
    expect(d.requests[0]).toMatchObject({
      outcome: "resolved",
      body: "ok",
      bodyEnd: "closed",
    });
    expect(d.errors.filter((e) => e.startsWith("Player AI emitted an invalid transport event."))).toHaveLength(1);
  });
});
