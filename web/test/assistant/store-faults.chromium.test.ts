// The conversation store on a real IndexedDB (Chromium) when storage refuses: a scripted day of a
// user (questions answered after a screenshot, New chat, a conversation opened again, a rename, a
// deletion) is run once with every store write kept, then once for each write refused in turn, as
// a quota error, an unknown error and an abort, and the unexplained ones twice in a row. At every
// point nothing shown is lost without a word, no screenshot goes unless a write carrying pixels was
// refused for room (by the quota's own error), and every note the panel shows is true.
import type { Page } from "playwright-core";
import { expect, it, vi } from "vitest";
import type { AgentTestApi } from "./agent-page-entry";
import { openAgentPage, proxyScenario, untilAgentView, useAgentSuite } from "./agent-support";

declare global {
  interface Window {
    __agentTest: AgentTestApi;
  }
}

vi.setConfig({ testTimeout: 600_000 });

const ai = {
  provider: "custom",
  api: "openai-completions",
  model: "fake-m",
  reasoning: false,
  input: ["text", "image"],
  contextWindow: 100000,
  maxTokens: 4096,
};

const LOOKED = {
  per_message: true,
  turns: [
    { text: ["Looking."], tool_calls: [{ id: "call_look", name: "quinlet_capture", arguments: {} }] },
    { text: ["Looked: ", "all fine."] },
  ],
  title: { text: ['{"title":"Day check"}'] },
};

const suite = useAgentSuite();
let pages = 0;

async function dayPage(): Promise<Page> {
  const base = proxyScenario(suite.server, suite.endpoint, "day");
  const agent = await openAgentPage(suite.browser, suite.server, suite.script, `/day-${++pages}`);
  await agent.page.evaluate((b) => window.__agentTest.installFakeBridge(b), base);
  await agent.page.evaluate(() => window.__agentTest.setTool("quinlet_capture", { kind: "answer", ms: 0, image: "" }));
  return agent.page;
}

type Fault = { at: number; mode: "quota" | "abort" | "unknown"; times?: number } | null;

// A conversation as it reads: its title and each message's role, texts and screenshot pixels.
interface Conversation {
  title: string;
  messages: string[];
}

interface Day {
  // What the panel held at the end of the day, conversation by conversation.
  held: Conversation[];
  // What a new page reads back.
  stored: Conversation[];
  notes: string[][];
  writes: string[][];
  errors: string[];
  canSend: boolean;
}

const shown = (m: { role: string; content: unknown }) => {
  const parts = typeof m.content === "string" ? [{ type: "text", text: m.content }] : (m.content as any[]);
  return `${m.role}: ${parts.map((p) => (p.type === "image" ? `[image ${p.data}]` : p.type === "text" ? p.text : p.type)).join(" | ")}`;
};

// Runs the day under `key` with `fault` armed; what the panel held, and what a new page reads.
async function runDay(page: Page, key: string, fault: Fault): Promise<Day> {
  const call = <T>(fn: (api: AgentTestApi, arg: any) => T | Promise<T>, arg?: unknown) =>
    page.evaluate(([source, a]) => new Function("api", "arg", `return (${source})(api, arg);`)(window.__agentTest, a), [
      fn.toString(),
      arg,
    ] as const) as Promise<T>;
  await call((api, a) => api.configure(a.key, a.ai), { key, ai });
  await untilAgentView(page, (view) => view.loaded);
  await call((api, f) => (api.armStoreFaults(f), api.watchNotes(), api.attend(true)), fault);
  const errors: string[] = [];
  let shots = 0;
  const ask = async (text: string) => {
    await call((api, a) => api.setTool("quinlet_capture", { kind: "answer", ms: 0, image: a }), `SHOT${++shots}`);
    await call((api, t) => api.send(t), text);
    const error = await call((api) => api.view().errorText);
    if (error !== null) errors.push(error);
  };
  const ids = () => call((api) => api.view().state.sessions.map((s) => s.id));
  await ask("First question");
  await ask("Second question");
  await call((api) => api.newChat());
  await ask("Third question");
  const [first, second] = await ids();
  await call((api, id) => api.select(id), first);
  await untilAgentView(page, (view, id) => view.state.activeSessionId === id && view.messages.length > 0, first);
  await ask("Fourth question");
  await call((api, id) => api.rename(id, "Renamed"), second);
  await call((api) => api.newChat());
  await ask("Fifth question");
  const third = (await ids())[2];
  await call((api, id) => api.remove(id), third);
  await call((api) => api.flush());
  const canSend = await call((api) => api.view().canSend);
  const notes = await call((api) => api.notesSeen());
  const writes = await call((api) => api.storeWrites());
  await call((api) => api.armStoreFaults(null));
  // What each conversation is, read by a panel: this one's (memory), then a new page's (the store).
  const read = async (): Promise<Conversation[]> => {
    const out: Conversation[] = [];
    const state = await call((api) => api.view().state);
    for (const session of state.sessions) {
      await call((api, id) => api.select(id), session.id);
      await untilAgentView(
        page,
        (view, s) => view.state.activeSessionId === s.id && (s.messageCount === 0 || view.messages.length > 0),
        session,
      );
      while (await call((api) => api.view().hasEarlierMessages)) await call((api) => api.loadEarlier());
      const messages = await call((api) => api.view().messages);
      out.push({ title: session.title, messages: messages.map(shown) });
    }
    return out;
  };
  const held = await read();
  await call((api) => api.renew());
  await untilAgentView(page, (view) => view.loaded);
  const stored = await read();
  return { held, stored, notes, writes, errors, canSend };
}

