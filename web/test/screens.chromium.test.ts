// Renders every view of the settings page in English and light and in Chinese and dark, checks that
// none logs an error or a policy violation or shows an accessibility fault (axe, every rule and
// impact), and keeps a PNG of each for a person to look at (QUINLET_SCREENSHOT_DIR, default a folder
// under the system temp dir).
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SETTINGS_TEXT } from "../settings/src/texts";
import { axeViolations } from "./axe";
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

describe.each([
  ["light", "en"],
  ["dark", "zh"],
] as const)("%s theme, language %s", (scheme, language) => {
  const shot = (name: string) => path.join(outDir, `${name}-${language}-${scheme}.png`);
  const theme = "system" as const;
  const t = SETTINGS_TEXT[language];

  it("loading", async () => {
    const p = await openSettings(
      browser,
      server,
      native(snapshot({ view: "connecting", runtimeOrigin: ORIGIN, theme, language }), {
        connect_runtime: () => held().promise,
      }),
      { colorScheme: scheme },
    );
    // The hint fades in after a moment: measured once it is fully there.
    await expect.poll(() => p.page.locator(".startup-hint").evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
    await p.page.screenshot({ path: shot("loading") });
    expect(await p.page.getByRole("heading", { level: 1 }).textContent()).toBe(t.loading);
    expect(await axeViolations(p.page)).toEqual([]);
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("welcome", async () => {
    const p = await openSettings(browser, server, native(snapshot({ theme, language })), { colorScheme: scheme });
    await p.page.getByRole("heading", { name: t.notConfigured }).waitFor();
    await p.page.screenshot({ path: shot("welcome") });
    expect(await axeViolations(p.page)).toEqual([]);
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("error with retries", async () => {
    const p = await openSettings(
      browser,
      server,
      native(snapshot({ view: "connecting", runtimeOrigin: ORIGIN, runtimeIdentity: IDENTITY, theme, language }), {
        connect_runtime: () => ({ err: { detail: "connect timed out", identityChanged: false, retryable: true } }),
      }),
      { colorScheme: scheme },
    );
    await p.page.getByText(t.reconnecting).waitFor();
    await p.page.screenshot({ path: shot("error") });
    expect(await axeViolations(p.page)).toEqual([]);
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
          language,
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
    await p.page.getByRole("button", { name: t.settings }).click();
    await p.page.getByRole("button", { name: t.searchDevices }).click();
    await p.page.getByRole("list", { name: t.nearbyDevices }).waitFor();
    await p.page.getByRole("button", { name: t.clearKey }).click();
    await p.page.getByRole("button", { name: t.diagnostics }).click();
    await p.page.waitForTimeout(300);
    await p.page.screenshot({ path: shot("settings"), fullPage: true });
    expect(await axeViolations(p.page)).toEqual([]);
    await p.page.getByRole("button", { name: t.back }).click();
    await p.page.getByRole("alertdialog").waitFor();
    await p.page.waitForTimeout(300);
    await p.page.screenshot({ path: shot("unsaved-dialog") });
    expect(await axeViolations(p.page)).toEqual([]);
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("provider list", async () => {
    const p = await openSettings(browser, server, native(snapshot({ runtimeOrigin: ORIGIN, theme, language })), {
      colorScheme: scheme,
    });
    await p.page.getByRole("switch").click();
    await p.page.getByRole("combobox", { name: t.provider }).click();
    await p.page.getByRole("combobox", { name: `${t.search}: ${t.provider}` }).fill("qwen");
    await p.page.waitForTimeout(300);
    await p.page.screenshot({ path: shot("provider") });
    expect(await p.page.getByRole("dialog", { name: t.provider }).count()).toBe(1);
    expect(await axeViolations(p.page)).toEqual([]);
    expect(p.problems).toEqual([]);
    await p.close();
  });
});
