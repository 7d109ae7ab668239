import type { Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { BRIDGE_HANDLERS } from "../shared/bridge-handlers";
import {
  distFile,
  fillProbe,
  launchChromium,
  openBridgePage,
  startServer,
  type BridgePage,
  type Handler,
  type InvokeRecord,
  type TestServer,
} from "./harness";

const HANDLER = BRIDGE_HANDLERS.reportCurrentScope;

let browser: Browser;
let server: TestServer;
let template: string;
const open: BridgePage[] = [];

beforeAll(async () => {
  template = distFile("scope-probe.js");
  [browser, server] = await Promise.all([launchChromium(), startServer()]);
  server.html("/", "<p>runtime app</p>");
  server.html("/pages/tool", "<p>app page</p>");
  server.html("/html", "<p>not json</p>");
  server.route("/api/elsewhere", json(200, { deployment: { currentKey: "redirected-key" } }));
});

// A test's pages close when it ends: pages left open slow every later test.
afterEach(async () => {
  await Promise.all(open.splice(0).map((p) => p.context.close()));
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

function json(status: number, body: unknown): Handler {
  return (_req, res) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(typeof body === "string" ? body : JSON.stringify(body));
  };
}

function redirect(location: string): Handler {
  return (_req, res) => {
    res.writeHead(302, { location });
    res.end();
  };
}

let idCounter = 0;
function freshId(): string {
  idCounter += 1;
  return `0f8c2e4a-9b1d-4c3e-8f7a-${idCounter.toString(16).padStart(12, "0")}`;
}

async function runProbe(p: BridgePage, validationId: string): Promise<InvokeRecord> {
  const script = fillProbe(template, validationId, HANDLER);
  const arrived = p.waitFor(
    (r) =>
      r.args.handlerName === HANDLER &&
      (r.args.args?.[0] as { validationId?: unknown } | undefined)?.validationId === validationId,
  );
  // Like the shell: evaluate the text, do not wait for its promise.
  await p.page.evaluate((s) => {
    (0, eval)(s);
  }, script);
  return arrived;
}

async function runtimePage(ipc: "resolve" | "reject" = "resolve"): Promise<BridgePage> {
  const p = await openBridgePage(browser, { ipc });
  open.push(p);
  await p.page.goto(`${server.origin}/`);
  return p;
}

describe("filled probe template", () => {
  it("holds the validation id twice and the handler name once, as string literals", () => {
    const id = freshId();
    const script = fillProbe(template, id, HANDLER);
    expect(script.split(JSON.stringify(id)).length - 1).toBe(2);
    expect(script.split(JSON.stringify(HANDLER)).length - 1).toBe(1);
    expect(script).not.toMatch(/__QUINLET_SCOPE_/);
  });
});

describe("deployment-scope probe in a runtime page", () => {
  it.each([
    { name: "a key", body: { deployment: { currentKey: "deploy-7" } }, key: "deploy-7" },
    { name: "a key with spaces kept", body: { deployment: { currentKey: "  spaced key  " } }, key: "  spaced key  " },
    { name: "an empty key", body: { deployment: { currentKey: "" } }, key: "" },
    { name: "no deployment", body: { other: 1 }, key: "" },
    { name: "a null deployment", body: { deployment: null }, key: "" },
    { name: "a null key", body: { deployment: { currentKey: null } }, key: "" },
    { name: "a number key", body: { deployment: { currentKey: 42 } }, key: "" },
    { name: "an object key", body: { deployment: { currentKey: { v: "k" } } }, key: "" },
    { name: "a JSON null body", body: "null", key: "" },
    { name: "a JSON text body", body: '"deployment"', key: "" },
  ])("reports $name as currentKey", async ({ body, key }) => {
    server.route("/api/deployment", json(200, body));
    const p = await runtimePage();
    const id = freshId();
    const record = await runProbe(p, id);
    const report = record.args.args?.[0] as Record<string, unknown>;
    expect(record.command).toBe("player_bridge_call");
    expect(record.args.args).toHaveLength(1);
    expect(Object.keys(report)).toEqual(["validationId", "currentKey"]);
    expect(report).toEqual({ validationId: id, currentKey: key });
  });

  it.each([401, 404, 500])("reports status %i as an error", async (status) => {
    server.route("/api/deployment", json(status, { deployment: { currentKey: "ignored" } }));
    const p = await runtimePage();
    const id = freshId();
    const report = (await runProbe(p, id)).args.args?.[0] as Record<string, unknown>;
    expect(Object.keys(report)).toEqual(["validationId", "error"]);
    expect(report).toEqual({ validationId: id, error: `Runtime deployment scope failed: ${status}` });
  });

  it("follows a redirect and counts only the final answer", async () => {
    server.route("/api/deployment", redirect("/api/elsewhere"));
    const p = await runtimePage();
    const id = freshId();
    const report = (await runProbe(p, id)).args.args?.[0];
    expect(report).toEqual({ validationId: id, currentKey: "redirected-key" });
  });

  it("reports the engine's JSON message for an HTML answer after a redirect", async () => {
    server.route("/api/deployment", redirect("/html"));
    const p = await runtimePage();
    const id = freshId();
    const report = (await runProbe(p, id)).args.args?.[0] as { validationId: string; error: string };
    expect(Object.keys(report)).toEqual(["validationId", "error"]);
    expect(report.validationId).toBe(id);
    expect(report.error).toMatch(/JSON/);
    expect(report.error).not.toMatch(/^Runtime deployment scope failed/);
  });

  it("reports the engine's fetch failure when the connection drops", async () => {
    server.route("/api/deployment", (req) => req.socket.destroy());
    const p = await runtimePage();
    const id = freshId();
    const report = (await runProbe(p, id)).args.args?.[0];
    expect(report).toEqual({ validationId: id, error: "Failed to fetch" });
  });

  it("sends a GET of /api/deployment on the page's origin with the page's cookies", async () => {
    server.route("/api/deployment", json(200, { deployment: { currentKey: "k" } }));
    const p = await openBridgePage(browser);
    open.push(p);
    await p.page.goto(`${server.origin}/pages/tool`);
    await p.page.evaluate(() => {
      document.cookie = "session=abc123; path=/";
    });
    const before = server.requests.length;
    await runProbe(p, freshId());
    const probes = server.requests.slice(before).filter((r) => r.url.startsWith("/api/"));
    expect(probes).toEqual([{ method: "GET", url: "/api/deployment", cookie: "session=abc123" }]);
  });

  it("asks the page's own origin even when a base element points elsewhere", async () => {
    server.route("/api/deployment", json(200, { deployment: { currentKey: "own-origin" } }));
    // Port 1 on loopback: nothing listens there.
    server.html("/based", '<base href="http://127.0.0.1:1/"><p>based page</p>');
    const p = await openBridgePage(browser);
    open.push(p);
    await p.page.goto(`${server.origin}/based`);
    const id = freshId();
    const report = (await runProbe(p, id)).args.args?.[0];
    expect(report).toEqual({ validationId: id, currentKey: "own-origin" });
  });

  it("answers two probes in flight under their own ids", async () => {
    let n = 0;
    server.route("/api/deployment", (req, res) => {
      n += 1;
      const key = `key-${n}`;
      // The first answer comes last.
      setTimeout(() => json(200, { deployment: { currentKey: key } })(req, res), n === 1 ? 200 : 0);
    });
    const p = await runtimePage();
    const [a, b] = [freshId(), freshId()];
    const [ra, rb] = await Promise.all([runProbe(p, a), runProbe(p, b)]);
    const keyOf = (r: InvokeRecord) => (r.args.args?.[0] as { currentKey: string }).currentKey;
    expect([keyOf(ra), keyOf(rb)].sort()).toEqual(["key-1", "key-2"]);
    expect(p.records.filter((r) => r.args.handlerName === HANDLER)).toHaveLength(2);
  });

  it("leaves a refused report to the page as an unhandled rejection", async () => {
    server.route("/api/deployment", json(200, { deployment: { currentKey: "k" } }));
    const p = await runtimePage("reject");
    await p.page.evaluate(() => {
      const w = window as unknown as { __rejections: unknown[] };
      w.__rejections = [];
      window.addEventListener("unhandledrejection", (e) => w.__rejections.push(e.reason));
    });
    await runProbe(p, freshId());
    const rejections = await p.page.waitForFunction(() => {
      const r = (window as unknown as { __rejections: unknown[] }).__rejections;
      return r.length > 0 ? r : null;
    });
    expect(await rejections.jsonValue()).toEqual(["Command player_bridge_call not allowed by ACL"]);
  });
});