const images = (day: Conversation[]) => day.flatMap((c) => c.messages).filter((m) => m.includes("[image SHOT"));
// The conversations with each screenshot, stored or not, as one mark.
const withoutPixels = (day: Conversation[]) =>
  JSON.stringify(
    day.map((c) => ({
      ...c,
      messages: c.messages.map((m) =>
        m.replace(/\[image SHOT\d+\]|\(A screenshot was here; its image is no longer stored\.\)/g, "[image]"),
      ),
    })),
  );
const said = (day: Day, note: string) => day.notes.some((notes) => notes.includes(note));

it("loses nothing shown without a word, and removes screenshots only for a write of pixels refused for room", async () => {
  await suite.endpoint.addScenario("day", LOOKED);
  const page = await dayPage();
  const clean = await runDay(page, "day-clean", null);
  expect(clean.errors).toEqual([]);
  expect(clean.stored).toEqual(clean.held);
  expect(images(clean.stored)).toHaveLength(4);
  expect(clean.notes.flat()).toEqual([]);
  const carriesPixels = clean.writes.map((w) => w.includes("put session-images"));
  expect(carriesPixels.filter(Boolean).length).toBeGreaterThan(0);

  const points = clean.writes.map((_, i) => i + 1);
  const failures: string[] = [];
  // Four pages side by side, each with keys of its own.
  // Each kind of refusal once, and the unexplained ones twice in a row (a passing failure that comes
  // again is still no lack of room).
  const kinds = [
    { mode: "quota", times: 1 },
    { mode: "abort", times: 1 },
    { mode: "unknown", times: 1 },
    { mode: "unknown", times: 2 },
    { mode: "abort", times: 2 },
  ] as const;
  const work = kinds.flatMap((kind) => points.map((at) => ({ at, ...kind })));
  const pagesUsed = await Promise.all([page, dayPage(), dayPage(), dayPage()]);
  await Promise.all(
    pagesUsed.map(async (p) => {
      for (let job = work.shift(); job !== undefined; job = work.shift()) {
        const day = await runDay(p, `day-${job.mode}-${job.times}-${job.at}`, job);
        const label = `write ${job.at} (${(day.writes[job.at - 1] ?? []).join(", ")}) refused by ${job.mode} ${job.times}×`;
        const fail = (what: string, detail: unknown) => failures.push(`${label}: ${what}: ${JSON.stringify(detail)}`);
        if (day.errors.length > 0 || !day.canSend) fail("the panel showed an error or locked", day.errors);
        const forRoom = job.mode === "quota" && (day.writes[job.at - 1] ?? []).includes("put session-images");
        // What the panel held is what the user saw: the same day as the clean one, screenshots and all
        // but those removed to make room (which the panel says).
        const held = forRoom ? withoutPixels(day.held) : JSON.stringify(day.held);
        if (held !== (forRoom ? withoutPixels(clean.held) : JSON.stringify(clean.held)))
          fail("the panel lost what it showed", day.held);
        const lastRefused = said(day, "failed") || said(day, "changeFailed");
        if (withoutPixels(day.stored) !== withoutPixels(clean.stored) && !(lastRefused && day.notes.at(-1)?.length))
          fail("a new page reads another day, with nothing said", day.stored);
        const lost = images(clean.stored).length - images(day.stored).length;
        if (lost > 0 && !forRoom)
          fail(`${lost} screenshots lost though no write of pixels was refused for room`, day.stored);
        if (lost > 0 && !said(day, "full") && !said(day, "image")) fail(`${lost} screenshots lost unsaid`, day.notes);
        if ((said(day, "full") || said(day, "image")) && lost === 0)
          fail("storage said full, yet every screenshot is stored", day.notes);
      }
    }),
  );
  expect(failures).toEqual([]);
});

