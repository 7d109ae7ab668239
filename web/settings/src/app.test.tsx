import { act, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { SettingsApp } from "./App";
import type { PlayerCommands, PlayerStateSnapshot } from "./commands";
import { resolveLanguage, SETTINGS_TEXT, settingsTexts } from "./texts";
import { applyTheme } from "./theme";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("texts", () => {
  it("has the same keys in the same order in both languages", () => {
    expect(Object.keys(SETTINGS_TEXT.zh)).toEqual(Object.keys(SETTINGS_TEXT.en));
    for (const table of [SETTINGS_TEXT.zh, SETTINGS_TEXT.en]) {
      expect(table.chinese).toBe("中文");
      expect(table.english).toBe("English");
      for (const value of Object.values(table)) {
        expect(value.trim()).not.toBe("");
        expect(value).not.toMatch(/\.\.\./);
      }
    }
    expect(SETTINGS_TEXT.en.connecting).toBe("Connecting to");
  });

  it.each([
    ["system", "zh-CN", "zh"],
    ["system", "zh-Hant-HK", "zh"],
    ["system", "ZH-tw", "zh"],
    ["system", "en-US", "en"],
    ["system", "ja", "en"],
    ["system", "", "en"],
    ["en", "zh-CN", "en"],
    ["zh", "en-US", "zh"],
    ["de", "zh-CN", "de"],
  ])("resolveLanguage(%s) with tag %j is %s", (language, tag, want) => {
    expect(resolveLanguage(language, tag)).toBe(want);
  });

  it("falls back to English for a value that is neither language", () => {
    expect(settingsTexts("de", "zh-CN")).toBe(SETTINGS_TEXT.en);
  });
});

describe("applyTheme", () => {
  it("follows the media query only for system, until stopped", () => {
    const listeners = new Set<() => void>();
    const query = {
      matches: false,
      addEventListener: (_: string, f: () => void) => listeners.add(f),
      removeEventListener: (_: string, f: () => void) => listeners.delete(f),
    };
    window.matchMedia = () => query as unknown as MediaQueryList;
    const el = document.createElement("div");
    const stop = applyTheme(el, "system");
    expect(el.getAttribute("data-player-theme")).toBe("light");
    query.matches = true;
    listeners.forEach((f) => f());
    expect([el.getAttribute("data-player-theme"), el.style.colorScheme]).toEqual(["dark", "dark"]);
    stop();
    expect(listeners.size).toBe(0);
    applyTheme(el, "light")();
    expect(el.getAttribute("data-player-theme")).toBe("light");
    expect(listeners.size).toBe(0);
  });
});

describe("SettingsApp under strict mode", () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  it("starts exactly one automatic connection", async () => {
    const state: PlayerStateSnapshot = {
      config: {
        schemaVersion: 3,
        runtimeOrigin: "http://a.test",
        runtimeIdentity: null,
        language: "en",
        theme: "system",
        ai: null,
      },
      hasApiKey: false,
      secureStorageAvailable: true,
      secureStorageError: null,
      view: "connecting",
      error: null,
    };
    const calls: string[] = [];
    const record =
      <T,>(name: string, value: T) =>
      () => {
        calls.push(name);
        return Promise.resolve(value);
      };
    const commands = {
      loadState: record("load_player_state", state),
      connect: () => {
        calls.push("connect_runtime");
        return new Promise(() => undefined);
      },
    } as unknown as PlayerCommands;
    const container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    await act(async () => {
      root.render(
        <StrictMode>
          <SettingsApp commands={commands} />
        </StrictMode>,
      );
    });
    await act(async () => {
      for (let i = 0; i < 1000 && !calls.includes("connect_runtime"); i++) await new Promise((r) => setTimeout(r, 10));
    });
    expect(calls.filter((c) => c === "load_player_state").length).toBeGreaterThanOrEqual(2);
    expect(calls.filter((c) => c === "connect_runtime")).toEqual(["connect_runtime"]);
    expect(container.querySelector("[role=status]")?.textContent).toBe("Preparing operator screen…");
    act(() => root.unmount());
  });
});
