import { describe, expect, it } from "vitest";
import {
  hasOpenConversation,
  listSessions,
  newSession,
  updateSession,
  validateSessionState,
  validateWholeSessionState,
} from "./session-state";

const user = { role: "user", content: "hi", timestamp: 1 };
const assistant = {
  role: "assistant",
  content: [],
  timestamp: 2,
  stopReason: "stop",
  api: "x",
};
const toolResult = {
  role: "toolResult",
  toolCallId: "c1",
  toolName: "quinlet_ui",
  content: [],
  isError: false,
  timestamp: 3,
};
const session = (id: string, extra: object = {}) => ({
  id,
  title: "t",
  createdAt: 1,
  updatedAt: 2,
  messages: [user, assistant, toolResult],
  unread: false,
  ...extra,
});
const state = (extra: object = {}) => ({
  version: 1,
  activeSessionId: null,
  sessions: [session("a")],
  ...extra,
});

describe("validateWholeSessionState", () => {
  it.each([
    ["no record", undefined],
    ["null", null],
  ])("answers the empty state for %s", (_n, value) => {
    expect(validateWholeSessionState(value)).toEqual({
      version: 1,
      activeSessionId: null,
      sessions: [],
    });
  });

  it.each([
    ["version 2", { version: 2, activeSessionId: null, sessions: [] }, "Unsupported Player AI session state."],
    ["a list", [], "Unsupported Player AI session state."],
    ["sessions not a list", { version: 1, activeSessionId: null, sessions: {} }, "Invalid Player AI session list."],
    ["a session without id", state({ sessions: [session("")] }), "Invalid Player AI session."],
    ["a non-finite time", state({ sessions: [session("a", { updatedAt: Infinity })] }), "Invalid Player AI session."],
    ["unread not a boolean", state({ sessions: [session("a", { unread: "yes" })] }), "Invalid Player AI session."],
    [
      "a system message",
      state({
        sessions: [
          session("a", {
            messages: [{ role: "system", content: "x", timestamp: 1 }],
          }),
        ],
      }),
      "Invalid Player AI session.",
    ],
    [
      "an assistant text content",
      state({
        sessions: [session("a", { messages: [{ ...assistant, content: "x" }] })],
      }),
      "Invalid Player AI session.",
    ],
    [
      "a tool result without name",
      state({
        sessions: [session("a", { messages: [{ ...toolResult, toolName: "" }] })],
      }),
      "Invalid Player AI session.",
    ],
    [
      "a message without timestamp",
      state({
        sessions: [session("a", { messages: [{ role: "user", content: "x" }] })],
      }),
      "Invalid Player AI session.",
    ],
    [
      "a repeated id",
      state({ sessions: [session("a"), session("b"), session("a")] }),
      "Duplicate Player AI session: a",
    ],
    ["an active id that is a number", state({ activeSessionId: 3 }), "Invalid active Player AI session."],
    ["an active id of no session", state({ activeSessionId: "zz" }), "Active Player AI session does not exist."],
  ])("refuses %s", (_n, value, text) => {
    expect(() => validateWholeSessionState(value)).toThrow(text);
  });

  it("reads an absent unread as false, keeps an empty active id and drops unknown members", () => {
    const { unread: _, ...withoutUnread } = session("a");
    const stored = {
      version: 1,
      activeSessionId: "",
      sessions: [{ ...withoutUnread, colour: "red" }],
      extra: 1,
    };
    const valid = validateWholeSessionState(stored);
    expect(valid).toEqual({
      version: 1,
      activeSessionId: "",
      sessions: [{ ...session("a"), unread: false }],
    });
    expect(valid.sessions[0].messages).not.toBe(stored.sessions[0].messages);
    // Message records are the library's: shared and untouched, unknown members included.
    expect(valid.sessions[0].messages[1]).toBe(assistant);
  });
});

const indexed = (id: string, extra: object = {}) => ({
  id,
  title: "t",
  createdAt: 1,
  updatedAt: 2,
  unread: false,
  messageCount: 3,
  ...extra,
});

describe("validateSessionState", () => {
  it("keeps the index members and drops messages and unknown members", () => {
    const { messages: _, ...rest } = session("a", { colour: "red" });
    expect(validateSessionState(state({ sessions: [{ ...rest, messageCount: 4, messages: [user] }] }))).toEqual({
      version: 1,
      activeSessionId: null,
      sessions: [indexed("a", { messageCount: 4 })],
    });
  });

  it.each([
    ["no count", { messageCount: undefined }],
    ["a negative count", { messageCount: -1 }],
    ["a fractional count", { messageCount: 1.5 }],
  ])("refuses a session with %s", (_n, extra) => {
    expect(() => validateSessionState(state({ sessions: [indexed("a", extra)] }))).toThrow(
      "Invalid Player AI session.",
    );
  });

  it("checks the list and the open conversation as the earlier layout did", () => {
    expect(() => validateSessionState(state({ version: 2 }))).toThrow("Unsupported Player AI session state.");
    expect(() => validateSessionState(state({ sessions: [indexed("a"), indexed("a")] }))).toThrow(
      "Duplicate Player AI session: a",
    );
    expect(() => validateSessionState(state({ activeSessionId: "b", sessions: [indexed("a")] }))).toThrow(
      "Active Player AI session does not exist.",
    );
  });
});

describe("hasOpenConversation", () => {
  it.each([
    [null, false],
    ["", false],
    ["a", true],
  ])("active id %j: %s", (activeSessionId, open) => {
    const loaded = validateSessionState(state({ activeSessionId, sessions: [indexed("a")] }));
    expect(hasOpenConversation(loaded)).toBe(open);
  });
});

describe("session changes", () => {
  it("replaces only the named session, and refuses an unknown id", () => {
    const s = validateSessionState(state({ sessions: [indexed("a"), indexed("b")] }));
    const next = updateSession(s, "b", (x) => ({ ...x, title: "new" }));
    expect(next.sessions.map((x) => x.title)).toEqual(["t", "new"]);
    expect(next.sessions[0]).toBe(s.sessions[0]);
    expect(s.sessions[1].title).toBe("t");
    expect(() => updateSession(s, "c", (x) => x)).toThrow("Player AI session does not exist.");
  });

  it("lists matching titles case-insensitively, most recently used first, ties in stored order", () => {
    const s = {
      version: 1 as const,
      activeSessionId: null,
      sessions: [
        { ...newSession("1", "Open Settings", 10) },
        { ...newSession("2", "read the MANUAL", 30) },
        { ...newSession("3", "settings again", 10) },
        { ...newSession("4", "Other", 50) },
      ],
    };
    expect(listSessions(s).map((x) => x.id)).toEqual(["4", "2", "1", "3"]);
    expect(listSessions(s, "SETTINGS").map((x) => x.id)).toEqual(["1", "3"]);
    expect(listSessions(s, "manual").map((x) => x.id)).toEqual(["2"]);
  });
});
