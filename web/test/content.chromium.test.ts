import { readFile } from "node:fs/promises";
import path from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { distDir, distFile, launchChromium, openBridgePage, startServer, type TestServer } from "./harness";

// The settings pages' policy, as the shell sends it.
const POLICY =
  "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

let browser: Browser;
let server: TestServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchChromium(), startServer()]);
  const manifest = JSON.parse(distFile("asset-manifest.json")) as { assets: string[]; cspScripts: string[] };
  const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  for (const asset of manifest.assets) {
    const body = await readFile(path.join(distDir, asset));
    const route = asset === "/index.html" ? "/" : asset;
    server.route(route, (_req, res) => {
      const type = types[path.extname(asset)];
      res.writeHead(200, {
        "content-type": `${type}; charset=utf-8`,
        ...(type === "text/html" ? { "content-security-policy": POLICY } : {}),
      });
      res.end(body);
    });
  }
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

function watchViolations(page: Page): string[] {
  const violations: string[] = [];
  page.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  page.on("pageerror", (e) => violations.push(e.message));
  return violations;
}

describe("settings page", () => {
  it("shows the Player's state as text under the settings policy", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const violations = watchViolations(page);
    await page.addInitScript(() => {
      const w = window as unknown as Record<string, unknown>;
      w.__commands = [];
      w.__quinletIpc = {
        invoke(command: string, args: unknown) {
          (w.__commands as unknown[]).push([command, args]);
          return Promise.resolve({ config: { runtimeOrigin: "<b>https://a.test</b>" }, view: "settings" });
        },
      };
    });
    await page.goto(`${server.origin}/`);
    const state = page.locator("pre.player-state");
    await state.waitFor();
    expect(JSON.parse((await state.textContent()) ?? "")).toEqual({
      config: { runtimeOrigin: "<b>https://a.test</b>" },
      view: "settings",
    });
    expect(await page.locator("b").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __commands: unknown }).__commands)).toEqual([
      ["load_player_state", {}],
    ]);
    expect(await page.evaluate(() => getComputedStyle(document.body).minWidth)).toBe("320px");
    expect(violations).toEqual([]);
    await context.close();
  });

  it("shows a refusal's text", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(() => {
      (window as unknown as Record<string, unknown>).__quinletIpc = {
        invoke: () => Promise.reject("Player configuration is invalid: <i>bad</i>"),
      };
    });
    await page.goto(`${server.origin}/`);
    const alert = page.locator("[role=alert]");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("Player configuration is invalid: <i>bad</i>");
    await context.close();
  });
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
