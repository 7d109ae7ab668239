import { runToolCall } from "@earendil-works/pi-agent-core";
import type { AssistantMessage } from "@earendil-works/pi-ai";
import { expect, it } from "vitest";
import { toolDescriptor } from "../agent/tool-descriptors";
import type { PageOperator } from "./page-operator";
import { pageOperationTool } from "./page-tools";

const BAD_DELAY = "delayMs must be an integer between 0 and 60000.";

// Acts on nothing: only what reaches it matters here.
function recordingOperator() {
  const executed: unknown[] = [];
  const operator = {
    execute: async (action: { action: string }) => (executed.push(action), { dispatched: action.action }),
    snapshot: () => ({ url: "about:blank", title: "", viewport: { width: 1, height: 1 }, nodes: [] }),
  } as unknown as PageOperator;
  return { operator, executed };
}

// Through the tool library's own path, as a model's call goes: preparation, validation (with its coercion), execution.
async function call(delayMs: unknown) {
  const { operator, executed } = recordingOperator();
  const { name, label } = toolDescriptor("quinlet_ui")!;
  const tool = { ...pageOperationTool(operator), name, label };
  const outcome = await runToolCall(
    {
      type: "toolCall",
      id: "c1",
      name: "quinlet_ui",
      arguments: { actions: [{ action: "scroll", y: 1, delayMs }] } as never,
    },
    {
      tools: [tool],
      assistantMessage: {} as AssistantMessage,
      context: { messages: [], tools: [tool] },
    },
  );
  const text = outcome.result.content.map((part) => (part.type === "text" ? part.text : "")).join("");
  return { isError: outcome.isError, text, executed };
}

it.each([1.5, -1, 60001, "5", "1.5", Number.NaN, Number.POSITIVE_INFINITY, null, true])(
  "refuses delayMs %s before any step runs",
  async (delayMs) => {
    const { isError, text, executed } = await call(delayMs);
    expect({ isError, text, executed }).toEqual({ isError: true, text: BAD_DELAY, executed: [] });
  },
);

it("runs a step with an integer delay in range", async () => {
  const { isError, text, executed } = await call(0);
  expect(isError).toBe(false);
  expect(text.split("\n")[0]).toBe("completed; completed steps: 1");
  expect(executed).toHaveLength(1);
  const tool = pageOperationTool(recordingOperator().operator);
  for (const delayMs of [60000, undefined]) {
    const args = { actions: [{ action: "scroll" as const, y: 1, delayMs }] };
    expect(tool.prepareArguments!(args)).toBe(args);
  }
});
