import type { AgentTool } from "@earendil-works/pi-agent-core";
import { expect, it } from "vitest";
import type { ToolName } from "./tool-descriptors";
import { ASSISTANT_TOOLS, registryTools, toolBuilder, untilAborted } from "./tool-registry";

// A factory's tool, with a name and label of its own that the registry replaces by its row's.
const tool = (name: string, extra: Partial<AgentTool<any>> = {}): AgentTool<any> => ({
  name: "theirs",
  label: "theirs",
  description: name,
  parameters: {},
  execute: async () => ({ content: [], details: null }),
  executionMode: "parallel",
  ...extra,
});

const names: ToolName[] = ASSISTANT_TOOLS.map((row) => row.name);
const byName = (list: ToolName[]) => Object.fromEntries(list.map((name) => [name, tool(name)]));

it("puts the tools in the registry's order with their rows' names and labels and runs each on its own", () => {
  const tools = registryTools(byName([...names].reverse()));
  expect(tools.map((t) => [t.name, t.label, t.description, t.executionMode])).toEqual(
    ASSISTANT_TOOLS.map((row) => [row.name, row.label, row.name, "sequential"]),
  );
});

it("fails when a factory does not give its tool", () => {
  const [first, missing, ...rest] = names;
  expect(() => registryTools(byName([first, ...rest]))).toThrow(`Player AI tool ${missing} is missing.`);
});

it("builds from the page and manual factories with the message's image support", () => {
  const seen: unknown[] = [];
  const build = toolBuilder({
    createPageTools: (host, image, cursor) => (
      seen.push(["page", host, image, cursor]),
      { quinlet_ui: tool("quinlet_ui"), quinlet_capture: tool("quinlet_capture") }
    ),
    createManualTool: (key, image) => (seen.push(["manual", key, image]), tool("quinlet_manual")),
  });
  const host = document.createElement("div");
  const cursor = {} as never;
  expect(build({ host, cursor, deploymentKey: "k1", imageSupport: false }).map((t) => t.name)).toEqual(names);
  expect(seen).toEqual([
    ["page", host, false, cursor],
    ["manual", "k1", false],
  ]);
});

it("ends a tool whose work never settles when the run aborts, and keeps a tool's own answer to the abort", async () => {
  const run = new AbortController();
  const never = untilAborted(new Promise(() => {}), run.signal);
  const answering = untilAborted(
    new Promise((resolve) => run.signal.addEventListener("abort", () => queueMicrotask(() => resolve("cancelled")))),
    run.signal,
  );
  run.abort(new Error("Stopped"));
  await expect(never).rejects.toThrow("Stopped");
  await expect(answering).resolves.toBe("cancelled");
  await expect(untilAborted(Promise.resolve("done"), undefined)).resolves.toBe("done");
});
