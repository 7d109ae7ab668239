import type { Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, openBridgePage, startServer, type BridgePage, type TestServer } from "./harness";

let browser: Browser;
let server: TestServer;
const open: BridgePage[] = [];

beforeAll(async () => {
  [browser, server] = await Promise.all([launchChromium(), startServer()]);
  server.html("/app", "<p>runtime app</p>");
});

// A test's pages close when it ends: pages left open (some still loading) slow every later test.
afterEach(async () => {
  await Promise.all(open.splice(0).map((p) => p.context.close()));
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function bridgePage(options: Parameters<typeof openBridgePage>[1] = {}): Promise<BridgePage> {
  const p = await openBridgePage(browser, options);
  open.push(p);
  return p;
}

type BridgeWindow = Window & { quinletPlayer: { call(...args: unknown[]): Promise<unknown> } };

describe("window.quinletPlayer", () => {
  it("cannot be replaced, deleted, redefined, extended or enumerated", async () => {
    const { page } = await bridgePage();
    await page.goto(`${server.origin}/app`);
    const result = await page.evaluate(() => {
      const w = window as unknown as Record<string, unknown>;
      const bridge = w.quinletPlayer;
      const d = Object.getOwnPropertyDescriptor(window, "quinletPlayer")!;
      const attempt = (f: () => void) => {
        try {
          f();
          return "ok";
        } catch (e) {
          return (e as Error).name;
        }
      };
      return {
        attributes: [d.configurable, d.enumerable, d.writable],
        sloppyAssign: (() => {
          w.quinletPlayer = {};
          return w.quinletPlayer === bridge;
        })(),
        strictAssign: attempt(new Function('"use strict"; window.quinletPlayer = {};') as () => void),
        deleted: delete w.quinletPlayer,
        redefine: attempt(() => Object.defineProperty(window, "quinletPlayer", { value: 1 })),
        frozen: Object.isFrozen(bridge),
        addProperty: attempt(new Function('"use strict"; window.quinletPlayer.extra = 1;') as () => void),
        replaceCall: attempt(new Function('"use strict"; window.quinletPlayer.call = () => 1;') as () => void),
        ownKeys: Object.keys(bridge as object),
        enumerated: Object.keys(window).includes("quinletPlayer"),
        forIn: (() => {
          for (const k in window) if (k === "quinletPlayer") return true;
          return false;
        })(),
        stillThere: w.quinletPlayer === bridge,
      };
    });
    expect(result).toEqual({
      attributes: [false, false, false],
      sloppyAssign: true,
      strictAssign: "TypeError",
      deleted: false,
      redefine: "TypeError",
      frozen: true,
      addProperty: "TypeError",
      replaceCall: "TypeError",
      ownKeys: ["call"],
      enumerated: false,
      forIn: false,
      stillThere: true,
    });
  });

  it.each([
    { name: "handler name alone", call: ["quinletPlayerGetAiConfig"], args: [] },
    { name: "three further arguments", call: ["h", 1, { a: [2] }, "x"], args: [1, { a: [2] }, "x"] },
    { name: "handler name passed unchanged", call: [42, null], args: [null] },
  ])("sends player_bridge_call with $name", async ({ call, args }) => {
    const p = await bridgePage();
    await p.page.goto(`${server.origin}/app`);
    const answer = await p.page.evaluate((c) => (window as unknown as BridgeWindow).quinletPlayer.call(...c), call);
    const [record] = await p.settle();
    expect(record.command).toBe("player_bridge_call");
    expect(record.keys).toEqual(["handlerName", "args"]);
    expect(record.argsIsArray).toBe(true);
    expect(record.args).toEqual({ handlerName: call[0], args });
    expect(answer).toEqual({ answered: call[0] });
  });

  it("passes the shell's refusal through unchanged", async () => {
    const { page } = await bridgePage({ ipc: "reject" });
    await page.goto(`${server.origin}/app`);
    const refusal = await page.evaluate(() =>
      (window as unknown as BridgeWindow).quinletPlayer.call("quinletPlayerCapture").then(
        () => "resolved",
        (e: unknown) => e,
      ),
    );
    expect(refusal).toBe("Command player_bridge_call not allowed by ACL");
  });

  it.each([
    { name: "no IPC object", setup: "" },
    { name: "invoke not a function", setup: "window.__quinletIpc = { invoke: 'nope' };" },
    { name: "IPC object null", setup: "window.__quinletIpc = null;" },
  ])("rejects with the unavailable text when there is $name", async ({ setup }) => {
    const { page } = await bridgePage({ ipc: "none" });
    await page.goto(`${server.origin}/app`);
    const outcome = await page.evaluate((s) => {
      new Function(s)();
      return (window as unknown as BridgeWindow).quinletPlayer.call("quinletPlayerGetAiConfig").then(
        () => ({ resolved: true }),
        (e: unknown) => ({ isError: e instanceof Error, message: (e as Error).message }),
      );
    }, setup);
    expect(outcome).toEqual({ isError: true, message: "Quinlet Player bridge is unavailable." });
  });

  it("finds an IPC object defined after it was installed", async () => {
    const p = await bridgePage({ ipc: "none" });
    await p.page.goto(`${server.origin}/app`);
    const answer = await p.page.evaluate(() => {
      const w = window as unknown as Record<string, unknown>;
      w.__quinletIpc = { invoke: (command: string, args: unknown) => Promise.resolve({ command, args }) };
      return (window as unknown as BridgeWindow).quinletPlayer.call("late", 1);
    });
    expect(answer).toEqual({ command: "player_bridge_call", args: { handlerName: "late", args: [1] } });
  });
});

describe("window.open", () => {
  it("opens nothing and answers null", async () => {
    const { page, context } = await bridgePage();
    let popups = 0;
    context.on("page", () => popups++);
    await page.goto(`${server.origin}/app`);
    const result = await page.evaluate((url) => window.open(url, "_blank"), `${server.origin}/app`);
    expect(result).toBeNull();
    // A link's window is reported; one window.open had opened, before it, would have come first.
    await page.evaluate((url) => {
      const link = Object.assign(document.createElement("a"), { href: url, target: "_blank" });
      document.body.append(link);
      link.click();
    }, `${server.origin}/app`);
    await expect.poll(() => popups).toBe(1);
  });
});

describe("quinletPlayerPlatformReady", () => {
  it("fires before page scripts, at DOMContentLoaded, and after push, replace and popstate", async () => {
    server.html("/ready", "<script>window.__countAtFirstScript = window.__readyCount;</script>");
    const { page } = await bridgePage();
    await page.goto(`${server.origin}/ready`);
    const count = () => page.evaluate(() => (window as unknown as { __readyCount: number }).__readyCount);

    expect(
      await page.evaluate(() => (window as unknown as { __countAtFirstScript: number }).__countAtFirstScript),
    ).toBe(1);
    expect(await count()).toBe(2);

    // Queued as a microtask: not yet there when pushState returns.
    const sync = await page.evaluate(() => {
      const w = window as unknown as { __readyCount: number };
      const before = w.__readyCount;
      const result = history.pushState({ step: 1 }, "", "#pushed");
      return { before, after: w.__readyCount, result: result ?? null };
    });
    expect(sync).toEqual({ before: 2, after: 2, result: null });
    expect(await count()).toBe(3);

    await page.evaluate(() => history.replaceState({ step: 2 }, "", "#replaced"));
    expect(await count()).toBe(4);

    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          window.addEventListener("popstate", () => setTimeout(resolve, 0), { once: true });
          history.back();
        }),
    );
    expect(await count()).toBe(5);

    const events = await page.evaluate(() => (window as unknown as { __readyEvents: unknown[] }).__readyEvents);
    for (const e of events) expect(e).toEqual({ bubbles: false, cancelable: false, custom: false });
  });

  it("keeps announcing and calling after the page replaced the built-ins it uses", async () => {
    const { page } = await bridgePage();
    await page.goto(`${server.origin}/app`);
    const count = () => page.evaluate(() => (window as unknown as { __readyCount: number }).__readyCount);
    const before = await count();
    const answer = await page.evaluate(() => {
      const broken = () => {
        throw new Error("replaced by the page");
      };
      EventTarget.prototype.dispatchEvent = broken;
      window.queueMicrotask = broken;
      window.Event = broken as unknown as typeof Event;
      Function.prototype.bind = broken;
      history.pushState({ step: 1 }, "", "#pushed");
      return (window as unknown as BridgeWindow).quinletPlayer.call("h");
    });
    expect(answer).toEqual({ answered: "h" });
    expect(await count()).toBe(before + 1);
  });

  it("queues no event when pushState throws, and the caller sees the exception", async () => {
    const { page } = await bridgePage();
    await page.goto(`${server.origin}/app`);
    const outcome = await page.evaluate(async () => {
      const w = window as unknown as { __readyCount: number };
      const before = w.__readyCount;
      let thrown = "none";
      try {
        history.pushState(() => 1, "", "#unclonable");
      } catch (e) {
        thrown = (e as Error).name;
      }
      try {
        history.replaceState(null, "", "http://other.invalid/");
      } catch (e) {
        thrown += "," + (e as Error).name;
      }
      await new Promise((r) => setTimeout(r, 0));
      return { thrown, added: w.__readyCount - before };
    });
    expect(outcome).toEqual({ thrown: "DataCloneError,SecurityError", added: 0 });
  });
});

