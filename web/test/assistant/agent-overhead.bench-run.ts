// Benchmark, not a test: the agent's own time per turn in Chromium with a
// 200-message conversation and the three tools, against the fake model
// endpoint answering at once. Prints the figures; asserts nothing about time.
import { it } from "vitest";
import type { AgentTestApi } from "./agent-page-entry";
import { openAgentPage, proxyScenario, useAgentSuite } from "./agent-support";

declare global {
  interface Window {
    __agentTest: AgentTestApi;
  }
}

const TURNS = 15;
const suite = useAgentSuite();

function stats(values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(2)} ms, p90 ${at(0.9).toFixed(2)} ms, min ${sorted[0].toFixed(2)} ms (n=${sorted.length})`;
}

it.each(["openai-completions", "openai-responses"] as const)("agent overhead per turn, %s", async (api) => {
  const scenario = `bench-${api}`;
  await suite.endpoint.addScenario(scenario, {
    turns: Array.from({ length: 400 }, () => ({
      text: ["Done", " quickly."],
    })),
  });
  const base = proxyScenario(suite.server, suite.endpoint, scenario);
  const agent = await openAgentPage(suite.browser, suite.server, suite.script, `/bench-${api}`);
  const page = agent.page;
  const figures = await page.evaluate(
    async ([b, a, turns]) => {
      const t = window.__agentTest;
      t.installFakeBridge(b);
      t.plainTransport();
      const text = "Check the pump pressure and report the reading. ".repeat(4);
      const messages = [];
      for (let i = 0; i < 100; i++) {
        messages.push({
          role: "user",
          content: [{ type: "text", text }],
          timestamp: i,
        });
        messages.push({
          role: "assistant",
          content: [{ type: "text", text }],
          api: a,
          provider: "quinlet-player",
          model: "fake-m",
          usage: {
            input: 1,
            output: 1,
            cacheRead: 0,
            cacheWrite: 0,
            totalTokens: 2,
            cost: {
              input: 0,
              output: 0,
              cacheRead: 0,
              cacheWrite: 0,
              total: 0,
            },
          },
          stopReason: "stop",
          timestamp: i,
        });
      }
      const state = {
        version: 1 as const,
        activeSessionId: "s",
        sessions: [
          {
            id: "s",
            title: "Bench",
            createdAt: 1,
            updatedAt: 1,
            messages,
            unread: false,
          },
        ],
      };
      const key = `bench-${a}`;
      const saves: number[] = [];
      for (let i = 0; i < 20; i++) {
        const s0 = performance.now();
        await t.writeSessionState(key, state as never);
        saves.push(performance.now() - s0);
      }
      t.configure(key, {
        provider: "custom",
        api: a,
        model: "fake-m",
        reasoning: false,
        input: ["text", "image"],
        contextWindow: 1e6,
        maxTokens: 4096,
      } as never);
      while (!t.view().loaded) await new Promise((r) => setTimeout(r, 10));
      const toRequest: number[] = [];
      const toSaved: number[] = [];
      const toEnd: number[] = [];
      for (let i = 0; i < turns; i++) {
        const before = t.bridgeCalls.length;
        const s0 = performance.now();
        await t.send(`Turn ${i}`);
        const ended = performance.now();
        await t.flush();
        const saved = performance.now();
        const start = t.bridgeCalls.slice(before).find((c) => c.action === "start")!;
        toRequest.push(start.at - s0);
        toSaved.push(saved - t.lastChunkAt());
        toEnd.push(ended - t.lastChunkAt());
      }
      return {
        saves,
        toRequest,
        toSaved,
        toEnd,
        messages: t.view().messages.length,
      };
    },
    [base, api, TURNS] as const,
  );
  console.log(
    `[bench] ${api}: conversation of ${figures.messages} messages at the end\n` +
      `[bench]   send -> request leaves native_transport: ${stats(figures.toRequest)}\n` +
      `[bench]   last chunk -> conversation saved:        ${stats(figures.toSaved)}\n` +
      `[bench]     of which last chunk -> run ended:      ${stats(figures.toEnd)}\n` +
      `[bench]   IndexedDB save of a 200-message state:   ${stats(figures.saves)}`,
  );
  await agent.close();
});
