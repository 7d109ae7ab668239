// The conversation store on a real IndexedDB (Chromium), driven through the
// controller the panel uses.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { launchChromium, type TestServer } from "../harness";
import type { AgentTestApi } from "./agent-page-entry";
import { runBundle } from "../run-bundles.mjs";
import { openAgentPage, startServer, type AgentPage } from "./agent-support";

declare global {
  interface Window {
    __agentTest: AgentTestApi;
  }
}

vi.setConfig({ testTimeout: 120_000 });

const ai = {
  provider: "custom",
  api: "openai-completions",
  model: "fake-m",
  reasoning: false,
  input: ["text"],
  contextWindow: 100000,
  maxTokens: 4096,
};

const message = (text: string, timestamp: number) => ({
  role: "user",
  content: text,
  timestamp,
});
const session = (id: string, title: string, updatedAt: number, extra: object = {}) => ({
  id,
  title,
  createdAt: 1,
  updatedAt,
  messages: [message(`${title} text`, updatedAt)],
  unread: false,
  ...extra,
});

let browser: Browser;
let server: TestServer;
let agent: AgentPage;
let page: Page;

beforeAll(async () => {
  let script: string;
  [browser, server, script] = await Promise.all([launchChromium(), startServer(), runBundle("agent-page")]);
  agent = await openAgentPage(browser, server, script);
  page = agent.page;
});

afterAll(async () => {
  await agent?.close();
  await browser?.close();
  await server?.close();
});

const raw = (key: string) => page.evaluate((k) => window.__agentTest.rawRecord(k), key) as Promise<any>;
const putRaw = (key: string, value: unknown) =>
  page.evaluate(([k, v]) => window.__agentTest.putRaw(k, v), [key, value] as const);

async function configure(key: string | null): Promise<void> {
  await page.evaluate(([k, a]) => window.__agentTest.configure(k, a as never), [key, ai] as const);
  if (key !== null) {
    await page.waitForFunction(() => window.__agentTest.view().loaded || window.__agentTest.view().errorText !== null);
  }
}

it("keeps one record per trimmed deployment key on one origin", async () => {
  await putRaw("alpha", {
    version: 1,
    activeSessionId: null,
    sessions: [session("a1", "Alpha one", 5)],
  });
  await putRaw("beta", {
    version: 1,
    activeSessionId: "b1",
    sessions: [session("b1", "Beta one", 7)],
  });
  await configure("  alpha\t");
  let view = await page.evaluate(() => window.__agentTest.view());
  expect(view.state.sessions.map((s) => s.id)).toEqual(["a1"]);
  expect(view.messages).toEqual([]);
  await configure("beta");
  view = await page.evaluate(() => window.__agentTest.view());
  expect(view.state.sessions.map((s) => s.id)).toEqual(["b1"]);
  expect(view.messages).toEqual([message("Beta one text", 7)]);

  // A change under the key with blanks lands in the trimmed record.
  await configure(" alpha ");
  await page.evaluate(() => window.__agentTest.rename("a1", "Renamed"));
  await page.evaluate(() => window.__agentTest.flush());
  expect((await raw("alpha")).sessions[0].title).toBe("Renamed");
  expect(await raw(" alpha ")).toBeUndefined();
  expect((await raw("beta")).sessions[0].title).toBe("Beta one");
});

it("shows the text of a record it cannot read, stays unloaded and leaves the record untouched", async () => {
  const v2 = {
    version: 2,
    activeSessionId: null,
    sessions: [],
    future: { x: 1 },
  };
  await putRaw("future", v2);
  await configure("future");
  const view = await page.evaluate(() => window.__agentTest.view());
  expect(view.errorText).toBe("Error: Unsupported Player AI session state.");
  expect([view.loaded, view.canSend]).toEqual([false, false]);
  await page.evaluate(() => window.__agentTest.send("Hello"));
  await page.evaluate(() => window.__agentTest.newChat());
  await page.evaluate(() => window.__agentTest.flush());
  expect(await raw("future")).toEqual(v2);
});

it("loads a session without unread as read and writes it back with unread false", async () => {
  const { unread: _, ...old } = session("o1", "Old", 3);
  await putRaw("old", { version: 1, activeSessionId: "", sessions: [old] });
  await configure("old");
  const view = await page.evaluate(() => window.__agentTest.view());
  expect(view.state.sessions[0].unread).toBe(false);
  expect(view.state.activeSessionId).toBe("");
  await page.evaluate(() => window.__agentTest.rename("o1", "Old but renamed"));
  await page.evaluate(() => window.__agentTest.flush());
  expect((await raw("old")).sessions[0]).toMatchObject({
    title: "Old but renamed",
    unread: false,
  });
});

it("lands writes in save order when saves come faster than writes", async () => {
  await putRaw("burst", {
    version: 1,
    activeSessionId: null,
    sessions: [session("s1", "Start", 1)],
  });
  await configure("burst");
  await page.evaluate(() => {
    for (let i = 1; i <= 60; i++) window.__agentTest.rename("s1", `Title ${i}`);
  });
  await page.evaluate(() => window.__agentTest.flush());
  expect((await raw("burst")).sessions[0].title).toBe("Title 60");
});

it("selects, lists, marks read and deletes conversations", async () => {
  await putRaw("ops", {
    version: 1,
    activeSessionId: null,
    sessions: [
      session("x", "Pump check", 10),
      session("y", "PUMP alarm", 30, { unread: true }),
      session("z", "Other", 20),
    ],
  });
  await configure("ops");
  expect((await page.evaluate(() => window.__agentTest.list("pump"))).map((s) => s.id)).toEqual(["y", "x"]);

  await page.evaluate(() => window.__agentTest.select("y"));
  let view = await page.evaluate(() => window.__agentTest.view());
  expect(view.messages).toEqual([message("PUMP alarm text", 30)]);
  // Unread until the user can see it.
  expect(view.state.sessions[1].unread).toBe(true);
  await page.evaluate(() => window.__agentTest.attend(true));
  await page.evaluate(() => window.__agentTest.flush());
  expect((await raw("ops")).sessions[1].unread).toBe(false);

  await page.evaluate(() => window.__agentTest.remove("y"));
  await page.evaluate(() => window.__agentTest.flush());
  view = await page.evaluate(() => window.__agentTest.view());
  expect([view.state.activeSessionId, view.messages.length]).toEqual([null, 0]);
  const stored = await raw("ops");
  expect([stored.activeSessionId, stored.sessions.map((s: { id: string }) => s.id)]).toEqual([null, ["x", "z"]]);
  await page.evaluate(() => window.__agentTest.attend(false));
});

it("without a deployment key shows nothing, stores nothing and cannot send", async () => {
  await configure(null);
  await page.evaluate(() => window.__agentTest.send("Hello"));
  const view = await page.evaluate(() => window.__agentTest.view());
  expect([view.loaded, view.canSend, view.busy, view.state.sessions.length]).toEqual([false, false, false, 0]);
});
