import { describe, expect, it } from "vitest";
import {
  hasOpenConversation,
  listSessions,
  newSession,
  updateSession,
  isStoredMessage,
  movableSession,
  readIndexRecord,
  validateSessionState,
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

describe("the message rule", () => {
  it.each([
    ["a user text", user, true],
    ["an assistant reply", assistant, true],
    ["a tool result", toolResult, true],
    ["a system message", { role: "system", content: "x", timestamp: 1 }, false],
    ["an assistant text content", { ...assistant, content: "x" }, false],
    ["a tool result without name", { ...toolResult, toolName: "" }, false],
    ["a tool result without call id", { ...toolResult, toolCallId: undefined }, false],
    ["a message without timestamp", { role: "user", content: "x" }, false],
    ["a text", "hello", false],
  ])("%s: %s", (_n, value, stored) => {
    expect(isStoredMessage(value)).toBe(stored);
  });
});

describe("movableSession", () => {
  it.each([
    ["without id", session("")],
    ["with a non-finite time", session("a", { updatedAt: Infinity })],
    ["with unread not a boolean", session("a", { unread: "yes" })],
    ["without a message list", session("a", { messages: {} })],
    ["that is a text", "a"],
  ])("leaves out a conversation %s", (_n, value) => {
    expect(movableSession(value)).toBeNull();
  });

  it("lists a conversation by its members and count, its messages whatever they hold", () => {
    const { unread: _, ...withoutUnread } = session("a", { messages: [user, "odd"], colour: "red" });
    expect(movableSession(withoutUnread)).toEqual({
      id: "a",
      title: "t",
      createdAt: 1,
      updatedAt: 2,
      unread: false,
      messageCount: 2,
      messages: [user, "odd"],
    });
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

describe("readIndexRecord", () => {
  it.each([
    ["a text", "sessions"],
    ["a list", []],
    ["version 2", state({ version: 2 })],
    ["sessions not a list", state({ sessions: {} })],
  ])("finds no index in %s", (_n, value) => {
    expect(readIndexRecord(value)).toBeNull();
  });

  it.each([
    ["no record", undefined, [], 0, null],
    ["a damaged entry", state({ sessions: [indexed("a"), indexed("b", { messageCount: -1 }), 7] }), ["a"], 2, null],
    ["a repeated id", state({ sessions: [indexed("a"), indexed("a", { title: "second" })] }), ["a"], 1, null],
    ["an open id of none", state({ activeSessionId: "zz", sessions: [indexed("a")] }), ["a"], 0, null],
    ["an open id that is a number", state({ activeSessionId: 3, sessions: [indexed("a")] }), ["a"], 0, null],
    [
      "a move under way",
      state({ sessions: [indexed("a")], moving: { done: 1, total: 5 } }),
      ["a"],
      0,
      { done: 1, total: 5 },
    ],
  ])("reads %s conversation by conversation", (_n, value, ids, unreadable, moving) => {
    const read = readIndexRecord(value)!;
    expect(read.state.sessions.map((s) => s.id)).toEqual(ids);
    expect(read.state.activeSessionId).toBeNull();
    expect(read.unreadable).toBe(unreadable);
    expect(read.moving).toEqual(moving);
  });

  it("keeps an open id that names a conversation, reads an absent unread as false and drops unknown members", () => {
    const { unread: _, ...withoutUnread } = indexed("a", { colour: "red" });
    expect(readIndexRecord(state({ activeSessionId: "a", sessions: [withoutUnread], extra: 1 }))).toEqual({
      state: { version: 1, activeSessionId: "a", sessions: [indexed("a")] },
      unreadable: 0,
      moving: null,
    });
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
