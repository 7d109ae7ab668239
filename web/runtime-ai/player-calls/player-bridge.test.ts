import { describe, expect, it } from "vitest";
import { randomUuidV4, validateTransportEvent } from "./player-bridge";

describe("randomUuidV4", () => {
  it("gives version 4, RFC 4122 variant texts that differ", () => {
    const ids = Array.from({ length: 200 }, randomUuidV4);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe("validateTransportEvent", () => {
  it.each([
    [
      { requestId: " a ", type: "response", status: 200, headers: {} },
      { requestId: "a", type: "response", status: 200, headers: {} },
    ],
    [
      { type: "chunk", chunk: "", requestId: "a" },
      { requestId: "a", type: "chunk", chunk: "" },
    ],
    [
      { requestId: "a", type: "end" },
      { requestId: "a", type: "end" },
    ],
    [
      { requestId: "a", type: "error", message: "  boom " },
      { requestId: "a", type: "error", message: "boom" },
    ],
    [
      {
        requestId: "a",
        type: "response",
        status: 599,
        headers: { "content-type": "x" },
      },
      {
        requestId: "a",
        type: "response",
        status: 599,
        headers: { "content-type": "x" },
      },
    ],
  ])("accepts %j", (detail, expected) => {
    expect(validateTransportEvent(detail)).toEqual(expected);
  });

  it.each([
    [[], "Player AI transport event must be an object."],
    [{ requestId: 1, type: "end" }, "Player bridge transport requestId must be a string."],
    [{ requestId: " ", type: "end" }, "Player bridge transport requestId is required."],
    [{ requestId: "a", type: "done" }, "Player AI transport event type is invalid."],
    [{ requestId: "a", type: "end", foo: 1, bar: 2 }, "Player AI transport event contains unknown field foo."],
    [
      { requestId: "a", type: "chunk", chunk: "x", status: 200 },
      "Player AI transport event contains unknown field status.",
    ],
    [{ requestId: "a", type: "response", status: 199, headers: {} }, "Player AI transport response status is invalid."],
    [{ requestId: "a", type: "response", status: 600, headers: {} }, "Player AI transport response status is invalid."],
    [
      { requestId: "a", type: "response", status: 200.5, headers: {} },
      "Player AI transport response status is invalid.",
    ],
    [{ requestId: "a", type: "response", headers: {} }, "Player AI transport response status is invalid."],
    [
      { requestId: "a", type: "response", status: 200, headers: { a: 1 } },
      "Player AI transport response headers are invalid.",
    ],
    [
      { requestId: "a", type: "response", status: 200, headers: [] },
      "Player AI transport response headers are invalid.",
    ],
    [{ requestId: "a", type: "chunk" }, "Player bridge transport chunk must be a string."],
    [{ requestId: "a", type: "error", message: " " }, "Player bridge transport message is required."],
    [{ requestId: "a", type: "error" }, "Player bridge transport message must be a string."],
  ])("refuses %j with its message", (detail, message) => {
    expect(() => validateTransportEvent(detail)).toThrow(new Error(message));
  });
});
