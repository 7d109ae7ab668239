import { afterEach, describe, expect, it, vi } from "vitest";
import { readDeploymentKey } from "./deployment";
import { mountAssistant, type PanelInputs, type PanelLanguage } from "./mount";
import { readSettingsSnapshot, type PlayerSettingsSnapshot } from "./settings-snapshot";
import { PLATFORM_READY_EVENT } from "../player-calls/player-bridge";

vi.mock("./settings-snapshot", () => ({ readSettingsSnapshot: vi.fn() }));
vi.mock("./deployment", () => ({ readDeploymentKey: vi.fn() }));

type MountedWindow = Window & { quinletPlayer?: unknown; __playerAiMounted?: boolean };

function mountWithFailingStart(setting: PlayerSettingsSnapshot["language"], browserLanguage: string) {
  vi.spyOn(window.navigator, "language", "get").mockReturnValue(browserLanguage);
  vi.mocked(readSettingsSnapshot).mockResolvedValue({
    kind: "quinlet-player",
    language: setting,
    theme: "light",
    ai: null,
  });
  // The start fails after the settings were read.
  vi.mocked(readDeploymentKey).mockRejectedValue(new Error("deployment lookup failed"));
  (window as MountedWindow).quinletPlayer = {};
  const renders: PanelInputs<null>[] = [];
  const mounted = mountAssistant<null, object>({
    sheets: [],
    createCursor: () => null,
    disposeCursor: () => {},
    createView: () => ({}),
    render: (_view, inputs) => renders.push(inputs),
    unmount: () => {},
  });
  return { mounted, renders };
}

afterEach(() => {
  window.dispatchEvent(new Event("pagehide"));
  delete (window as MountedWindow).__playerAiMounted;
  delete (window as MountedWindow).quinletPlayer;
  vi.restoreAllMocks();
});

describe("mountAssistant start-up failure", () => {
  it.each<[PlayerSettingsSnapshot["language"], string, PanelLanguage]>([
    ["en", "zh-CN", "en"],
    ["zh", "en-US", "zh"],
    ["system", "zh-TW", "zh"],
    ["system", "fr-FR", "en"],
  ])("setting %s with browser language %s shows the failure in %s", async (setting, browser, expected) => {
    const { mounted, renders } = mountWithFailingStart(setting, browser);
    expect(mounted).toBe(true);
    await vi.waitFor(() => expect(renders.some((r) => r.initializationError !== undefined)).toBe(true));
    const failure = renders.find((r) => r.initializationError !== undefined)!;
    expect(failure.initializationError).toContain("deployment lookup failed");
    expect(failure.language).toBe(expected);
    // The launcher drawn before the failure spoke the same language.
    expect(renders[0].language).toBe(expected);
    expect(document.querySelector("[data-player-ai]")?.getAttribute("lang")).toBe(expected === "zh" ? "zh-CN" : "en");
  });

  it("marks the host with the language of its texts, and follows a switch at once", async () => {
    const { renders } = mountWithFailingStart("en", "en-US");
    const lang = () => document.querySelector("[data-player-ai]")?.getAttribute("lang");
    await vi.waitFor(() => expect(renders.some((r) => r.initializationError !== undefined)).toBe(true));
    expect(lang()).toBe("en");
    vi.mocked(readSettingsSnapshot).mockResolvedValue({
      kind: "quinlet-player",
      language: "zh",
      theme: "light",
      ai: null,
    });
    window.dispatchEvent(new Event(PLATFORM_READY_EVENT));
    await vi.waitFor(() => expect(renders.at(-1)?.language).toBe("zh"));
    expect(lang()).toBe("zh-CN");
  });
});
