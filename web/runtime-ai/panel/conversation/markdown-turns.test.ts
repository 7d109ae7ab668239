import { afterEach, describe, expect, it, vi } from "vitest";
import { claimTurn, holdTurns, taskBudgetMs, waitingTurns, waitTurn } from "./markdown-turns";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("markdown turns", () => {
  it("grants turns within a task's budget only, and again in a later task", async () => {
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    expect(claimTurn()).toBe(true);
    now += taskBudgetMs - 1;
    expect(claimTurn()).toBe(true);
    now += 1;
    expect(claimTurn()).toBe(false);
    // The budget starts again once a later task has run; which of the queued tasks comes first is the
    // event loop's choice (a busy machine runs an expired timer before a posted message).
    await vi.waitFor(() => expect(claimTurn()).toBe(true));
  });

  it("gives waiting blocks their turn in later tasks, newest first, and forgets a cancelled one", async () => {
    const order: number[] = [];
    waitTurn(() => order.push(1));
    const cancel = waitTurn(() => order.push(2));
    waitTurn(() => order.push(3));
    cancel();
    expect(order).toEqual([]);
    expect(waitingTurns()).toBe(2);
    await vi.waitFor(() => expect(order).toEqual([3, 1]));
    expect(waitingTurns()).toBe(0);
  });

  it("spreads turns over tasks when they take long", async () => {
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const tasks: number[] = [];
    let task = 0;
    for (let i = 0; i < 6; i++) {
      waitTurn(() => {
        tasks.push(task);
        now += taskBudgetMs / 2;
      });
    }
    const counting = setInterval(() => task++, 0);
    await vi.waitFor(() => expect(tasks).toHaveLength(6));
    clearInterval(counting);
    expect(new Set(tasks).size).toBe(3);
  });

  it("gives no turn while held, and the waiting blocks theirs once the hold has passed", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "performance"] });
    const order: number[] = [];
    waitTurn(() => order.push(1));
    holdTurns(performance.now() + 150);
    waitTurn(() => order.push(2));
    expect(claimTurn()).toBe(false);
    vi.advanceTimersByTime(100);
    // A later scroll holds them longer.
    holdTurns(performance.now() + 150);
    vi.advanceTimersByTime(140);
    expect(order).toEqual([]);
    expect(claimTurn()).toBe(false);
    vi.advanceTimersByTime(20);
    expect(order).toEqual([2, 1]);
    expect(waitingTurns()).toBe(0);
    expect(claimTurn()).toBe(true);
  });
});
