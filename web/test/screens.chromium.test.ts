// Renders every view of the settings page in both themes, checks that none
// logs an error or a policy violation, and keeps a PNG of each for a person to
// look at (QUINLET_SCREENSHOT_DIR, default a folder under the system temp dir).
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, startServer, type TestServer } from "./harness";
import { held, IDENTITY, native, openSettings, ORIGIN, serveDist, snapshot } from "./settings-page";

const outDir = process.env.QUINLET_SCREENSHOT_DIR ?? path.join(os.tmpdir(), "quinlet-settings-screens");
let browser: Browser;
let server: TestServer;

beforeAll(async () => {
  mkdirSync(outDir, { recursive: true });
  [browser, server] = await Promise.all([launchChromium(), startServer()]);
  await serveDist(server);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const CUSTOM_AI = {
  enabled: true,
  provider: "custom",
  endpoint: "http://192.168.1.20:8000/v1",
  api: "openai-completions",
  model: { id: "llama-local", reasoning: false, input: ["text"], contextWindow: 32768, maxTokens: 4096 },
};

describe.each(["light", "dark"] as const)("%s theme", (scheme) => {
  const shot = (name: string) => path.join(outDir, `${name}-${scheme}.png`);
  const theme = "system" as const;

  it("loading", async () => {
    const p = await openSettings(
      browser,
      server,
      native(snapshot({ view: "connecting", runtimeOrigin: ORIGIN, theme }), { connect_runtime: () => held().promise }),
      { colorScheme: scheme },
    );
    await p.page.waitForTimeout(800);
    await p.page.screenshot({ path: shot("loading") });
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("welcome, in Chinese", async () => {
    const p = await openSettings(browser, server, native(snapshot({ theme, language: "zh" })), { colorScheme: scheme });
    await p.page.locator("h1").waitFor();
    await p.page.screenshot({ path: shot("welcome-zh") });
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("error with retries", async () => {
    const p = await openSettings(
      browser,
      server,
      native(snapshot({ view: "connecting", runtimeOrigin: ORIGIN, runtimeIdentity: IDENTITY, theme }), {
        connect_runtime: () => ({ err: { detail: "connect timed out", identityChanged: false, retryable: true } }),
      }),
      { colorScheme: scheme },
    );
    await p.page.getByText("Reconnecting…").waitFor();
    await p.page.screenshot({ path: shot("error") });
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("settings, with a changed device, found devices and a custom service", async () => {
    const p = await openSettings(
      browser,
      server,
      native(
        snapshot({
          view: "connecting",
          runtimeOrigin: ORIGIN,
          runtimeIdentity: IDENTITY,
          theme,
          ai: CUSTOM_AI,
          hasApiKey: true,
        }),
        {
          connect_runtime: () => ({
            err: { detail: "Device identity changed: expected a, received b", identityChanged: true, retryable: false },
          }),
          discover_runtimes: () => ({
            ok: [{ instanceId: "1", name: "Press A", origins: ["https://10.0.0.5:9210", "https://10.0.0.6:9210"] }],
          }),
        },
      ),
      { colorScheme: scheme },
    );
    await p.page.getByRole("button", { name: "Settings" }).click();
    await p.page.getByRole("button", { name: "Search devices" }).click();
    await p.page.getByRole("list", { name: "Nearby devices" }).waitFor();
    await p.page.getByRole("button", { name: "Clear key" }).click();
    await p.page.getByRole("button", { name: "Diagnostic details" }).click();
    await p.page.waitForTimeout(300);
    await p.page.screenshot({ path: shot("settings"), fullPage: true });
    await p.page.getByRole("button", { name: "Back to operator screen" }).click();
    await p.page.getByRole("alertdialog").waitFor();
    await p.page.waitForTimeout(300);
    await p.page.screenshot({ path: shot("unsaved-dialog") });
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("provider list, in Chinese", async () => {
    const p = await openSettings(browser, server, native(snapshot({ runtimeOrigin: ORIGIN, theme, language: "zh" })), {
      colorScheme: scheme,
    });
    await p.page.getByRole("switch").click();
    await p.page.getByRole("combobox", { name: "供应商" }).click();
    await p.page.getByRole("combobox", { name: "搜索: 供应商" }).fill("qwen");
    await p.page.waitForTimeout(300);
    await p.page.screenshot({ path: shot("provider-zh") });
    expect(p.problems).toEqual([]);
    await p.close();
  });
});
