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

beforeAll(async () => {
  let bundle: string;
  [browser, server, bundle] = await Promise.all([launchChromium(), startServer(), runBundle("page-tools")]);
  serveFixtures(server, ["actions.html"]);
  tools = serveTools(server, bundle);
  shared = await (await browser.newContext({ viewport: { width: 1000, height: 700 } })).newPage();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function open(reducedMotion: "reduce" | "no-preference" = "no-preference"): Promise<Page> {
  const page = shared;
  await page.emulateMedia({ reducedMotion });
  await openWithTools(page, `${server.origin}/fixtures/actions.html`, tools);
  await page.evaluate(() => {
    const w = window as any;
    // Counts frame requests, then mounts the stand-in host with its cursor.
    w.frameRequests = 0;
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => {
      w.frameRequests++;
      return request(cb);
    };
    w.__host = w.__page.mountHost(document);
  });
  return page;
}

describe("cursor travel", () => {
  it("travels to the target's centre over several frames, visibly, and lands on it", async () => {
    const page = await open();
    const result = await page.evaluate(async () => {
      const w = window as any;
      const { cursor } = w.__host;
      const el = cursor.element as HTMLElement;
      // The travel always spans the same frames, whatever the machine's load.
      w.__page.paceFramesByPageClock(window);
      const samples: string[] = [];
      let sampling = true;
      const sample = () => {
        samples.push(`${el.hasAttribute("data-visible")}|${el.style.transform}|${el.style.opacity}`);
        if (sampling) requestAnimationFrame(sample);
      };
      cursor.begin();
      await cursor.moveTo(() => ({ x: 900, y: 600 }));
      requestAnimationFrame(sample);
      await cursor.moveTo(() => ({ x: 100, y: 60 }));
      sampling = false;
      return { samples, final: el.style.transform, structure: el.outerHTML, style: getComputedStyle(el).willChange };
    });
    const positions = result.samples.map((s) => /translate3d\(([-\d.]+)px, ([-\d.]+)px/.exec(s)!.slice(1).map(Number));
    expect(result.samples.every((s) => s.startsWith("true|"))).toBe(true);
    // In between the ends, not jumping there.
    expect(positions.filter(([x, y]) => x < 880 && x > 96 && y < 580 && y > 56).length).toBeGreaterThan(3);
    expect(result.final).toMatch(/^translate3d\(88px, 48px, 0(px)?\) rotate\(/);
    expect(result.structure).toMatch(
      /^<div class="player-cursor" aria-hidden="true" [^>]*><div class="player-cursor-image-offset"><canvas /,
    );
    // Drawn from its bitmap (no image URL, which a page policy may refuse), at twice its shown size.
    expect(result.structure).toMatch(/<canvas class="player-cursor-arrow" width="46" height="48">/);
    expect(result.style).toBe("transform");
  });

  it("shows the cursor at the target at once with reduced motion", async () => {
    const page = await open("reduce");
    const result = await page.evaluate(async () => {
      const w = window as any;
      const { cursor } = w.__host;
      cursor.begin();
      await cursor.moveTo(() => ({ x: 900, y: 600 }));
      await cursor.moveTo(() => ({ x: 100, y: 60 }));
      return { transform: cursor.element.style.transform, frames: w.frameRequests };
    });
    expect(result.transform).toMatch(/^translate3d\(88px, 48px, 0(px)?\) rotate\(316deg\) scale\(1, 1\)$/);
    expect(result.frames).toBe(0);
  });

  it.each([
    [
      "target gone after the travel",
      "gone",
      "The target became invisible during cursor travel. Take a new DOM snapshot.",
    ],
    [
      "target still moving after two travels",
      "moving",
      "The target moved during cursor travel. Take a new DOM snapshot.",
    ],
    ["cursor cancelled by the panel", "cancel", "Cursor movement cancelled."],
    ["run stopped", "abort", "Stopped by the user."],
  ])("fails when the %s", async (_name, mode, message) => {
    const page = await open();
    const result = await page.evaluate(async (mode) => {
      const w = window as any;
      const { cursor } = w.__host;
      cursor.begin();
      await cursor.moveTo(() => ({ x: 50, y: 50 }));
      let calls = 0;
      const controller = new AbortController();
      const target = () => {
        calls++;
        if (mode === "gone" && calls > 1) return null;
        if (mode === "moving") return { x: 300 + calls * 250, y: 400 };
        return { x: 800, y: 500 };
      };
      if (mode === "cancel") setTimeout(() => cursor.cancel(), 50);
      if (mode === "abort") setTimeout(() => controller.abort(new Error("Stopped by the user.")), 50);
      try {
        await cursor.moveTo(target, controller.signal);
        return { error: "resolved", visible: false };
      } catch (e) {
        return {
          error: (e as Error).message,
          name: (e as Error).name,
          visible: cursor.element.hasAttribute("data-visible"),
        };
      }
    }, mode);
    expect(result.error).toBe(message);
    if (mode === "cancel") expect(result.name).toBe("AbortError");
    if (mode === "cancel" || mode === "abort") expect(result.visible).toBe(false);
  });

  it("acts without travel on an element clipped by a scrolling ancestor", async () => {
    const page = await open();
    const result = await page.evaluate(async () => {
      const w = window as any;
      const kit = w.__page;
      const operator = new kit.PageOperator(document, w.__host.host, w.__host.cursor);
      operator.snapshot();
      const ref = operator.refOf(document.getElementById("clipped"));
      w.__host.cursor.begin();
      const before = w.frameRequests;
      const res = await kit.runPageOperation(operator, { actions: [{ action: "click", ref, delayMs: 0 }] });
      return {
        status: res.status,
        log: w.log,
        frames: w.frameRequests - before,
        point: kit.cursorTargetPoint(document.getElementById("clipped"), document),
      };
    });
    expect(result.status).toBe("completed");
    expect(result.point).toBeNull();
    expect(result.log).toContain("click@clipped");
    expect(result.frames).toBe(0);
  });

  it("fails a coordinate action whose element is replaced during the travel", async () => {
    const page = await open();
    const error = await page.evaluate(async () => {
      const w = window as any;
      const kit = w.__page;
      const operator = new kit.PageOperator(document, w.__host.host, w.__host.cursor);
      w.__host.cursor.begin();
      await w.__host.cursor.moveTo(() => ({ x: 900, y: 100 }));
      setTimeout(() => {
        const old = document.getElementById("target")!;
        const copy = old.cloneNode(true) as HTMLElement;
        old.replaceWith(copy);
      }, 30);
      const res = await kit.runPageOperation(operator, { actions: [{ action: "click", x: 100, y: 60, delayMs: 0 }] });
      return res.steps[0].error;
    });
    expect(error).toBe("The element at this location changed during cursor travel. Take a new DOM snapshot.");
  });

  it("removes its element on dispose", async () => {
    const page = await open();
    const left = await page.evaluate(() => {
      const { cursor, root } = (window as any).__host;
      cursor.dispose();
      return root.querySelectorAll(".player-cursor").length;
    });
    expect(left).toBe(0);
  });
});
