// The agent loop in Chromium: the real controller, agent, native transport
// and IndexedDB store, against the fake model endpoint's scripted
// conversations through a fake Player bridge.
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import type { AgentTestApi } from "./agent-page-entry";
import { openAgentPage, proxyScenario, untilAgentView, useAgentSuite, type AgentPage } from "./agent-support";
import { REGISTRY_TOOL_NAMES } from "./registry-tools";

declare global {
  interface Window {
    __agentTest: AgentTestApi;
  }
}

// Whole agent runs in a browser: generous on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const APIS = ["openai-completions", "openai-responses"] as const;
type ApiStyle = (typeof APIS)[number];

const ai = (api: ApiStyle) => ({
  provider: "custom",
  api,
  model: "fake-m",
  reasoning: false,
  input: ["text", "image"],
  contextWindow: 100000,
  maxTokens: 4096,
});

const TWO_TOOLS = {
  turns: [
    {
      text: ["Let me ", "look."],
      tool_calls: [
        { id: "call_ui", name: "quinlet_ui", arguments: { actions: [] } },
        { id: "call_cap", name: "quinlet_capture", arguments: {} },
      ],
    },
    { text: ["The pump ", "is running."] },
  ],
  title: { text: ['{"title":"\u201cCheck the pump.\u201d"}'] },
};

const suite = useAgentSuite();
let pages = 0;

// A fresh page (own origin storage is shared, so every test uses its own key).
async function agentPage(scenario: string, body: object): Promise<{ agent: AgentPage; page: Page; key: string }> {
  await suite.endpoint.addScenario(scenario, body);
  const base = proxyScenario(suite.server, suite.endpoint, scenario);
  const agent = await openAgentPage(suite.browser, suite.server, suite.script, `/agent-${++pages}`);
  await agent.page.evaluate((b) => window.__agentTest.installFakeBridge(b), base);
  return { agent, page: agent.page, key: `key-${scenario}-${pages}` };
}

async function configure(page: Page, key: string | null, api: ApiStyle): Promise<void> {
  await page.evaluate(([k, a]) => window.__agentTest.configure(k, a as never), [key, ai(api)] as const);
  await untilAgentView(page, (view) => view.loaded);
}

async function bodiesOf(scenario: string): Promise<Record<string, unknown>[]> {
  const all = await suite.endpoint.requests();
  return all.filter((r) => r.path.includes(`scenario=${scenario}/`)).map((r) => JSON.parse(r.body));
}