// Three pages one after the other on one origin: the first's last run is refused whole (as a full
// disk gives) until it leaves; the next page's first store of what it kept is refused once, and a
// change of its own is stored after; the third reads the conversation whole, the screenshot that
// could not be stored read as not stored, and the second page's change kept.
it("stores what a page kept, without a hole, once it is stored itself", async () => {
  await suite.endpoint.addScenario("kept", LOOKED);
  const base = proxyScenario(suite.server, suite.endpoint, "kept");
  const agent = await openAgentPage(suite.browser, suite.server, suite.script, "/kept");
  const page = agent.page;
  const call = <T>(fn: (api: AgentTestApi, arg: any) => T | Promise<T>, arg?: unknown) =>
    page.evaluate(([source, a]) => new Function("api", "arg", `return (${source})(api, arg);`)(window.__agentTest, a), [
      fn.toString(),
      arg,
    ] as const) as Promise<T>;
  const load = async (fault: Fault) => {
    await call((api, f) => api.armStoreFaults(f), fault);
    await call((api, a) => api.configure("kept", a), ai);
    await untilAgentView(page, (view) => view.loaded);
  };
  const ask = async (text: string, shot: string) => {
    await call((api, b) => api.installFakeBridge(b), base);
    await call((api, s) => api.setTool("quinlet_capture", { kind: "answer", ms: 0, image: s }), shot);
    await call((api, t) => api.send(t), text);
    await call((api) => api.flush());
  };
  await load(null);
  await ask("First question", "SHOT1");
  await call((api) => api.armStoreFaults({ at: 1, mode: "abort", times: 1_000 }));
  await ask("Second question", "SHOT2");
  expect(await call((api) => api.view().storageNotes)).toContain("failed");
  await page.reload();
  await page.waitForFunction(() => "__agentTest" in window);
  await load({ at: 1, mode: "abort" });
  const id = await call((api) => api.view().state.sessions[0].id);
  await call((api, i) => api.rename(i, "Renamed"), id);
  await call((api) => api.flush());
  expect(await call((api) => api.storeWrites().length)).toBeGreaterThan(1);
  await page.reload();
  await page.waitForFunction(() => "__agentTest" in window);
  await load(null);
  await call((api, i) => api.select(i), id);
  await untilAgentView(page, (view) => view.messages.length > 0);
  while (await call((api) => api.view().hasEarlierMessages)) await call((api) => api.loadEarlier());
  const state = await call((api) => api.view().state);
  const messages = (await call((api) => api.view().messages)).map(shown);
  await agent.close();
  expect(state.sessions.map((s) => s.title)).toEqual(["Renamed"]);
  expect(messages).toEqual([
    "user: First question",
    "assistant: Looking. | toolCall",
    "toolResult: quinlet_capture done | [image SHOT1]",
    "assistant: Looked: all fine.",
    "user: Second question",
    "assistant: Looking. | toolCall",
    "toolResult: quinlet_capture done | (A screenshot was here; its image is no longer stored.)",
    "assistant: Looked: all fine.",
  ]);
});