// Each page holds its load event on a slow image, provokes failures inline,
// and the marker call after a timer proves that all reports have been sent.
const HOLD_LOAD = '<img src="/slow?ms=1500">';
// For checks made while the document is still loading: far longer than any
// busy machine needs, and never awaited (the page is closed first).
const HOLD_LOAD_OPEN = '<img src="/slow?ms=120000">';

describe("start-up failure reports", () => {
  it.each([
    { name: "uncaught exception", script: "throw new Error('boom')", expected: ["Uncaught Error: boom"] },
    {
      name: "error event without a message",
      script: "window.dispatchEvent(new ErrorEvent('error'))",
      expected: ["The runtime page failed before load completed."],
    },
    {
      name: "plain error event",
      script: "window.dispatchEvent(new Event('error'))",
      expected: ["The runtime page failed before load completed."],
    },
    {
      name: "error message trimmed",
      script: "window.dispatchEvent(new ErrorEvent('error', { message: '  padded text \\n' }))",
      expected: ["padded text"],
    },
    {
      name: "white-space error message",
      script: "window.dispatchEvent(new ErrorEvent('error', { message: ' \\t ' }))",
      expected: [],
    },
    { name: "rejected with an error", script: "Promise.reject(new TypeError('bad state'))", expected: ["bad state"] },
    { name: "rejected with padded text", script: "Promise.reject('  word  ')", expected: ["word"] },
    { name: "rejected with empty text", script: "Promise.reject('')", expected: [] },
    { name: "rejected with nothing", script: "Promise.reject()", expected: ["undefined"] },
    { name: "rejected with a number", script: "Promise.reject(404)", expected: ["404"] },
    { name: "handled rejection", script: "Promise.reject(new Error('x')).catch(() => {})", expected: [] },
    { name: "failed image", script: "", extra: '<img src="/missing.png">', expected: [] },
    {
      name: "throwing ready listener",
      script:
        "window.addEventListener('quinletPlayerPlatformReady', () => { throw new Error('listener') }, { once: true })",
      expected: ["Uncaught Error: listener"],
    },
  ])("$name", async ({ script, expected, extra }) => {
    const route = `/fail-${expected.length}-${Math.random().toString(36).slice(2)}`;
    server.html(route, `${extra ?? ""}<script>${script}</script>${HOLD_LOAD_OPEN}`);
    const p = await bridgePage();
    await p.page.goto(`${server.origin}${route}`, { waitUntil: "domcontentloaded" });
    const reports = await p.settle();
    const loaded = await p.page.evaluate(() => document.readyState);
    expect(loaded).not.toBe("complete");
    expect(reports.map((r) => r.args.handlerName)).toEqual(expected.map(() => "quinletPlayerReportLoadFailure"));
    expect(reports.map((r) => r.args.args)).toEqual(
      expected.map((message) => [{ message, url: `${server.origin}${route}` }]),
    );
  });

  it("reports the address at the moment of the failure", async () => {
    server.html(
      "/moved",
      `<script>history.replaceState(null, '', '/moved?step=2#here'); throw new Error('late')</script>${HOLD_LOAD}`,
    );
    const p = await bridgePage();
    await p.page.goto(`${server.origin}/moved`, { waitUntil: "domcontentloaded" });
    const reports = await p.settle();
    expect(reports.map((r) => r.args.args)).toEqual([
      [{ message: "Uncaught Error: late", url: `${server.origin}/moved?step=2#here` }],
    ]);
  });

  it("reports nothing after the load event", async () => {
    server.html("/after", "<p>loaded</p>");
    const p = await bridgePage();
    await p.page.goto(`${server.origin}/after`);
    await p.page.evaluate(() => {
      setTimeout(() => {
        throw new Error("after load");
      }, 0);
      void Promise.reject(new Error("rejected after load"));
      window.dispatchEvent(new ErrorEvent("error", { message: "synthetic" }));
      return new Promise((r) => setTimeout(r, 50));
    });
    expect(await p.settle()).toEqual([]);
  });

  it("sends one refused report and nothing more when the shell refuses it", async () => {
    server.html("/settings-like", `<script>throw new Error('settings failure')</script>${HOLD_LOAD}`);
    const p = await bridgePage({ ipc: "reject" });
    const rejections: string[] = [];
    p.page.on("pageerror", (e) => rejections.push(e.message));
    await p.page.goto(`${server.origin}/settings-like`);
    const reports = await p.settle();
    expect(reports.map((r) => r.args.args)).toEqual([
      [{ message: "Uncaught Error: settings failure", url: `${server.origin}/settings-like` }],
    ]);
    expect(rejections).toEqual(["settings failure"]);
  });
});

