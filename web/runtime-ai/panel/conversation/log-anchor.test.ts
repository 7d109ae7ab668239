import { describe, expect, it } from "vitest";
import { aboveView, afterCommit, ASK_WAIT_MS, askPending, batchToAsk, correction, type CommitStep } from "./log-anchor";

describe("log anchoring", () => {
  it.each([
    ["no request under way", null, "w1", 0, false],
    ["a request in this window, just made", { windowKey: "w1", at: 1000 }, "w1", 1000 + ASK_WAIT_MS - 1, true],
    ["a request in this window that moved nothing", { windowKey: "w1", at: 1000 }, "w1", 1000 + ASK_WAIT_MS, false],
    ["a window moved but not placed yet", { windowKey: "w1", at: 1000 }, "w2", 1000 + ASK_WAIT_MS * 5, true],
  ] as const)("%s blocks the next request: %s", (_name, asked, windowKey, now, pending) => {
    expect(askPending(asked, windowKey, now)).toBe(pending);
  });

  it.each([
    // can ask earlier, later; near start, end; asked for
    [true, true, true, true, "earlier"],
    [true, true, false, true, "later"],
    [false, true, true, true, "later"],
    [true, false, false, true, null],
    [true, true, false, false, null],
  ] as const)("earlier %s, later %s, near start %s, near end %s: asks for %s", (earlier, later, start, end, ask) => {
    expect(batchToAsk({ earlier, later }, { start: () => start, end: () => end })).toBe(ask);
  });

  it("reads where the box is only for a batch there is", () => {
    const read: string[] = [];
    const near = {
      start: () => (read.push("start"), true),
      end: () => (read.push("end"), true),
    };
    expect(batchToAsk({ earlier: true, later: true }, near)).toBe("earlier");
    expect(batchToAsk({ earlier: false, later: false }, near)).toBeNull();
    expect(read).toEqual(["start"]);
  });

  it.each([
    [100, 100.4, 0],
    [100, 99.6, 0],
    [100, 99.4, -0.6],
    [100, 340, 240],
  ])("a mark at %d, now at %d, scrolls by %d", (top, now, by) => {
    expect(correction({ top }, now)).toBeCloseTo(by);
  });

  const commits: [string, Parameters<typeof afterCommit>[0], CommitStep][] = [
    ["the latest asked for are in", { jumpPending: true, live: true, asked: null, following: false }, "jump"],
    [
      "the latest asked for are on their way",
      { jumpPending: true, live: false, asked: null, following: false },
      "wait",
    ],
    ["no request", { jumpPending: false, live: true, asked: null, following: true }, "none"],
    [
      "a request whose window has not moved",
      { jumpPending: false, live: true, asked: { sameWindow: true, connected: true }, following: false },
      "none",
    ],
    [
      "the marked message gone in the same window",
      { jumpPending: false, live: true, asked: { sameWindow: true, connected: false }, following: false },
      "drop",
    ],
    [
      "the window moved without the marked message",
      { jumpPending: false, live: true, asked: { sameWindow: false, connected: false }, following: true },
      "drop",
    ],
    [
      "the window moved while following the end",
      { jumpPending: false, live: true, asked: { sameWindow: false, connected: true }, following: true },
      "follow",
    ],
    [
      "the window moved while the user reads",
      { jumpPending: false, live: false, asked: { sameWindow: false, connected: true }, following: false },
      "hold",
    ],
  ];
  it.each(commits)("after a commit with %s: %s", (_name, input, step) => {
    expect(afterCommit(input)).toBe(step);
  });

  it.each([
    [80, 0, 80, true],
    [100, 20, 80, true],
    [101, 20, 80, false],
    [300, -50, 200, false],
  ])("content ending at %d that grew by %d, the view's top at %d: above the view %s", (bottom, moved, top, above) => {
    expect(aboveView(bottom, moved, top)).toBe(above);
  });
});
