import { describe, expect, it } from "vitest";
import { canCopy, earlierStart, groupMessages, splitAnswer, toolResultLine, type PanelMessage } from "./message-groups";

const user = (text: string): PanelMessage => ({
  role: "user",
  content: text,
  timestamp: 1,
});
const reply = (parts: unknown[], extra: Record<string, unknown> = {}): PanelMessage => ({
  role: "assistant",
  content: parts,
  timestamp: 1,
  ...extra,
});
const text = (t: string) => ({ type: "text", text: t });
const call = (id: string) => ({
  type: "toolCall",
  id,
  name: "quinlet_ui",
  arguments: {},
});
const result = (id: string, extra: Record<string, unknown> = {}): PanelMessage => ({
  role: "toolResult",
  toolCallId: id,
  toolName: "quinlet_ui",
  content: [],
  isError: false,
  timestamp: 1,
  ...extra,
});

describe("groupMessages", () => {
  it("keeps each user message alone and joins the others", () => {
    const a = user("a");
    const r1 = reply([call("1")]);
    const t1 = result("1");
    const r2 = reply([text("done")]);
    const b = user("b");
    const c = user("c");
    expect(groupMessages([a, r1, t1, r2, b, c, r1])).toEqual([
      { kind: "user", message: a },
      { kind: "answer", messages: [r1, t1, r2] },
      { kind: "user", message: b },
      { kind: "user", message: c },
      { kind: "answer", messages: [r1] },
    ]);
    expect(groupMessages([])).toEqual([]);
  });
});

describe("earlierStart", () => {
  // Ten exchanges: a question of 10 characters and an answer of 100, 1,000 for the fifth.
  const groups = groupMessages(
    Array.from({ length: 10 }, (_, n) => [
      user("q".repeat(10)),
      reply([text("a".repeat(n === 4 ? 1000 : 100)), call(String(n))]),
    ]).flat(),
  );
  it.each([
    [
      "a batch ends once its text reaches the budget, with the question of its first answer",
      20,
      { chars: 200, count: 100 },
      16,
    ],
    ["a batch holds its count of groups, and the question of its first answer", 20, { chars: 10_000, count: 3 }, 16],
    ["a batch of its count that starts with a question stays so", 20, { chars: 10_000, count: 4 }, 16],
    ["a group larger than the budget is a batch of its own, with its question", 10, { chars: 50, count: 100 }, 8],
    ["the batch stops at the conversation's start", 3, { chars: 10_000, count: 100 }, 0],
    ["nothing is before the first group", 0, { chars: 10, count: 10 }, 0],
    ["a start past the end counts from the end", 50, { chars: 200, count: 100 }, 16],
  ])("%s", (_name, from, batch, start) => {
    expect(earlierStart(groups, from, batch)).toBe(start);
  });
});

describe("splitAnswer", () => {
  const work = reply([text("looking"), call("1")]);
  const done = result("1");
  it.each([
    ["a plain reply is final", [reply([text("hi")])], 0, true],
    ["a reply after tool work is final", [work, done, reply([text("ok")])], 2, true],
    ["a blank reply is work", [work, done, reply([text("  ")])], 3, false],
    ["a reply still calling a tool is work", [work], 1, false],
    [
      "a failed reply is final even with tool calls",
      [work, done, reply([call("2")], { errorMessage: "boom" })],
      2,
      true,
    ],
    ["tool results only", [done], 1, false],
  ])("%s", (_name, entries, workCount, hasFinal) => {
    const split = splitAnswer(entries as PanelMessage[]);
    expect(split.work).toHaveLength(workCount);
    expect(split.final !== null).toBe(hasFinal);
    if (hasFinal) expect(split.final).toBe(entries.at(-1));
  });
});

describe("toolResultLine", () => {
  it.each([
    [
      "summary, failed at step 4 of 5",
      {
        details: {
          summary: "Fill form",
          totalSteps: 5,
          completedSteps: 3,
          status: "failed",
        },
      },
      "en",
      "Fill form · 3/5 steps · Failed",
    ],
    ["no summary: the tool label", { details: {} }, "en", "Page operation · Completed"],
    ["Chinese label and state", { toolName: "quinlet_capture", details: {} }, "zh", "屏幕截图 · 完成"],
    ["error mark fails it", { isError: true, details: { totalSteps: 2 } }, "en", "Page operation · 0/2 steps · Failed"],
    [
      "one step, singular",
      { details: { totalSteps: 1, completedSteps: 1 } },
      "en",
      "Page operation · 1/1 step · Completed",
    ],
    [
      "cancelled wins over failed",
      { isError: true, details: { status: "cancelled" } },
      "en",
      "Page operation · Cancelled",
    ],
    ["zero steps show no count", { details: { totalSteps: 0, summary: "Look" } }, "zh", "Look · 完成"],
    ["unknown tool keeps its name", { toolName: "other", details: null }, "en", "other · Completed"],
  ] as const)("%s", (_name, extra, language, line) => {
    expect(toolResultLine(result("1", extra as Record<string, unknown>), language)).toBe(line);
  });
});

describe("canCopy", () => {
  it.each([
    [reply([text("a"), text("b")]), false, true],
    [reply([text("a")]), true, false],
    [reply([text("a"), call("1")]), false, false],
    [reply([]), false, false],
    [user("a"), false, false],
  ])("case %#", (message, streaming, expected) => {
    expect(canCopy(message, streaming)).toBe(expected);
  });
});
