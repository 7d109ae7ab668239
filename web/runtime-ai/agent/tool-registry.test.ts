import type { AgentTool } from "@earendil-works/pi-agent-core";
import { expect, it } from "vitest";
import { registryTools, toolBuilder, untilAborted } from "./tool-registry";

const tool = (name: string, extra: Partial<AgentTool<any>> = {}): AgentTool<any> => ({
  name,
  label: "theirs",
  description: name,
  parameters: {},
  execute: async () => ({ content: [], details: null }),
  executionMode: "parallel",
  ...extra,
});

it("orders the three tools, labels them and runs each on its own", () => {
  const tools = registryTools([tool("quinlet_manual"), tool("quinlet_capture"), tool("quinlet_ui")]);
  expect(tools.map((t) => [t.name, t.label, t.executionMode])).toEqual([
    ["quinlet_ui", "Operate the page", "sequential"],
    ["quinlet_capture", "Capture the screen", "sequential"],
    ["quinlet_manual", "Consult app documents", "sequential"],
  ]);
});

it("fails when a factory does not give its tool", () => {
  expect(() => registryTools([tool("quinlet_ui"), tool("quinlet_manual")])).toThrow(
    "Player AI tool quinlet_capture is missing.",
  );
});

it("builds from the page and manual factories with the message's image support", () => {
  const seen: unknown[] = [];
  const build = toolBuilder({
    createPageTools: (host, image, cursor) => (
      seen.push(["page", host, image, cursor]),
      [tool("quinlet_ui"), tool("quinlet_capture")]
    ),
    createManualTool: (key, image) => (seen.push(["manual", key, image]), tool("quinlet_manual")),
  });
  const host = document.createElement("div");
  const cursor = {} as never;
  expect(build({ host, cursor, deploymentKey: "k1", imageSupport: false })).toHaveLength(3);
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
