import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { AssistantSessionState, StoredMessage } from "./session-state";
import type { AssistantSessionStore, SessionChange, WriteOutcome } from "./session-store";
import { RETRY_FIRST_MS, SessionWriter, type WriteAnswer } from "./session-writer";

const STORED: WriteOutcome = { stored: true, removedImages: 0, withoutImages: false };
const refused = (name: string): WriteOutcome => ({
  stored: false,
  removedImages: 0,
  withoutImages: false,
  error: new DOMException("refused", name),
});

const user = (text: string): StoredMessage => ({ role: "user", content: text, timestamp: 1 });
const state = (count: number, title = "T"): AssistantSessionState => ({
  version: 1,
  activeSessionId: "s",
  sessions: [{ id: "s", title, createdAt: 1, updatedAt: 1, unread: false, messageCount: count }],
});

// A store whose writes wait until the test settles them, each with the outcome it is given.
function fakeStore() {
  const writes: { change: SessionChange; at: number; settle: (outcome: WriteOutcome) => void }[] = [];
  const now: SessionChange[] = [];
  const store: AssistantSessionStore = {
    read: () => Promise.reject(new Error("not read here")),
    readMessages: async (_key, _id, from, to) =>
      Array.from({ length: to - from }, (_, i) => user(`stored ${from + i}`)),
    readLength: async () => 0,
    write: (_key, change) =>
      new Promise((settle) => writes.push({ change: structuredClone(change), at: Date.now(), settle })),
    writeNow: (_key, change) => (now.push(structuredClone(change)), null),
  };
  return { store, writes, now };
}

// What a change writes: position and text of each message.
const carried = (change: SessionChange) =>
  (change.messages ?? []).flatMap(({ at }) => at.map(([p, m]) => [p, m.content as string]));

// Lets every queued job run that can, at the fake time it is.
const settled = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

it.each([
  { refusal: "AbortError", retried: true },
  { refusal: "UnknownError", retried: true },
  { refusal: "QuotaExceededError", retried: true },
  { refusal: "DataError", retried: false },
])("tries a write refused with $refusal again by itself, later and later: $retried", async ({ refusal, retried }) => {
  const { store, writes } = fakeStore();
  const writer = new SessionWriter(store);
  const answers: WriteAnswer[] = [];
  writer.queue("k", { state: state(1), messages: { sessionId: "s", from: 0, list: [user("Q")] } }, (a) =>
    answers.push(a),
  );
  await settled();
  const refusedAt: number[] = [];
  for (let i = 0; i < 3; i++) {
    refusedAt.push(Date.now());
    writes.at(-1)!.settle(refused(refusal));
    await settled();
    await vi.advanceTimersByTimeAsync(60_000);
  }
  if (!retried) {
    // An error of its own is no refusal of storage: said as the error, not written again.
    expect(writes).toHaveLength(1);
    expect(answers[0]).toMatchObject({ unstored: true, notes: [] });
    expect(answers[0].error).toBeDefined();
    return;
  }
  // Each wait doubles from the first.
  const waits = writes.slice(1).map((w, i) => w.at - refusedAt[i]);
  expect(waits).toEqual([RETRY_FIRST_MS, 2 * RETRY_FIRST_MS, 4 * RETRY_FIRST_MS]);
  // Every retry carries what is still held.
  expect(writes.map((w) => carried(w.change))).toEqual(writes.map(() => [[0, "Q"]]));
  expect(answers.map((a) => a.notes)).toEqual([["failed"], ["failed"], ["failed"]]);
  writes.at(-1)!.settle(STORED);
  await settled();
  expect(answers.at(-1)).toEqual({ notes: [], unstored: false });
  expect(writer.holdsUnstored("k")).toBe(false);
  // Stored: nothing more is tried.
  await vi.advanceTimersByTimeAsync(120_000);
  expect(writes).toHaveLength(4);
});

