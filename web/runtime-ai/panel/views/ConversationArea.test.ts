import { describe, expect, it } from "vitest";
import { conversationBody, readUnderWay } from "./ConversationArea";

describe("conversationBody", () => {
  const row = { id: "a", title: "Pump", createdAt: 1, updatedAt: 2, messages: [], unread: false };
  const message = { role: "user", content: "hi", timestamp: 1 } as never;
  it.each([
    // name, loaded, a read under way, open conversation, rows, messages, body
    ["nothing read yet", false, true, null, [], [], "reading"],
    ["the launcher's rows, none open", false, true, null, [row], [], "history"],
    ["an open conversation whose messages are still being read", false, true, "a", [row], [], "reading"],
    ["nothing to read (no key, a failed lookup or read)", false, false, null, [], [], "history"],
    ["nothing to read, the launcher's open conversation", false, false, "a", [row], [], "history"],
    ["read: no conversation open", true, false, null, [], [], "history"],
    ["read: the open conversation", true, false, "a", [row], [message], "messages"],
    ["read: an open conversation without messages yet", true, false, "a", [row], [], "messages"],
  ] as const)("%s", (_name, loaded, reading, activeSessionId, sessions, messages, body) => {
    const state = { version: 1, activeSessionId, sessions: [...sessions] } as never;
    expect(conversationBody({ loaded, state, messages: [...messages] }, reading)).toBe(body);
  });
});

describe("readUnderWay", () => {
  it.each([
    // name, loaded, read failed, key, initialization error, under way
    ["reading for a key", false, false, "k", undefined, true],
    ["read", true, false, "k", undefined, false],
    ["the read failed", false, true, "k", undefined, false],
    ["no deployment key", false, false, null, undefined, false],
    ["the deployment lookup failed", false, false, null, "Error: deployment lookup failed", false],
  ] as const)("%s", (_name, loaded, readFailed, key, initializationError, underWay) => {
    expect(readUnderWay({ loaded, readFailed }, key, initializationError)).toBe(underWay);
  });
});
