import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, startServer, type TestServer } from "../harness";
import { runBundle } from "../run-bundles.mjs";
import { openWithTools, serveFixtures, serveTools } from "./fixtures/page/support";

let browser: Browser;
let server: TestServer;
let tools: string;
// One page for the whole suite: each test loads a fresh document into it (see page.chromium.test.ts).
let shared: Page;

// A 2 × 1 PNG header is all the size reader needs.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR4nGNgYGD4z8DAwMAAAAkAAX0Jk8UAAAAASUVORK5CYII=";

beforeAll(async () => {
  let bundle: string;
  [browser, server, bundle] = await Promise.all([launchChromium(), startServer(), runBundle("page-tools")]);
  serveFixtures(server, ["actions.html"]);
  tools = serveTools(server, bundle);
  shared = await (await browser.newContext()).newPage();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function open(): Promise<Page> {
  const page = shared;
  // A test may have resized it.
  await page.setViewportSize({ width: 800, height: 600 });
  await openWithTools(page, `${server.origin}/fixtures/actions.html`, tools);
  await page.evaluate(() => {
    const w = window as any;
    w.__host = w.__page.mountHost(document);
  });
  return page;
}

describe("captureViewport", () => {
  it.each([
    ["no inline visibility", null, ""],
    ["an inline value", ["visible", ""], "visible|"],
    ["an inline important value", ["visible", "important"], "visible|important"],
  ])("hides the host for the capture and puts back %s", async (_name, inline, expected) => {
    const page = await open();
    const result = await page.evaluate(
      async ({ inline, png }) => {
        const w = window as any;
        const host: HTMLElement = w.__host.host;
        host.style.removeProperty("visibility");
        if (inline) host.style.setProperty("visibility", inline[0], inline[1]);
        let during = "";
        const capture = await w.__page.captureViewport(host, undefined, async () => {
          during = `${getComputedStyle(host).visibility}|${host.style.getPropertyPriority("visibility")}`;
          return { data: png };
        });
        const value = host.style.getPropertyValue("visibility");
        return {
          during,
          after: value === "" ? "" : `${value}|${host.style.getPropertyPriority("visibility")}`,
          capture: { ...capture, data: capture.data.length },
        };
      },
      { inline, png: PNG },
    );
    expect(result.during).toBe("hidden|important");
    expect(result.after).toBe(expected);
    expect(result.capture).toEqual({
      data: PNG.length,
      mimeType: "image/png",
      url: `${server.origin}/fixtures/actions.html`,
      viewport: { width: 800, height: 600 },
      pixels: { width: 2, height: 1 },
    });
  });

  it.each([
    ["navigates", "navigate"],
    ["resizes", "resize"],
  ])("reports a page that %s during the capture", async (_name, change) => {
    const page = await open();
    const pending = page.evaluate(
      ({ change, png }) => {
        const w = window as any;
        return w.__page
          .captureViewport(w.__host.host, undefined, () => {
            if (change === "navigate") {
              history.pushState(null, "", "#elsewhere");
              return Promise.resolve({ data: png });
            }
            w.captureStarted = true;
            return new Promise((resolve) =>
              window.addEventListener("resize", () => resolve({ data: png }), { once: true }),
            );
          })
          .then(
            () => "resolved",
            (e: Error) => e.message,
          );
      },
      { change, png: PNG },
    );
    if (change === "resize") {
      await page.waitForFunction(() => (window as any).captureStarted === true);
      await page.setViewportSize({ width: 700, height: 500 });
    }
    expect(await pending).toBe("The page changed during capture. Take a new screenshot.");
  });

  it("shows the host again at once when the run stops, failing with the stop's reason", async () => {
    const page = await open();
    const result = await page.evaluate(async () => {
      const w = window as any;
      const host: HTMLElement = w.__host.host;
      const controller = new AbortController();
      let visibleAfterAbort = "";
      const capture = w.__page.captureViewport(host, controller.signal, () => {
        setTimeout(() => {
          controller.abort(new Error("Stopped by the user."));
          visibleAfterAbort = host.style.getPropertyValue("visibility");
        }, 10);
        return new Promise(() => undefined);
      });
      try {
        await capture;
        return { error: "resolved", visibleAfterAbort };
      } catch (e) {
        return { error: (e as Error).message, visibleAfterAbort };
      }
    });
    expect(result).toEqual({ error: "Stopped by the user.", visibleAfterAbort: "" });
  });
});

describe("quinlet_capture tool", () => {
  it("refuses models without image input before calling the bridge", async () => {
    const page = await open();
    const result = await page.evaluate(async () => {
      const w = window as any;
      const calls: unknown[] = [];
      w.quinletPlayer = { call: (...args: unknown[]) => (calls.push(args), Promise.resolve({})) };
      const capture = w.__page.createPageTools(w.__host.host, false, w.__host.cursor).quinlet_capture;
      try {
        await capture.execute("c1", {});
        return { error: "resolved", calls };
      } catch (e) {
        return { error: (e as Error).message, calls };
      }
    });
    expect(result).toEqual({
      error: "The selected model does not support image input. DOM operations remain available.",
      calls: [],
    });
  });

  it("asks the Player through the bridge and answers text and image parts", async () => {
    const page = await open();
    const result = await page.evaluate(async (png) => {
      const w = window as any;
      const capture = w.__page.createPageTools(w.__host.host, true, w.__host.cursor).quinlet_capture;
      let missing = "";
      try {
        await capture.execute("c0", {});
      } catch (e) {
        missing = (e as Error).message;
      }
      const calls: unknown[] = [];
      w.quinletPlayer = { call: (...args: unknown[]) => (calls.push(args), Promise.resolve({ data: png })) };
      const answer = await capture.execute("c1", {});
      return { missing, calls, content: answer.content, details: answer.details, isError: answer.isError };
    }, PNG);
    expect(result.missing).toBe("Quinlet Player bridge is unavailable.");
    expect(result.calls).toEqual([["quinletPlayerCapture"]]);
    expect(result.content).toEqual([
      { type: "text", text: `Page: "${server.origin}/fixtures/actions.html"\nViewport: 800×600\nImage: 2×1 PNG` },
      { type: "image", data: PNG, mimeType: "image/png" },
    ]);
    expect(result.details).toEqual({
      mimeType: "image/png",
      url: `${server.origin}/fixtures/actions.html`,
      viewport: { width: 800, height: 600 },
      pixels: { width: 2, height: 1 },
    });
    expect(result.isError).toBeUndefined();
  });
});
