import { describe, expect, it } from "vitest";
import { errorText } from "./error-text";

class NamedError extends Error {
  override name = "TypeError";
}

describe("errorText", () => {
  it.each([
    ["Player network request failed: timeout", "Player network request failed: timeout"],
    ["  kept as it stands ", "  kept as it stands "],
    ["   ", "fallback"],
    [new Error("from an error"), "from an error"],
    [new Error(" "), "fallback"],
    [{ detail: "object" }, "fallback"],
    [undefined, "fallback"],
  ])("with a fallback: %j", (error, text) => {
    expect(errorText(error, { fallback: "fallback" })).toBe(text);
  });

  it.each([
    ["bridge refusal", "bridge refusal", "bridge refusal"],
    [new NamedError("Failed to fetch"), "Failed to fetch", "TypeError: Failed to fetch"],
    [new Error(""), "", "Error"],
    [{ message: "from another frame" }, "from another frame", "[object Object]"],
    [42, "42", "42"],
    [null, "null", "null"],
  ])("%j: message %j, with its name %j", (error, message, named) => {
    expect(errorText(error)).toBe(message);
    expect(errorText(error, { withName: true })).toBe(named);
  });
});
