import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { catalogModel } from "../shared/provider-catalog";
import { axeViolations } from "./axe";
import { launchChromium, startServer, type TestServer } from "./harness";
import {
  held,
  IDENTITY,
  native,
  openSettings,
  ORIGIN,
  serveDist,
  snapshot,
  type Answer,
  type Handler,
  type OpenOptions,
} from "./settings-page";

let browser: Browser;
let server: TestServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchChromium(), startServer()]);
  await serveDist(server);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// Each check loads a fresh document, on the suite's kept page where its options allow.
const open = (handler: Handler, options: OpenOptions = {}) =>
  openSettings(browser, server, handler, { reuse: true, ...options });

const OPENAI_AI = {
  enabled: true,
  provider: "openai",
  endpoint: "https://api.openai.com/v1",
  api: "openai-responses",
  model: { id: "gpt-4", reasoning: false, input: ["text"], contextWindow: 8192, maxTokens: 8192 },
};

describe("start-up and connection", () => {
  it("connects once by itself when the Player is connecting, and stays until the window navigates", async () => {
    const p = await open(native(snapshot({ view: "connecting", runtimeOrigin: ORIGIN })));
    await expect.poll(() => p.commands()).toEqual(["load_player_state", "connect_runtime"]);
    expect(p.calls[0].args).toEqual({});
    await expect
      .poll(() => p.page.locator("main.startup[aria-busy=true] .startup-hint").textContent())
      .toBe("Preparing operator screen…");
    await p.settle();
    expect(p.commands()).toEqual(["load_player_state", "connect_runtime"]);
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it.each([
    [
      { view: "settings" as const },
      "This operator screen is not configured",
      "Please contact your commissioning technician.",
    ],
    [
      { view: "error" as const, runtimeOrigin: ORIGIN, error: "Runtime page failed during startup: x" },
      "Operator screen unavailable",
      "Please contact maintenance.",
    ],
  ])("shows the status page for %j without connecting", async (state, heading, detail) => {
    const p = await open(native(snapshot(state)));
    await expect.poll(() => p.page.locator("h1").textContent()).toBe(heading);
    expect(await p.page.locator(".status-detail").textContent()).toBe(detail);
    const icon = await p.page.locator(".status-settings svg").boundingBox();
    expect([icon?.width, icon?.height]).toEqual([20, 20]);
    await p.settle();
    expect(p.commands()).toEqual(["load_player_state"]);
    await p.close();
  });

  it("shows the settings page directly when an origin is stored", async () => {
    const p = await open(native(snapshot({ runtimeOrigin: ORIGIN })));
    await p.page.getByRole("heading", { name: "Settings" }).waitFor();
    expect(await p.page.getByLabel("Device address").inputValue()).toBe(ORIGIN);
    expect(p.commands()).toEqual(["load_player_state"]);
    await p.close();
  });

  it("retries a retryable failure every 5 s until Settings cancels, and drops the late answer", async () => {
    const failure: Answer = { err: { detail: "connect timed out", identityChanged: false, retryable: true } };
    let pendingRetry: ReturnType<typeof held> | undefined;
    const p = await open(
      native(snapshot({ view: "connecting", runtimeOrigin: ORIGIN, runtimeIdentity: IDENTITY }), {
        connect_runtime: () => failure,
        retry_runtime: () => {
          const count = p.commands().filter((c) => c === "retry_runtime").length;
          if (count < 3) return failure;
          pendingRetry = held();
          return pendingRetry.promise;
        },
      }),
      { clock: true },
    );
    const retries = () => p.calls.filter((c) => c.command === "retry_runtime");
    await expect.poll(() => p.page.locator(".status-detail").textContent()).toBe("Reconnecting…");
    expect(await p.page.locator(".device-name").textContent()).toBe("Line 3 press");
    expect(await p.page.locator("h1").textContent()).toBe("Operator screen unavailable");
    // Step the fake clock until three retries ran; each must come 5 s after
    // the failed attempt before it finished (its state reload).
    await p.settle();
    for (let step = 0; step < 40 && retries().length < 3; step++) {
      await p.page.clock.runFor(500);
      await p.settle();
    }
    const calls = p.calls.map((c) => c.command);
    expect(calls.slice(0, 8)).toEqual([
      "load_player_state",
      "connect_runtime",
      "load_player_state",
      "retry_runtime",
      "load_player_state",
      "retry_runtime",
      "load_player_state",
      "retry_runtime",
    ]);
    for (const i of [3, 5, 7]) {
      const waited = p.calls[i].at - p.calls[i - 1].at;
      expect(waited).toBeGreaterThanOrEqual(5000);
      expect(waited).toBeLessThanOrEqual(5500);
    }
    // The third retry is still running when the operator presses Settings.
    await p.page.getByRole("button", { name: "Settings" }).click();
    await p.page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
    expect(p.commands()).toContain("cancel_runtime_connection");
    pendingRetry!.release({ err: { detail: "late", identityChanged: false, retryable: true } });
    await p.page.clock.runFor(15000);
    await p.settle();
    expect(retries()).toHaveLength(3);
    expect(await p.page.getByRole("heading", { name: "Settings", level: 1 }).isVisible()).toBe(true);
    expect(p.commands().filter((c) => c === "load_player_state")).toHaveLength(1 + 3);
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("never retries a refusal text and shows it as the diagnostic", async () => {
    const p = await open(
      native(snapshot({ view: "connecting", runtimeOrigin: ORIGIN }), {
        connect_runtime: () => ({ err: "This Player command is available only to the bundled settings UI." }),
      }),
      { clock: true },
    );
    await expect.poll(() => p.page.locator(".status-detail").textContent()).toBe("Please contact maintenance.");
    await p.page.clock.runFor(12000);
    expect(p.commands()).toEqual(["load_player_state", "connect_runtime", "load_player_state"]);
    await p.page.getByRole("button", { name: "Settings" }).click();
    await p.page.getByRole("button", { name: "Diagnostic details" }).click();
    expect(await p.page.locator("pre").textContent()).toBe(
      `${ORIGIN}\nThis Player command is available only to the bundled settings UI.`,
    );
    await p.close();
  });
});

describe("device section", () => {
  it("confirms a changed device before forgetting it, saving the origin and connecting", async () => {
    const changed: Answer = {
      err: {
        detail: `Device identity changed: expected ${IDENTITY.instanceId}, received x`,
        identityChanged: true,
        retryable: false,
      },
    };
    let connects = 0;
    const p = await open(
      native(snapshot({ view: "connecting", runtimeOrigin: ORIGIN, runtimeIdentity: IDENTITY }), {
        connect_runtime: () => (++connects === 1 ? changed : { ok: null }),
        save_player_settings: () => ({ ok: snapshot({ runtimeOrigin: ORIGIN }) }),
      }),
    );
    await expect.poll(() => p.page.locator("h1").textContent()).toBe("The connected device has changed");
    expect(await p.page.locator(".status-detail").textContent()).toBe("Please contact maintenance.");
    await p.page.getByRole("button", { name: "Settings" }).click();
    const connect = p.page.getByRole("button", { name: "Connect", exact: true });
    const before = p.calls.length;
    await connect.click();
    await expect
      .poll(() => p.page.getByRole("alert").textContent())
      .toBe("This address belongs to a different device. Verify its identity before reconnecting.");
    expect(p.calls.length).toBe(before);
    await p.page.getByLabel("Device verified — allow new connection").click();
    await connect.click();
    await expect
      .poll(() => p.commands().slice(before))
      .toEqual(["forget_runtime_identity", "save_player_settings", "connect_runtime"]);
    expect(p.calls[before + 1].args).toEqual({ request: { section: "device", runtimeOrigin: ORIGIN } });
    await expect.poll(() => deviceStatus(p.page).textContent()).toBe("Saved");
    await p.close();
  });

  it("lists one entry per runtime and origin, and connects to the chosen one under its name", async () => {
    const search = held();
    const connect = held();
    const p = await open(
      native(snapshot({ runtimeOrigin: ORIGIN }), {
        discover_runtimes: () => search.promise,
        save_player_settings: (_c, a) => ({
          ok: snapshot({ runtimeOrigin: (a.request as { runtimeOrigin: string }).runtimeOrigin }),
        }),
        connect_runtime: () => connect.promise,
      }),
    );
    await p.page.getByRole("button", { name: "Search devices" }).click();
    await expect
      .poll(() => p.page.getByRole("button", { name: "Search devices" }).getAttribute("aria-busy"))
      .toBe("true");
    expect(await p.page.getByLabel("Device address").isDisabled()).toBe(true);
    search.release({
      ok: [
        { instanceId: "1", name: "Press A", origins: ["https://10.0.0.5:9210", "https://10.0.0.6:9210"] },
        { instanceId: "2", name: "Oven", origins: ["https://10.0.0.9:443"] },
      ],
    });
    const list = p.page.getByRole("list", { name: "Nearby devices" });
    await list.waitFor();
    expect(await list.getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual([
      "Connect Press A https://10.0.0.5:9210",
      "Connect Press A https://10.0.0.6:9210",
      "Connect Oven https://10.0.0.9:443",
    ]);
    await p.page.getByRole("button", { name: "Connect Press A https://10.0.0.6:9210" }).click();
    await expect.poll(() => deviceStatus(p.page).textContent()).toBe("Connecting to Press A");
    expect(p.calls.find((c) => c.command === "save_player_settings")?.args).toEqual({
      request: { section: "device", runtimeOrigin: "https://10.0.0.6:9210" },
    });
    connect.release({ err: { detail: "Runtime name is missing.", identityChanged: false, retryable: true } });
    await expect.poll(() => p.page.getByRole("alert").textContent()).toBe("Runtime name is missing.");
    await p.settle();
    expect(p.commands().filter((c) => c === "retry_runtime")).toEqual([]);
    await p.close();
  });

  it("shows an empty search and refuses an address with a path without calling the Player", async () => {
    const p = await open(native(snapshot({ runtimeOrigin: ORIGIN }), { discover_runtimes: () => ({ ok: [] }) }));
    await p.page.getByRole("button", { name: "Search devices" }).click();
    await expect.poll(() => p.page.getByText("No nearby devices found").count()).toBe(1);
    const input = p.page.getByLabel("Device address");
    await input.fill("http://192.168.1.10:9210/page");
    const before = p.calls.length;
    await input.press("Enter");
    await expect
      .poll(() => p.page.getByRole("alert").textContent())
      .toBe("Enter a device address such as http://192.168.1.10:9210 without a page path.");
    expect(await input.getAttribute("aria-invalid")).toBe("true");
    expect(p.calls.length).toBe(before);
    await p.close();
  });
});

describe("display section", () => {
  it("saves a new theme, sends nothing for the current one and follows the answer", async () => {
    const p = await open(
      native(snapshot({ runtimeOrigin: ORIGIN, theme: "light", language: "en" }), {
        save_player_settings: () => ({ ok: snapshot({ runtimeOrigin: ORIGIN, theme: "dark", language: "zh" }) }),
      }),
    );
    const html = p.page.locator("html");
    await p.page.getByRole("radio", { name: "Light" }).click();
    await p.settle();
    expect(p.commands()).toEqual(["load_player_state"]);
    expect(await html.getAttribute("data-player-theme")).toBe("light");
    expect(await html.getAttribute("lang")).toBe("en");
    await p.page.getByRole("radio", { name: "Dark" }).click();
    await expect.poll(() => html.getAttribute("data-player-theme")).toBe("dark");
    expect(p.calls.find((c) => c.command === "save_player_settings")?.args).toEqual({
      request: { section: "display", theme: "dark", language: "en" },
    });
    // The answer carried Chinese: the page follows the snapshot, not the click, and its document says so
    // in the same render.
    await expect.poll(() => p.page.locator("h1").textContent()).toBe("设置");
    expect(await html.getAttribute("lang")).toBe("zh-CN");
    await p.close();
  });

  it.each([
    ["zh-CN", "此操作屏尚未配置", "zh-CN"],
    ["fr-FR", "This operator screen is not configured", "en"],
  ])("language system with webview language %s", async (locale, heading, lang) => {
    const p = await open(native(snapshot({ language: "system" })), { locale });
    await expect.poll(() => p.page.locator("h1").textContent()).toBe(heading);
    expect(await p.page.locator("html").getAttribute("lang")).toBe(lang);
    await p.close();
  });

  it("keeps the next card in place while a change saves, and shows the choices refused meanwhile", async () => {
    const save = held();
    const p = await open(
      native(snapshot({ runtimeOrigin: ORIGIN, theme: "light", language: "en" }), {
        save_player_settings: () => save.promise,
      }),
    );
    const card = p.page.getByRole("region", { name: "Operator assistant" });
    const top = async () => (await card.boundingBox())?.y;
    const before = await top();
    await p.page.getByRole("radio", { name: "Dark" }).click();
    const chinese = p.page.getByRole("radio", { name: "中文" });
    await expect.poll(() => chinese.isDisabled()).toBe(true);
    expect(await chinese.evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).cursor])).toEqual([
      "0.5",
      "not-allowed",
    ]);
    expect(await top()).toBe(before);
    save.release({ ok: snapshot({ runtimeOrigin: ORIGIN, theme: "dark", language: "en" }) });
    await p.page.getByRole("status").filter({ hasText: "Saved" }).waitFor();
    expect(await top()).toBe(before);
    expect(await chinese.isDisabled()).toBe(false);
    await p.close();
  });

  // WCAG 1.4.11: the chosen chip stands out from the track and its neighbours by at least 3:1.
  it.each(["light", "dark"] as const)("marks the chosen theme and language visibly (%s)", async (theme) => {
    const p = await open(native(snapshot({ runtimeOrigin: ORIGIN, theme, language: "zh" })));
    await p.page.getByRole("heading", { name: "设置" }).waitFor();
    for (const [group, chosen] of [
      ["外观", theme === "dark" ? "深色" : "浅色"],
      ["界面语言", "中文"],
    ]) {
      const radios = p.page.getByRole("radiogroup", { name: group }).getByRole("radio");
      const colours = await radios.evaluateAll((els) =>
        els.map((el) => {
          const track = getComputedStyle(el.parentElement!).backgroundColor;
          const own = getComputedStyle(el).backgroundColor;
          return {
            name: el.textContent,
            on: el.getAttribute("aria-checked") === "true",
            background: own === "rgba(0, 0, 0, 0)" ? track : own,
            text: getComputedStyle(el).color,
          };
        }),
      );
      const on = colours.find((c) => c.on)!;
      expect(on.name).toBe(chosen);
      for (const off of colours.filter((c) => !c.on)) {
        expect(contrast(on.background, off.background)).toBeGreaterThanOrEqual(3);
        expect(on.text).not.toBe(off.text);
      }
    }
    expect(await axeViolations(p.page)).toEqual([]);
    await p.close();
  });

  // As every radio group: an arrow selects the next value and saves it, wrapping at the ends; the group is one
  // Tab stop, on its chosen value.
  it.each([
    ["theme", "Light", "ArrowRight", "Dark", { theme: "dark", language: "en" }],
    ["theme", "Light", "ArrowUp", "System", { theme: "system", language: "en" }],
    ["theme", "Dark", "ArrowDown", "System", { theme: "system", language: "en" }],
    ["language", "English", "ArrowLeft", "中文", { theme: "light", language: "zh" }],
  ] as const)("an arrow in the %s group selects and applies (%s, %s)", async (_group, from, arrow, to, chosen) => {
    const p = await open(
      native(snapshot({ runtimeOrigin: ORIGIN, theme: from === "Dark" ? "dark" : "light", language: "en" }), {
        save_player_settings: (_command, args) => ({
          ok: snapshot({ runtimeOrigin: ORIGIN, ...(args.request as { theme: "light"; language: "en" }) }),
        }),
      }),
    );
    const start = p.page.getByRole("radio", { name: from });
    await start.waitFor();
    const group = p.page.getByRole("radiogroup").filter({ has: start });
    expect(await group.evaluate((g) => [...g.querySelectorAll("[tabindex='0']")].map((r) => r.textContent))).toEqual([
      from,
    ]);
    await start.focus();
    await p.page.keyboard.press(arrow);
    await expect
      .poll(() => p.calls.find((c) => c.command === "save_player_settings")?.args)
      .toEqual({
        request: { section: "display", ...chosen },
      });
    const chosenRadio = group.getByRole("radio", { name: to });
    await expect.poll(() => chosenRadio.getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => chosenRadio.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await group.evaluate((g) => [...g.querySelectorAll("[tabindex='0']")].length)).toBe(1);
    expect(await chosenRadio.evaluate((el) => el.tabIndex)).toBe(0);
    if (chosen.theme !== "system")
      expect(await p.page.locator("html").getAttribute("data-player-theme")).toBe(chosen.theme);
    if (chosen.language === "zh") expect(await p.page.locator("h1").textContent()).toBe("设置");
    await p.close();
  });

  it("follows the system colour scheme only for the theme system", async () => {
    const p = await open(native(snapshot({ runtimeOrigin: ORIGIN, theme: "system" })));
    const html = p.page.locator("html");
    await expect.poll(() => html.getAttribute("data-player-theme")).toBe("light");
    await p.page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => html.getAttribute("data-player-theme")).toBe("dark");
    await p.close();
  });
});

describe("assistant section", () => {
  async function pick(p: Awaited<ReturnType<typeof openSettings>>, field: string, search: string, option: string) {
    await p.page.getByRole("combobox", { name: field }).click();
    await p.page.getByRole("combobox", { name: `Search: ${field}` }).fill(search);
    await p.page.getByRole("option", { name: option, exact: true }).click();
  }

  it("requires a key for another provider and sends the typed one with the catalogue's model", async () => {
    const p = await open(
      native(snapshot({ runtimeOrigin: ORIGIN, ai: OPENAI_AI, hasApiKey: true }), {
        save_player_settings: () => ({ err: "Player secure credential storage is unavailable: locked" }),
      }),
    );
    const key = p.page.getByLabel("API key", { exact: true });
    expect(await key.getAttribute("placeholder")).toBe("Set");
    await pick(p, "Provider", "deepseek", "DeepSeek");
    expect(await key.getAttribute("placeholder")).toBe("");
    await pick(p, "Model", "v4-pro", catalogModel("deepseek", "deepseek-v4-pro").name);
    const save = p.page.getByRole("button", { name: "Save" });
    await save.click();
    await expect.poll(() => p.page.getByRole("alert").textContent()).toBe("Enter an API key for this provider.");
    expect(p.commands()).toEqual(["load_player_state"]);
    await key.fill("  sk-new ");
    await save.click();
    await expect.poll(() => p.commands()).toEqual(["load_player_state", "save_player_settings"]);
    const request = p.calls.find((c) => c.command === "save_player_settings")!.args.request as {
      ai: { provider: string; endpoint: string; api: string; model: { id: string } };
      apiKeyUpdate: unknown;
    };
    expect(request.apiKeyUpdate).toEqual({ action: "replace", value: "  sk-new " });
    expect(request.ai).toMatchObject({
      enabled: true,
      provider: "deepseek",
      api: "openai-completions",
      model: { id: "deepseek-v4-pro" },
    });
    expect(request.ai.endpoint).toMatch(/^https:\/\/[^/]+$/);
    await expect
      .poll(() => p.page.getByRole("alert").textContent())
      .toBe("Player secure credential storage is unavailable: locked");
    // Back to the stored provider and any of its models restores the stored key.
    await key.fill("");
    await pick(p, "Provider", "openai", "OpenAI");
    await pick(p, "Model", "gpt-4o-mini", catalogModel("openai", "gpt-4o-mini").name);
    expect(await key.getAttribute("placeholder")).toBe("Set");
    await p.close();
  });

  it("clearing the stored key of a catalogue provider saves the assistant off", async () => {
    const p = await open(
      native(snapshot({ runtimeOrigin: ORIGIN, ai: OPENAI_AI, hasApiKey: true }), {
        save_player_settings: () => ({ ok: snapshot({ runtimeOrigin: ORIGIN, ai: { ...OPENAI_AI, enabled: false } }) }),
      }),
    );
    const save = p.page.getByRole("button", { name: "Save" });
    expect(await save.isDisabled()).toBe(true);
    await p.page.getByRole("button", { name: "Clear key" }).click();
    await p.page.getByText("Saving will clear the key and turn off the assistant").waitFor();
    await p.page.getByRole("button", { name: "Undo" }).click();
    expect(await save.isDisabled()).toBe(true);
    await p.page.getByRole("button", { name: "Clear key" }).click();
    await save.click();
    await expect.poll(() => p.commands()).toEqual(["load_player_state", "save_player_settings"]);
    expect(p.calls.find((c) => c.command === "save_player_settings")?.args).toEqual({
      request: { section: "assistant", ai: { ...OPENAI_AI, enabled: false }, apiKeyUpdate: { action: "clear" } },
    });
    await expect
      .poll(() => p.page.getByRole("switch", { name: "Enable operator assistant" }).getAttribute("aria-checked"))
      .toBe("false");
    await p.close();
  });

  it("reads the state again once a model list got past a keyring the page called locked", async () => {
    const locked =
      "Player secure credential storage is unavailable: Couldn't access platform storage: the keyring stayed locked";
    const ai = {
      enabled: true,
      provider: "custom",
      endpoint: "http://192.168.1.20:8000/v1",
      api: "openai-completions",
      model: { id: "llama-local", reasoning: false, input: ["text"], contextWindow: 32768, maxTokens: 4096 },
    };
    let reads = 0;
    const p = await open(
      native(null, {
        load_player_state: () => ({
          ok:
            reads++ === 0
              ? {
                  ...snapshot({ runtimeOrigin: ORIGIN, ai }),
                  secureStorageAvailable: false,
                  secureStorageError: locked,
                }
              : snapshot({ runtimeOrigin: ORIGIN, ai, hasApiKey: true }),
        }),
        discover_player_models: () => ({ ok: [ai.model] }),
      }),
    );
    await p.page.getByText(locked).waitFor();
    expect(await p.page.getByRole("button", { name: "Clear key" }).count()).toBe(0);
    await p.page.getByRole("button", { name: "Refresh models" }).click();
    await expect.poll(() => p.commands()).toEqual(["load_player_state", "discover_player_models", "load_player_state"]);
    expect(p.calls.find((c) => c.command === "discover_player_models")?.args).toEqual({
      request: { endpoint: ai.endpoint, useStoredApiKey: true },
    });
    await p.page.getByRole("button", { name: "Clear key" }).waitFor();
    expect(await p.page.getByText(locked).count()).toBe(0);
    expect(p.problems).toEqual([]);
    await p.close();
  });

  it("lists a custom service's models from its endpoint and asks before leaving unsaved changes", async () => {
    const models = [
      { id: "llama-local", reasoning: false, input: ["text"], contextWindow: 32768, maxTokens: 4096 },
      { id: "qwen-local", reasoning: true, input: ["text", "image"], contextWindow: 65536, maxTokens: 8192 },
    ];
    const p = await open(
      native(snapshot({ runtimeOrigin: ORIGIN }), { discover_player_models: () => ({ ok: models }) }),
    );
    await p.page.getByRole("switch", { name: "Enable operator assistant" }).click();
    await pick(p, "Provider", "custom", "Custom service");
    await p.page.getByLabel("Model endpoint").fill("http://192.168.1.20:8000/v1/?x=1");
    await p.page.getByRole("button", { name: "Refresh models" }).click();
    await expect.poll(() => p.page.getByRole("alert").textContent()).toContain("without credentials, query parameters");
    expect(p.commands()).toEqual(["load_player_state"]);
    await p.page.getByLabel("Model endpoint").fill(" http://192.168.1.20:8000/v1/ ");
    await p.page.getByRole("button", { name: "Refresh models" }).click();
    await expect.poll(() => p.page.getByLabel("Model endpoint").inputValue()).toBe("http://192.168.1.20:8000/v1");
    expect(p.calls.find((c) => c.command === "discover_player_models")?.args).toEqual({
      request: { endpoint: "http://192.168.1.20:8000/v1", useStoredApiKey: false },
    });
    expect(await p.page.getByRole("combobox", { name: "Model" }).textContent()).toBe("llama-local");

    await p.page.getByRole("button", { name: "Back to operator screen" }).click();
    await p.page.getByRole("alertdialog", { name: "Unsaved changes" }).waitFor();
    await p.page.getByRole("button", { name: "Keep editing" }).click();
    expect(p.commands()).not.toContain("retry_runtime");
    await p.page.getByRole("button", { name: "Back to operator screen" }).click();
    await p.page.getByRole("button", { name: "Discard changes" }).click();
    await expect.poll(() => p.commands()).toContain("retry_runtime");
    expect(p.problems).toEqual([]);
    await p.close();
  });
});

describe("focus", () => {
  type Opened = Awaited<ReturnType<typeof openSettings>>;
  const custom = async (p: Opened) => {
    await p.page.getByRole("switch", { name: "Enable operator assistant" }).click();
    await p.page.getByRole("combobox", { name: "Provider" }).click();
    await p.page.getByRole("combobox", { name: "Search: Provider" }).fill("custom");
    await p.page.getByRole("option", { name: "Custom service", exact: true }).click();
    await p.page.getByLabel("Model endpoint").fill("http://192.168.1.20:8000/v1");
  };
  // Every control is disabled while a task runs; the one used by keyboard has the focus again after it.
  it.each([
    ["a theme", "radio", "Dark", null],
    ["a language", "radio", "中文", null],
    ["Search devices", "button", "Search devices", null],
    ["Refresh models", "button", "Refresh models", custom],
  ] as const)("%s keeps the focus through its task", async (_name, role, name, before) => {
    const task = held();
    const p = await open(
      native(snapshot({ runtimeOrigin: ORIGIN }), {
        save_player_settings: () => task.promise,
        discover_runtimes: () => task.promise,
        discover_player_models: () => task.promise,
      }),
    );
    await before?.(p);
    const control = await p.page.getByRole(role, { name }).elementHandle();
    await control!.focus();
    await p.page.keyboard.press("Enter");
    await expect.poll(() => p.commands().length).toBe(2);
    const answers: Record<string, Answer> = {
      save_player_settings: { ok: snapshot({ runtimeOrigin: ORIGIN, language: name === "中文" ? "zh" : "en" }) },
      discover_runtimes: { ok: [] },
      discover_player_models: {
        ok: [{ id: "llama-local", reasoning: false, input: ["text"], contextWindow: 32768, maxTokens: 4096 }],
      },
    };
    task.release(answers[p.commands()[1]]);
    await expect.poll(() => p.page.evaluate((c) => document.activeElement === c, control!)).toBe(true);
    await p.close();
  });
  // Without it the focus left the page and each Tab went to the window's own widgets.
  it.each(["Escape", "Keep editing"])("the unsaved-changes dialog closed by %s gives the focus back", async (how) => {
    const p = await open(native(snapshot({ runtimeOrigin: ORIGIN })));
    await custom(p);
    const back = p.page.getByRole("button", { name: "Back to operator screen" });
    await back.focus();
    await p.page.keyboard.press("Enter");
    await p.page.getByRole("alertdialog", { name: "Unsaved changes" }).waitFor();
    if (how === "Escape") await p.page.keyboard.press("Escape");
    else await p.page.getByRole("button", { name: how }).press("Enter");
    await p.page.getByRole("alertdialog").waitFor({ state: "detached" });
    await expect.poll(() => back.evaluate((b) => document.activeElement === b)).toBe(true);
    await p.page.keyboard.press("Tab");
    expect(await p.page.evaluate(() => document.activeElement !== document.body)).toBe(true);
    await p.close();
  });
});

// The device card's own status line (every card keeps one, empty or not).
const deviceStatus = (page: Page) => page.getByRole("region", { name: "Device" }).getByRole("status").last();

function luminance(colour: string): number {
  const [r, g, b] = (colour.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
    const c = Number(v) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
