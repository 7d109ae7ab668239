import { describe, expect, it } from "vitest";
import { conversationBody } from "./ConversationArea";

describe("conversationBody", () => {
  const row = { id: "a", title: "Pump", createdAt: 1, updatedAt: 2, messages: [], unread: false };
  const message = { role: "user", content: "hi", timestamp: 1 } as never;
  it.each([
    // name, loaded, open conversation, rows, messages, body
    ["nothing read yet", false, null, [], [], "reading"],
    ["the launcher's rows, none open", false, null, [row], [], "history"],
    ["an open conversation whose messages are still being read", false, "a", [row], [], "reading"],
    ["read: no conversation open", true, null, [], [], "history"],
    ["read: the open conversation", true, "a", [row], [message], "messages"],
    ["read: an open conversation without messages yet", true, "a", [row], [], "messages"],
  ] as const)("%s", (_name, loaded, activeSessionId, sessions, messages, body) => {
    const state = { version: 1, activeSessionId, sessions: [...sessions] } as never;
    expect(conversationBody({ loaded, state, messages: [...messages] })).toBe(body);
  });
});