it("starts the waits over once a write is stored, and a save meanwhile writes at once", async () => {
  const { store, writes } = fakeStore();
  const writer = new SessionWriter(store);
  const start = Date.now();
  writer.queue("k", { state: state(1), messages: { sessionId: "s", from: 0, list: [user("Q")] } }, () => {});
  await settled();
  writes[0].settle(refused("AbortError"));
  await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
  writes[1].settle(refused("AbortError"));
  await settled();
  // A save before the retry is due: written now, with what was held.
  await vi.advanceTimersByTimeAsync(500);
  writer.queue("k", { state: state(1, "Renamed") }, () => {});
  await settled();
  expect(writes[2].at - start).toBe(RETRY_FIRST_MS + 500);
  expect(carried(writes[2].change)).toEqual([[0, "Q"]]);
  writes[2].settle(STORED);
  await settled();
  writer.queue("k", { state: state(2), messages: { sessionId: "s", from: 1, list: [user("A")] } }, () => {});
  await settled();
  writes[3].settle(refused("AbortError"));
  await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
  expect(writes).toHaveLength(5);
  writer.dispose();
});

it("keeps a message that changed while its write was in flight, and writes the newer text", async () => {
  const { store, writes } = fakeStore();
  const writer = new SessionWriter(store);
  const streamed = (text: string) => ({ sessionId: "s", from: 0, list: [user("Q"), user(text)], rewrite: 1 });
  writer.queue("k", { state: state(2), messages: streamed("Hal") }, () => {});
  await settled();
  // The reply grows while its first write is in flight.
  writer.queue("k", { state: state(2), messages: streamed("Half way") }, () => {});
  writes[0].settle(STORED);
  await settled();
  expect(carried(writes[0].change)).toEqual([[1, "Hal"]]);
  // What the first write stored is no longer held; the newer text is, and the next write carries it.
  expect(writer.holdsUnstoredMessages("k")).toBe(true);
  expect(carried(writes[1].change)).toEqual([[1, "Half way"]]);
  // Refused in turn: a read shows the newer text around what is stored, and the retry stores it.
  writes[1].settle(refused("AbortError"));
  const read = await writer.readMessages("k", "s", 0, 2);
  expect(read.map((m) => m.content)).toEqual(["stored 0", "Half way"]);
  await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
  expect(carried(writes[2].change)).toEqual([[1, "Half way"]]);
  writes[2].settle(STORED);
  await settled();
  expect(writer.holdsUnstored("k")).toBe(false);
});

it("stores what is held at once as the page leaves, and writes it again if the page stays", async () => {
  const { store, writes, now } = fakeStore();
  const writer = new SessionWriter(store);
  writer.storeNow("k");
  // Nothing saved: nothing to store.
  expect(now).toHaveLength(0);
  writer.queue("k", { state: state(1), messages: { sessionId: "s", from: 0, list: [user("Q")] } }, () => {});
  await settled();
  writes[0].settle(refused("AbortError"));
  await settled();
  writer.queue("k", { state: state(2), messages: { sessionId: "s", from: 1, list: [user("A")] } }, () => {});
  // The page goes while the second write waits for nothing: stored at once, with the last state and
  // everything held, before this returns.
  writer.storeNow("k");
  expect(now).toHaveLength(1);
  expect(now[0].state.sessions[0].messageCount).toBe(2);
  expect(carried(now[0])).toEqual([
    [0, "Q"],
    [1, "A"],
  ]);
  // The page stayed after all: the queued write still carries all, and once stored nothing is held.
  await settled();
  expect(carried(writes[1].change)).toEqual([
    [0, "Q"],
    [1, "A"],
  ]);
  writes[1].settle(STORED);
  await settled();
  writer.storeNow("k");
  expect(now).toHaveLength(1);
});

it("holds a removed conversation until its removal is stored, and never writes its messages", async () => {
  const { store, writes } = fakeStore();
  const writer = new SessionWriter(store);
  writer.queue("k", { state: state(1), messages: { sessionId: "s", from: 0, list: [user("Q")] } }, () => {});
  await settled();
  writes[0].settle(refused("AbortError"));
  await settled();
  writer.queue("k", { state: { version: 1, activeSessionId: null, sessions: [] }, removed: ["s"] }, () => {});
  await settled();
  expect(writes[1].change).toMatchObject({ messages: [], removed: ["s"] });
  writes[1].settle(refused("AbortError"));
  await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS * 2);
  expect(writes[2].change.removed).toEqual(["s"]);
  writes[2].settle(STORED);
  await settled();
  expect(writer.holdsUnstored("k")).toBe(false);
});