describe("navigation-error report at load", () => {
  it.each([
    { status: 404, reported: true },
    { status: 500, reported: true },
    { status: 400, reported: true },
    { status: 200, reported: false },
    { status: 399, reported: false },
  ])("status $status", async ({ status, reported }) => {
    const route = `/status-${status}`;
    server.html(route, `<p>status ${status}</p>`, status);
    const p = await bridgePage();
    await p.page.goto(`${server.origin}${route}`);
    const reports = await p.settle();
    expect(reports.map((r) => [r.args.handlerName, r.args.args])).toEqual(
      reported ? [["quinletPlayerReportNavigationError", [{ status, url: `${server.origin}${route}` }]]] : [],
    );
  });

  // Other engines' navigation entries, stubbed on a 404 page: only the stubbed value counts.
  const statusStub = (value: string) =>
    `Object.defineProperty(PerformanceNavigationTiming.prototype, 'responseStatus', { get() { return ${value}; } });`;
  it.each([
    { name: "no response status (WebKitGTK)", before: statusStub("undefined"), status: null },
    { name: "status 0", before: statusStub("0"), status: null },
    { name: "status 304", before: statusStub("304"), status: null },
    { name: "a fractional status", before: statusStub("404.5"), status: null },
    { name: "a status given as text", before: statusStub("'410'"), status: 410 },
    { name: "no navigation entry", before: "performance.getEntriesByType = () => [];", status: null },
  ])("engine with $name", async ({ before, status }) => {
    server.html("/stubbed", "<p>missing page</p>", 404);
    const p = await bridgePage({ before });
    await p.page.goto(`${server.origin}/stubbed`);
    expect((await p.settle()).map((r) => r.args.args)).toEqual(
      status === null ? [] : [[{ status, url: `${server.origin}/stubbed` }]],
    );
  });

  it("reports a failure before load and the status at load, then nothing", async () => {
    server.html("/broken", `<script>Promise.reject('early')</script>${HOLD_LOAD}`, 404);
    const p = await bridgePage();
    await p.page.goto(`${server.origin}/broken`);
    await p.page.evaluate(() => {
      window.dispatchEvent(new ErrorEvent("error", { message: "after" }));
      window.dispatchEvent(new Event("load"));
    });
    const reports = await p.settle();
    expect(reports.map((r) => [r.args.handlerName, r.args.args])).toEqual([
      ["quinletPlayerReportLoadFailure", [{ message: "early", url: `${server.origin}/broken` }]],
      ["quinletPlayerReportNavigationError", [{ status: 404, url: `${server.origin}/broken` }]],
    ]);
  });
});
