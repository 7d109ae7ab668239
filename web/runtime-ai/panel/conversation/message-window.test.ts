import { describe, expect, it } from "vitest";
import { groupMessages, type PanelMessage } from "./message-groups";
import { latestWindow, withEarlier, withLater, type ShownWindow } from "./message-window";

// 300 exchanges of a 10-character question and a 90-character answer: a batch (6 KB, 16 groups) is 16 groups.
const groups = groupMessages(
  Array.from({ length: 300 }, (): PanelMessage[] => [
    { role: "user", content: "q".repeat(10) },
    { role: "assistant", content: [{ type: "text", text: "a".repeat(90) }] },
  ]).flat(),
);
const limit = { chars: 100_000, count: 60 };

describe("the shown window", () => {
  it("opens at the latest batch, reaching the newest group", () => {
    expect(latestWindow(groups)).toEqual({ first: 584, last: null });
    expect(latestWindow([])).toEqual({ first: 0, last: null });
  });

  it("starts a batch with the question of its first answer, however long the answer", () => {
    const long = groupMessages(
      ["q1", "q2"].flatMap((question): PanelMessage[] => [
        { role: "user", content: question },
        { role: "assistant", content: [{ type: "text", text: "a".repeat(20_000) }] },
      ]),
    );
    expect(latestWindow(long)).toEqual({ first: 2, last: null });
    expect(withEarlier(long, { first: 2, last: null }, true)).toEqual({ first: 0, last: null });
  });

  it.each<[string, ShownWindow, boolean, ShownWindow]>([
    ["a batch comes in above, the end followed", { first: 584, last: null }, true, { first: 568, last: null }],
    ["while the end is followed, nothing goes below", { first: 16, last: null }, true, { first: 0, last: null }],
    ["past the limit the last groups go", { first: 500, last: null }, false, { first: 484, last: 544 }],
    ["at the limit the window slides up", { first: 100, last: 160 }, false, { first: 84, last: 144 }],
    ["the group that was first stays", { first: 4, last: 20 }, false, { first: 0, last: 20 }],
    ["within the limit nothing goes", { first: 590, last: null }, false, { first: 574, last: null }],
  ])("earlier: %s", (_name, shown, keepEnd, after) => {
    expect(withEarlier(groups, shown, keepEnd, limit)).toEqual(after);
  });

  it.each<[string, ShownWindow, ShownWindow]>([
    ["a batch comes in below, the first groups go", { first: 0, last: 60 }, { first: 16, last: 76 }],
    ["reaching the newest group the window is live again", { first: 540, last: 595 }, { first: 540, last: null }],
    ["a small window only grows", { first: 0, last: 10 }, { first: 0, last: 26 }],
    ["a live window stays as it is", { first: 500, last: null }, { first: 500, last: null }],
    ["a window past a shortened list ends at its newest group", { first: 500, last: 900 }, { first: 540, last: null }],
  ])("later: %s", (_name, shown, after) => {
    expect(withLater(groups, shown, limit)).toEqual(after);
  });

  it("covers every group on the way up and back down, never holding more than the limit", () => {
    let shown = latestWindow(groups);
    const seen = new Set<number>();
    const note = () => {
      const last = shown.last ?? groups.length;
      expect(last - shown.first).toBeLessThanOrEqual(limit.count + 16);
      for (let i = shown.first; i < last; i++) seen.add(i);
    };
    while (shown.first > 0) {
      shown = withEarlier(groups, shown, false, limit);
      note();
    }
    expect(seen.size).toBe(groups.length);
    while (shown.last !== null) {
      shown = withLater(groups, shown, limit);
      note();
    }
    expect(shown.first).toBeGreaterThan(0);
  });
});