describe.each(APIS)("with %s", (api) => {
  it("runs the two tool calls of one reply one after the other, stores and titles the conversation", async () => {
    const scenario = `two-${api}`;
    const { agent, page, key } = await agentPage(scenario, TWO_TOOLS);
    await configure(page, key, api);
    await page.evaluate(() => {
      window.__agentTest.setTool("quinlet_ui", { kind: "answer", ms: 80 });
      window.__agentTest.setTool("quinlet_capture", { kind: "answer", ms: 10 });
    });
    // The Player's "end" comes late, so the client's cancel after [DONE] arrives first.
    await page.evaluate(() => window.__agentTest.holdEnd(200));
    await page.evaluate(() => window.__agentTest.send("  Is the   pump running? "));
    await page.evaluate(() => window.__agentTest.flush());

    const log = await page.evaluate(() => window.__agentTest.toolLog);
    expect(log.map((e) => `${e.name}:${e.event}`)).toEqual([
      "quinlet_ui:start",
      "quinlet_ui:end",
      "quinlet_capture:start",
      "quinlet_capture:end",
    ]);
    expect(log[2].at).toBeGreaterThanOrEqual(log[1].at);

    const view = await page.evaluate(() => window.__agentTest.view());
    expect(view.busy).toBe(false);
    expect(view.errorText).toBeNull();
    expect(view.messages.map((m) => m.role)).toEqual(["user", "assistant", "toolResult", "toolResult", "assistant"]);
    const last = view.messages.at(-1) as {
      stopReason: string;
      content: { text: string }[];
    };
    expect(last.stopReason).toBe("stop");
    expect(last.content[0].text).toBe("The pump is running.");

    // Stored whole under the key, unread (nobody looked), with the model's title.
    await expect
      .poll(
        async () => ((await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any)?.sessions?.[0]?.title,
      )
      .toBe("Check the pump");
    const stored = (await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any;
    expect(stored.activeSessionId).toBe(stored.sessions[0].id);
    expect(stored.sessions[0].unread).toBe(true);
    expect(stored.sessions[0].messages.map((m: { role: string }) => m.role)).toEqual(view.messages.map((m) => m.role));
    expect(stored.sessions[0].messages.some((m: { role: string }) => m.role === "system")).toBe(false);

    // The requests: two turns with the registry's tools in its order, and a title request without tools.
    const bodies = await bodiesOf(scenario);
    const turns = bodies.filter((b) => b.tools !== undefined);
    const titles = bodies.filter((b) => b.tools === undefined);
    expect(turns).toHaveLength(2);
    const names = (turns[0].tools as { name?: string; function?: { name: string } }[]).map(
      (t) => t.name ?? t.function?.name,
    );
    expect(names).toEqual(REGISTRY_TOOL_NAMES);
    expect(titles).toHaveLength(1);
    expect(titles[0].tool_choice).toBe("none");
    expect(titles[0].max_output_tokens ?? titles[0].max_completion_tokens ?? titles[0].max_tokens).toBe(128);
    expect(JSON.stringify(titles[0])).toContain("Is the   pump running?");
    expect(JSON.stringify(turns[0])).toContain("You operate the user's current application in Quinlet Player.");

    // Every start carried the key; a Chat Completions answer is cancelled by
    // the client after [DONE], which changes nothing of the run.
    const calls = await page.evaluate(() => window.__agentTest.bridgeCalls);
    const starts = calls.filter((c) => c.action === "start");
    expect(starts).toHaveLength(3);
    expect(new Set(starts.map((c) => c.currentKey))).toEqual(new Set([key]));
    const cancelled = new Set(calls.filter((c) => c.action === "cancel").map((c) => c.requestId));
    expect(starts.every((c) => cancelled.has(c.requestId))).toBe(api === "openai-completions");
    await agent.close();
  });
});

it("gives the model an error result for a tool that throws, and the run goes on", async () => {
  const scenario = "throws";
  const { agent, page, key } = await agentPage(scenario, {
    turns: [
      {
        tool_calls: [{ id: "c1", name: "quinlet_manual", arguments: { action: "search" } }],
      },
      { text: ["Recovered."] },
    ],
  });
  await configure(page, key, "openai-responses");
  await page.evaluate(() =>
    window.__agentTest.setTool("quinlet_manual", {
      kind: "throw",
      message: "Manual is offline",
    }),
  );
  await page.evaluate(() => window.__agentTest.send("Find the fault table"));
  const view = await page.evaluate(() => window.__agentTest.view());
  const result = view.messages.find((m) => m.role === "toolResult") as {
    isError: boolean;
    content: { text: string }[];
  };
  expect(result.isError).toBe(true);
  expect(result.content[0].text).toContain("Manual is offline");
  expect((view.messages.at(-1) as { stopReason: string }).stopReason).toBe("stop");
  const second = (await bodiesOf(scenario)).filter((b) => b.tools !== undefined)[1];
  expect(JSON.stringify(second)).toContain("Manual is offline");
  await agent.close();
});

it("stops during a tool call: the tool is aborted, the reply kept, the conversation not unread", async () => {
  const scenario = "stop-tool";
  const { agent, page, key } = await agentPage(scenario, {
    turns: [
      {
        text: ["Working."],
        tool_calls: [{ id: "c1", name: "quinlet_ui", arguments: {} }],
      },
      { text: ["never"] },
    ],
  });
  await configure(page, key, "openai-completions");
  await page.evaluate(() => window.__agentTest.setTool("quinlet_ui", { kind: "block" }));
  const run = page.evaluate(() => window.__agentTest.send("Press start"));
  await page.waitForFunction(() => window.__agentTest.toolLog.some((e) => e.event === "start"));
  await page.evaluate(() => window.__agentTest.stop());
  await run;
  await page.evaluate(() => window.__agentTest.flush());
  const log = await page.evaluate(() => window.__agentTest.toolLog);
  expect(log.map((e) => e.event)).toEqual(["start", "abort"]);
  const view = await page.evaluate(() => window.__agentTest.view());
  expect(view.busy).toBe(false);
  expect(view.messages.map((m) => m.role)).toEqual(
    ["user", "assistant", "toolResult"].concat(view.messages.length > 3 ? ["assistant"] : []),
  );
  const stored = (await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any;
  expect(stored.sessions[0].unread).toBe(false);
  expect(stored.sessions[0].messages).toHaveLength(view.messages.length);
  expect(await page.evaluate(() => window.__agentTest.cursorLog)).toEqual(["begin", "cancel", "finish"]);
  // The second turn was never asked for.
  expect((await bodiesOf(scenario)).filter((b) => b.tools !== undefined)).toHaveLength(1);
  await agent.close();
});

it("stops a streaming answer: a cancel reaches the bridge and the aborted reply is stored", async () => {
  const scenario = "stop-stream";
  const { agent, page, key } = await agentPage(scenario, {
    turns: [{ text: ["Thinking about it"], stall: true }],
  });
  await configure(page, key, "openai-responses");
  const run = page.evaluate(() => window.__agentTest.send("Explain the alarm"));
  await untilAgentView(page, (view) =>
    view.messages.some((m) => m.role === "assistant" && JSON.stringify(m).includes("Thinking about it")),
  );
  await page.evaluate(() => window.__agentTest.stop());
  await run;
  await page.evaluate(() => window.__agentTest.flush());
  const calls = await page.evaluate(() => window.__agentTest.bridgeCalls);
  const turn = calls.find((c) => c.action === "start" && c.body?.includes('"tools"'))!;
  expect(calls.filter((c) => c.action === "cancel" && c.requestId === turn.requestId)).toHaveLength(1);
  const stored = (await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any;
  const last = stored.sessions[0].messages.at(-1);
  expect([last.role, last.stopReason]).toEqual(["assistant", "aborted"]);
  expect(stored.sessions[0].unread).toBe(false);
  await expect
    .poll(async () => (await suite.endpoint.requests()).some((r) => r.path.includes(scenario) && r.closed))
    .toBe(true);
  await agent.close();
});

it("saves nothing of a run after the deployment key changed", async () => {
  const scenario = "moved-on";
  const { agent, page, key } = await agentPage(scenario, {
    turns: [{ tool_calls: [{ id: "c1", name: "quinlet_ui", arguments: {} }] }, { text: ["late"] }],
  });
  await configure(page, key, "openai-completions");
  await page.evaluate(() => window.__agentTest.setTool("quinlet_ui", { kind: "block" }));
  const run = page.evaluate(() => window.__agentTest.send("Change mode"));
  await page.waitForFunction(() => window.__agentTest.toolLog.some((e) => e.event === "start"));
  await configure(page, `${key}-next`, "openai-completions");
  await run;
  await page.evaluate(() => window.__agentTest.flush());
  const old = (await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any;
  // What ended before the change is stored as it ended (the question, the tool call), nothing after.
  expect(old.sessions).toHaveLength(1);
  expect(old.sessions[0].messages.map((m: { role: string }) => m.role)).toEqual(["user", "assistant"]);
  expect(await page.evaluate((k) => window.__agentTest.rawRecord(k), `${key}-next`)).toBeUndefined();
  const view = await page.evaluate(() => window.__agentTest.view());
  expect([view.busy, view.messages.length, view.state.sessions.length]).toEqual([false, 0, 0]);
  await agent.close();
});

it("ends the run with the model's 401 as an error message in the conversation", async () => {
  const scenario = "unauthorised";
  const { agent, page, key } = await agentPage(scenario, {
    turns: [{ status: 401 }],
    title: { status: 401 },
  });
  await configure(page, key, "openai-completions");
  await page.evaluate(() => window.__agentTest.send("Hello"));
  await page.evaluate(() => window.__agentTest.flush());
  const view = await page.evaluate(() => window.__agentTest.view());
  const last = view.messages.at(-1) as {
    role: string;
    stopReason: string;
    errorMessage: string;
  };
  expect([last.role, last.stopReason]).toEqual(["assistant", "error"]);
  expect(last.errorMessage).toContain("401");
  expect(last.errorMessage).toContain("Incorrect API key provided");
  const stored = (await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any;
  expect(stored.sessions[0].unread).toBe(false);
  expect(stored.sessions[0].messages.at(-1).errorMessage).toBe(last.errorMessage);
  await agent.close();
});

it("shows the Player's own text when the Player refuses the request", async () => {
  const scenario = "refused";
  const { agent, page, key } = await agentPage(scenario, {
    turns: [{ text: ["unused"] }],
  });
  await configure(page, key, "openai-completions");
  await page.evaluate(() => window.__agentTest.failStarts("Player AI is not configured."));
  await page.evaluate(() => window.__agentTest.send("Hello"));
  const view = await page.evaluate(() => window.__agentTest.view());
  expect((view.messages.at(-1) as { errorMessage: string }).errorMessage).toBe("Player AI is not configured.");
  expect(view.errorText).toBe("Error: Player AI is not configured.");
  await agent.close();
});

it("shows the Player's text of an error in the middle of an answer", async () => {
  const scenario = "mid-stream";
  // The model's stream holds after its text: on a busy machine the whole answer could otherwise
  // arrive in the one read before the fake Player's error and end the run first.
  const { agent, page, key } = await agentPage(scenario, {
    turns: [{ text: ["Part of ", "an answer"], drip_ms: 50, stall: true }],
  });
  await configure(page, key, "openai-completions");
  await page.evaluate(() => window.__agentTest.failStreams(1, "Player AI request failed: model stream timed out"));
  await page.evaluate(() => window.__agentTest.send("Hello"));
  await page.evaluate(() => window.__agentTest.flush());
  const stored = (await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any;
  const last = stored.sessions[0].messages.at(-1);
  expect([last.role, last.stopReason, last.errorMessage]).toEqual([
    "assistant",
    "error",
    "Player AI request failed: model stream timed out",
  ]);
  expect(stored.sessions[0].unread).toBe(false);
  await agent.close();
});

it("keeps a rename made while the title request runs", async () => {
  const scenario = "rename";
  const { agent, page, key } = await agentPage(scenario, {
    turns: [{ text: ["Sure."] }],
    title: { text: ['{"title":', '"Model', ' title"}'], drip_ms: 700 },
  });
  await configure(page, key, "openai-responses");
  await page.evaluate(() => window.__agentTest.send("Calibrate the sensor"));
  // The run is over; the title request is still streaming.
  const [session] = await page.evaluate(() => window.__agentTest.view().state.sessions);
  expect(session.title).toBe("Calibrate the sensor");
  expect(await page.evaluate(() => window.__agentTest.view().busy)).toBe(false);
  await page.evaluate((id) => window.__agentTest.rename(id, "  My own name "), session.id);
  await page.waitForFunction(() =>
    window.__agentTest.bridgeCalls
      .filter((c) => c.action === "start")
      .every((c) => window.__agentTest.transportEnded.includes(c.requestId)),
  );
  await page.evaluate(() => window.__agentTest.flush());
  const stored = (await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any;
  expect(stored.sessions[0].title).toBe("My own name");
  expect((await page.evaluate(() => window.__agentTest.view())).errorText).toBeNull();
  await agent.close();
});

it("refuses a send whose model no longer fits the catalogue, keeping the new conversation empty", async () => {
  const { agent, page, key } = await agentPage("mismatch", { turns: [{ text: ["unused"] }] });
  await page.evaluate(([k, a]) => window.__agentTest.configure(k, a as never), [
    key,
    { ...ai("openai-completions"), provider: "openai", model: "gpt-4" },
  ] as const);
  await untilAgentView(page, (view) => view.loaded);
  // A blank composer sends nothing at all.
  await page.evaluate(() => window.__agentTest.send(" \n\t "));
  expect(await page.evaluate(() => window.__agentTest.view().state.sessions.length)).toBe(0);

  await page.evaluate(() => window.__agentTest.send("Open the settings"));
  await page.evaluate(() => window.__agentTest.flush());
  const view = await page.evaluate(() => window.__agentTest.view());
  expect(view.errorText).toBe("Error: Player model API does not match its provider catalog.");
  expect([view.busy, view.state.sessions.length, view.state.sessions[0].messageCount]).toEqual([false, 1, 0]);
  expect(await page.evaluate(() => window.__agentTest.bridgeCalls.length)).toBe(0);
  expect((await page.evaluate((k) => window.__agentTest.rawRecord(k), key)) as any).toMatchObject({
    sessions: [{ title: "Open the settings", messages: [] }],
  });
  await agent.close();
});
