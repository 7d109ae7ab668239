import { afterEach, describe, expect, it, vi } from "vitest";

const opening = vi.hoisted(() => ({ pending: [] as ((db: unknown) => void)[] }));
vi.mock("idb", () => ({
  openDB: () => new Promise((resolve) => opening.pending.push(resolve)),
}));

const { SESSION_OPEN_LIMIT_MS } = await import("./database");
const { readSessionState } = await import("./reads");

describe("conversation database", () => {
  afterEach(() => vi.useRealTimers());

  it("fails an open that never answers after the limit, closes a late connection and opens anew next time", async () => {
    vi.useFakeTimers();
    const read = readSessionState("key-1");
    const failure = expect(read).rejects.toThrow("Conversation storage got no answer within 30 s.");
    await vi.advanceTimersByTimeAsync(SESSION_OPEN_LIMIT_MS);
    await failure;

    const late = { close: vi.fn(), get: vi.fn() };
    opening.pending[0](late);
    await Promise.resolve();
    expect(late.close).toHaveBeenCalledOnce();

    const again = readSessionState("key-1");
    expect(opening.pending).toHaveLength(2);
    const db = {
      close: vi.fn(),
      transaction: () => ({
        objectStore: () => ({
          get: async () => ({ version: 1, activeSessionId: null, sessions: [] }),
          count: async () => 0,
        }),
        done: Promise.resolve(),
      }),
    };
    opening.pending[1](db);
    await expect(again).resolves.toMatchObject({ sessions: [] });
    expect(db.close).not.toHaveBeenCalled();
  });
});
