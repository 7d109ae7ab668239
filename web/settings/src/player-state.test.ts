import { describe, expect, it } from "vitest";
import { errorText, showPlayerState, UNKNOWN_ERROR } from "./player-state";

describe("errorText", () => {
  it.each([
    { error: "Player network request failed: timeout", text: "Player network request failed: timeout" },
    { error: "  kept as it stands ", text: "  kept as it stands " },
    { error: "   ", text: UNKNOWN_ERROR },
    { error: new Error("from an error"), text: "from an error" },
    { error: new Error(" "), text: UNKNOWN_ERROR },
    { error: { detail: "object" }, text: UNKNOWN_ERROR },
    { error: undefined, text: UNKNOWN_ERROR },
  ])("$error", ({ error, text }) => {
    expect(errorText(error, UNKNOWN_ERROR)).toBe(text);
  });
});

describe("showPlayerState", () => {
  it("shows the loading hint until the state arrives", async () => {
    const root = document.createElement("div");
    let answer!: (v: unknown) => void;
    const shown = showPlayerState(root, () => new Promise((r) => (answer = r)));
    expect(root.querySelector("[role=status]")?.textContent).toBe("Preparing operator screen…");
    answer(null);
    await shown;
    expect(root.querySelector("pre")?.textContent).toBe("null");
  });

  it("shows the failure text without the IPC object", async () => {
    const root = document.createElement("div");
    await showPlayerState(root, undefined);
    expect(root.querySelector("[role=alert]")?.textContent).toBe(UNKNOWN_ERROR);
  });
});
