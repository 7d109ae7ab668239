import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { distFile, launchChromium, openBridgePage, startServer, type TestServer } from "./harness";

let browser: Browser;
let server: TestServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchChromium(), startServer()]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("in-page assistant placeholder", () => {
  const mounted = (page: Page) =>
    page.evaluate(() => (window as unknown as { __playerAiMounted?: unknown }).__playerAiMounted ?? null);

  it("mounts once in an http top-level document with the bridge", async () => {
    server.html("/runtime", "<p>runtime</p>");
    const p = await openBridgePage(browser);
    await p.page.goto(`${server.origin}/runtime`);
    const script = distFile("runtime-ai/player-ai.js");
    await p.page.evaluate((s) => (0, eval)(s), script);
    expect(await mounted(p.page)).toBe(true);
    await p.page.evaluate((s) => (0, eval)(s), script);
    expect(await mounted(p.page)).toBe(true);
    await p.context.close();
  });

  it("stays out of pages without the bridge, frames and non-http documents", async () => {
    const script = distFile("runtime-ai/player-ai.js");
    server.html("/plain", "<p>no bridge</p>");
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${server.origin}/plain`);
    await page.evaluate((s) => (0, eval)(s), script);
    expect(await mounted(page)).toBeNull();
    await context.close();

    server.html("/framed", '<iframe src="/plain"></iframe>');
    const p = await openBridgePage(browser);
    await p.page.goto(`${server.origin}/framed`);
    const frame = p.page.frames().find((f) => f !== p.page.mainFrame())!;
    await frame.evaluate((s) => {
      (window as unknown as { quinletPlayer: unknown }).quinletPlayer = {};
      (0, eval)(s);
    }, script);
    expect(await frame.evaluate(() => (window as unknown as { __playerAiMounted?: unknown }).__playerAiMounted ?? null)).toBeNull();

    await p.page.goto("about:blank");
    await p.page.evaluate((s) => (0, eval)(s), script);
    expect(await mounted(p.page)).toBeNull();
    await p.context.close();
  });
});