// A write of the page that ends after it kept a later change as it left (the page then stayed, and
// left again): the later change, refused, stays kept until itself stored, and the next read stores it.
it.each([
  { earlier: "a write begun before the leaving", leavingFrom: 1 },
  { earlier: "an earlier leaving's write", leavingFrom: 3 },
])("keeps a later kept change when $earlier is stored", async ({ leavingFrom }) => {
  const agent = await openAgentPage(suite.browser, suite.server, suite.script, `/kept-later-${leavingFrom}`);
  const found = await agent.page.evaluate(async (from) => {
    const api = window.__agentTest;
    const key = `kept-later-${from}`;
    const user = (text: string, timestamp: number) => ({ role: "user", content: text, timestamp });
    const change = (texts: string[]) => ({
      state: {
        version: 1 as const,
        activeSessionId: "c",
        sessions: [
          { id: "c", title: "Kept", createdAt: 1, updatedAt: texts.length, unread: false, messageCount: texts.length },
        ],
      },
      messages: [{ sessionId: "c", at: texts.map((t, i) => [i, user(t, i + 1)] as const) }],
    });
    await api.store.read(key);
    // A leaving's two transactions are made at once; a write's after a turn of the event loop.
    api.armStoreFaults({ at: from, mode: "abort", times: 2 });
    const earlier = from === 1 ? api.store.write(key, change(["one"])) : api.store.writeNow(key, change(["one"]));
    const later = api.store.writeNow(key, change(["one", "two"]));
    const stored = await Promise.resolve(earlier).then(
      (outcome) => outcome === null || outcome === undefined || outcome.stored,
      () => false,
    );
    const refused = await Promise.resolve(later).then(
      () => false,
      () => true,
    );
    api.armStoreFaults(null);
    const read = await api.store.read(key);
    const messages = await api.store.readMessages(key, "c", 0, 2);
    return { stored, refused, count: read.state.sessions[0]?.messageCount, texts: messages.map((m) => m.content) };
  }, leavingFrom);
  await agent.close();
  expect(found).toEqual({ stored: true, refused: true, count: 2, texts: ["one", "two"] });
});

// What a page left kept, with an entry that cannot be read among good ones: the next page stores
// the good, says what it could not read, and keeps that entry through its own leaving; text that
// is no JSON is kept aside, not written over.
it("stores the kept changes it can read and keeps the rest as they are", async () => {
  const agent = await openAgentPage(suite.browser, suite.server, suite.script, "/kept-unreadable");
  const page = agent.page;
  const found = await page.evaluate(async (settings) => {
    const api = window.__agentTest;
    const kept = (key: string) => `quinlet-player-ai kept ${key}`;
    const entry = (id: string) => ({
      page: `page-${id}`,
      serial: 0,
      change: {
        state: {
          version: 1,
          activeSessionId: id,
          sessions: [{ id, title: id, createdAt: 1, updatedAt: 1, unread: false, messageCount: 1 }],
        },
        messages: [{ sessionId: id, at: [[0, { role: "user", content: `kept ${id}`, timestamp: 1 }]] }],
        withoutPixels: [],
        keptAt: 1,
      },
    });
    const broken = { page: "page-x", serial: 0, change: { state: { version: 9 } } };
    localStorage.setItem(kept("kept-unreadable"), JSON.stringify([entry("a"), broken, entry("b")]));
    localStorage.setItem(kept("kept-not-json"), '[{"page":"cut off');
    api.configure("kept-unreadable", settings as never);
    const view = await new Promise<ReturnType<typeof api.view>>((resolve) => {
      const poll = () => (api.view().loaded ? resolve(api.view()) : setTimeout(poll, 20));
      poll();
    });
    const texts = await api.store.readMessages("kept-unreadable", "b", 0, 1);
    // A page leaving with a change of its own.
    await api.store.writeNow("kept-unreadable", entry("n").change as never);
    const after = JSON.parse(localStorage.getItem(kept("kept-unreadable")) ?? "[]");
    await api.store.read("kept-not-json");
    return {
      listed: view.state.sessions.map((s) => s.id).sort(),
      keptUnreadable: view.keptUnreadable,
      texts: texts.map((m) => m.content),
      after,
      notJson: localStorage.getItem(kept("kept-not-json")),
      aside: Object.keys(localStorage)
        .filter((k) => k.includes("kept-not-json") && k !== kept("kept-not-json"))
        .map((k) => localStorage.getItem(k)),
    };
  }, ai);
  await agent.close();
  expect(found).toEqual({
    listed: ["a", "b"],
    keptUnreadable: 1,
    texts: ["kept b"],
    after: [{ page: "page-x", serial: 0, change: { state: { version: 9 } } }],
    notJson: null,
    aside: ['[{"page":"cut off'],
  });
});
