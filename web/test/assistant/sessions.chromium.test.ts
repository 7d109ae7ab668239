// The conversation store on a real IndexedDB (Chromium), driven through the
// controller the panel uses.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { launchChromium, type TestServer } from "../harness";
import type { AgentTestApi } from "./agent-page-entry";
import { runBundle } from "../run-bundles.mjs";
import { openAgentPage, startServer, untilAgentView, type AgentPage } from "./agent-support";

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
    // Some keys' reads fail on purpose: the error ends the wait as well.
    await untilAgentView(page, (view) => view.loaded || view.errorText !== null);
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

it("keeps aside a record it cannot read and begins a new list, with the panel usable", async () => {
  const v2 = {
    version: 2,
    activeSessionId: null,
    sessions: [],
    future: { x: 1 },
  };
  await putRaw("future", v2);
  await configure("future");
  let view = await page.evaluate(() => window.__agentTest.view());
  expect(view).toMatchObject({ errorText: null, loaded: true, canSend: true, listSetAside: true });
  expect(await page.evaluate(() => window.__agentTest.rawSetAside("future"))).toEqual([v2]);
  expect(await raw("future")).toMatchObject({ sessions: [] });
  // The same for an index that is no index; reading writes nothing: it is kept aside by the
  // first change, which replaces it.
  await page.evaluate(() => window.__agentTest.rawPut("session-indexes", "text", "not an index"));
  await configure("text");
  view = await page.evaluate(() => window.__agentTest.view());
  expect(view).toMatchObject({ errorText: null, loaded: true, listSetAside: true });
  expect(await page.evaluate(() => window.__agentTest.rawSetAside("text"))).toEqual([]);
  expect(await page.evaluate(() => window.__agentTest.rawGet("session-indexes", "text"))).toBe("not an index");
  // Said by every reader until the new list's first change is stored: the launcher's read at the
  // page's load may be the one that set it aside.
  await configure(null);
  await configure("text");
  expect((await page.evaluate(() => window.__agentTest.view())).listSetAside).toBe(true);
  await page.evaluate(() => window.__agentTest.newChat());
  await page.evaluate(() => window.__agentTest.flush());
  expect(await page.evaluate(() => window.__agentTest.rawSetAside("text"))).toEqual(["not an index"]);
  await configure(null);
  await configure("text");
  expect((await page.evaluate(() => window.__agentTest.view())).listSetAside).toBe(false);
});

it("loads a session without unread as read and writes it back with unread false", async () => {
  const { unread: _, ...old } = session("o1", "Old", 3);
  await putRaw("old", { version: 1, activeSessionId: "", sessions: [old] });
  await configure("old");
  const view = await page.evaluate(() => window.__agentTest.view());
  expect(view.state.sessions[0].unread).toBe(false);
  expect(view.state.activeSessionId).toBeNull();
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
  // The conversation shows once its read is done.
  await untilAgentView(page, (view) => view.messages.length > 0);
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

// Records each put and delete the page makes, by store; `failAt` makes the put of that number
// (counted from the arming) throw, `full` refuses every put until images are deleted.
async function watchWrites(options: { failAt?: number; full?: boolean } = {}): Promise<void> {
  await page.evaluate((o) => {
    const w = window as any;
    w.__writes = [];
    w.__fault = o;
    if (w.__watching) return;
    w.__watching = true;
    const put = IDBObjectStore.prototype.put;
    const del = IDBObjectStore.prototype.delete;
    IDBObjectStore.prototype.put = function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      w.__writes.push({ op: "put", store: this.name, key: JSON.stringify(key) });
      const fault = w.__fault;
      if (fault.failAt === w.__writes.filter((x: { op: string }) => x.op === "put").length)
        throw new Error("Disk went away");
      if (fault.full) {
        this.transaction.abort();
        throw new DOMException("Failed to PutOrAdd in database because not enough space", "QuotaExceededError");
      }
      return put.call(this, value, key);
    } as typeof put;
    IDBObjectStore.prototype.delete = function (this: IDBObjectStore, key: IDBValidKey | IDBKeyRange) {
      w.__writes.push({ op: "delete", store: this.name });
      // Dropping whole conversations' images makes room.
      if (this.name === "session-images" && this.transaction.objectStoreNames.length === 1) w.__fault.full = false;
      return del.call(this, key);
    } as typeof del;
  }, options);
}
const writes = () => page.evaluate(() => (window as any).__writes as { op: string; store: string; key: string }[]);
const stopWatching = () => page.evaluate(() => ((window as any).__fault = {}));

const image = (data: string) => ({ type: "image", data, mimeType: "image/png" });
const shot = (data: string, timestamp: number) => ({
  role: "toolResult",
  toolCallId: `c${timestamp}`,
  toolName: "quinlet_capture",
  content: [{ type: "text", text: "Screenshot taken." }, image(data)],
  isError: false,
  timestamp,
});

it("moves a record of the earlier layout over whole, and keeps the old record until the move is complete", async () => {
  const whole = {
    version: 1,
    activeSessionId: "m1",
    sessions: [
      session("m1", "With screenshots", 5, {
        messages: [message("look", 1), shot("AAAA", 2), shot("BBBB", 3), message("again", 4)],
      }),
      session("m2", "Unread", 9, { unread: true }),
    ],
  };
  await putRaw("moved", whole);
  // The old record is read and split on a worker, or here where the page refuses workers.
  await page.evaluate(() => {
    const w = window as any;
    w.__workers = { made: 0, failed: 0, refuse: true };
    const Made = window.Worker;
    window.Worker = class extends Made {
      constructor(url: string | URL, options?: WorkerOptions) {
        if (w.__workers.refuse) throw new DOMException("Refused to create a worker", "SecurityError");
        super(url, options);
        w.__workers.made++;
        this.addEventListener("error", () => w.__workers.failed++);
      }
    };
    const Shared = window.SharedWorker;
    window.SharedWorker = class extends Shared {
      constructor(url: string | URL, options?: string | WorkerOptions) {
        if (w.__workers.refuse) throw new DOMException("Refused to create a worker", "SecurityError");
        super(url, options);
        w.__workers.made++;
        this.addEventListener("error", () => w.__workers.failed++);
      }
    };
  });
  // Refused a worker, the move runs here; a put that fails half-way leaves the old record as it
  // was, and the panel usable with what has moved (nothing yet), the failure said.
  await watchWrites({ failAt: 3 });
  await configure("moved");
  let view = await page.evaluate(() => window.__agentTest.view());
  expect([view.loaded, view.errorText, view.state.sessions]).toEqual([true, "Error: Disk went away", []]);
  expect(await raw("moved")).toEqual(whole);
  await page.evaluate(() => ((window as any).__workers.refuse = false));
  await stopWatching();
  await configure(null);
  await configure("moved");
  view = await page.evaluate(() => window.__agentTest.view());
  expect(view.errorText).toBeNull();
  expect(view.state).toEqual({
    version: 1,
    activeSessionId: "m1",
    sessions: [
      { id: "m1", title: "With screenshots", createdAt: 1, updatedAt: 5, unread: false, messageCount: 4 },
      { id: "m2", title: "Unread", createdAt: 1, updatedAt: 9, unread: true, messageCount: 1 },
    ],
  });
  expect(view.messages).toEqual(whole.sessions[0].messages);
  expect(await raw("moved")).toEqual(whole);
  expect(await page.evaluate(() => (window as any).__workers)).toEqual({ made: 1, failed: 0, refuse: false });
  const get = (store: string, key: unknown) =>
    page.evaluate(([s, k]) => window.__agentTest.rawGet(s as string, k as IDBValidKey), [store, key] as const);
  await vi.waitFor(async () => expect(await get("session-states", "moved")).toBeUndefined(), { timeout: 30_000 });
  // The image's pixels are a record of their own; the message keeps its place for them.
  expect(await get("session-messages", ["moved", "m1", 1])).toEqual({
    message: { ...shot("", 2) },
    images: [1],
  });
  expect(await get("session-images", ["moved", "m1", 1, 1])).toBe("AAAA");
});

it("answers every reader that meets a move under way with the moved conversations", async () => {
  const whole = {
    version: 1,
    activeSessionId: null,
    sessions: [session("r1", "First", 1), session("r2", "Second", 2)],
  };
  await putRaw("raced", whole);
  // The launcher's reader and the panel's can both find the old record and move it: the one that
  // comes second must not take the record the first removed for an empty history.
  const counts = await page.evaluate(async () => {
    const reads = Array.from({ length: 6 }, (_, n) =>
      new Promise((done) => setTimeout(done, n * 3)).then(() => window.__agentTest.readSessionState("raced")),
    );
    return (await Promise.all(reads)).map((state: any) => state.sessions.length);
  });
  expect(counts).toEqual([2, 2, 2, 2, 2, 2]);
});

it("writes only what a change touches, whatever the size of the conversation", async () => {
  const long = Array.from({ length: 400 }, (_, n) => (n % 50 === 1 ? shot("P".repeat(1000), n) : message(`m${n}`, n)));
  await page.evaluate(
    ([k, l]) =>
      window.__agentTest.writeSessionState(k, {
        version: 1,
        activeSessionId: null,
        sessions: [
          { id: "long", title: "Long", createdAt: 1, updatedAt: 1, unread: true, messages: l as never },
          { id: "other", title: "Other", createdAt: 1, updatedAt: 2, unread: false, messages: [] },
        ],
      }),
    ["sizes", long] as const,
  );
  await configure("sizes");
  await watchWrites();
  await page.evaluate(() => window.__agentTest.attend(true));
  await page.evaluate(() => window.__agentTest.select("long"));
  await untilAgentView(page, (view) => view.messages.length > 0);
  await page.evaluate(() => window.__agentTest.rename("long", "Renamed"));
  await page.evaluate(() => window.__agentTest.remove("other"));
  await page.evaluate(() => window.__agentTest.flush());
  // Open, marked read, renamed: the index alone each time; the deleted conversation's ranges go.
  expect((await writes()).map((w) => `${w.op} ${w.store}`)).toEqual([
    "put session-indexes",
    "put session-indexes",
    "put session-indexes",
    "delete session-messages",
    "delete session-images",
    "put session-indexes",
  ]);
  // Opened at its latest batch; the batches before it come in front, their images in place.
  let view = await page.evaluate(() => window.__agentTest.view());
  expect(view.messages).toEqual(long.slice(400 - view.messages.length));
  expect(view.hasEarlierMessages).toBe(true);
  while (view.hasEarlierMessages) {
    await page.evaluate(() => window.__agentTest.loadEarlier());
    view = await page.evaluate(() => window.__agentTest.view());
  }
  expect(view.messages).toEqual(long);
  await page.evaluate(() => window.__agentTest.attend(false));
});

it("drops the images of the oldest conversations when storage is full and still stores the change", async () => {
  const state = (sessions: object[]) => ({ version: 1, activeSessionId: null, sessions });
  const conversation = (id: string, updatedAt: number, messages: object[]) => ({
    id,
    title: id,
    createdAt: 1,
    updatedAt,
    unread: false,
    messages,
  });
  const sessions = [
    conversation("old", 1, [shot("OLD", 1)]),
    conversation("mid", 2, [shot("MID", 2)]),
    conversation("new", 3, [message("q", 3)]),
  ];
  await page.evaluate(([k, s]) => window.__agentTest.writeSessionState(k, s as never), [
    "full",
    state(sessions),
  ] as const);
  await watchWrites({ full: true });
  const index = {
    ...state([]),
    sessions: sessions.map(({ messages, ...s }) => ({ ...s, messageCount: s.id === "new" ? 2 : messages.length })),
  };
  const outcome = await page.evaluate(
    ([i, m]) =>
      window.__agentTest.writeSessionChange("full", {
        state: i as never,
        messages: [{ sessionId: "new", at: [[1, m as never]] }],
      }),
    [index, shot("NEW", 4)] as const,
  );
  expect(outcome).toMatchObject({ stored: true, removedImages: 1, withoutImages: false });
  // The least recently used went first, and that was enough.
  const read = (id: string, count: number) =>
    page.evaluate(([i, c]) => window.__agentTest.readSessionMessages("full", i as string, 0, c as number), [
      id,
      count,
    ] as const);
  expect(((await read("old", 1))[0] as any).content[1]).toEqual({
    type: "text",
    text: "(A screenshot was here; its image is no longer stored.)",
  });
  expect(((await read("mid", 1))[0] as any).content[1].data).toBe("MID");
  expect(((await read("new", 2))[1] as any).content[1].data).toBe("NEW");
  await stopWatching();
});

const indexEntry = (id: string, messageCount: number, extra: object = {}) => ({
  id,
  title: id,
  createdAt: 1,
  updatedAt: 2,
  unread: false,
  messageCount,
  ...extra,
});
const get = (store: string, key: unknown): Promise<any> =>
  page.evaluate(([s, k]) => window.__agentTest.rawGet(s as string, k as IDBValidKey), [store, key] as const);
const putIndex = (key: string, value: unknown) =>
  page.evaluate(([k, v]) => window.__agentTest.rawPut("session-indexes", k as string, v), [key, value] as const);
const putMessage = (key: string, id: string, position: number, value: unknown) =>
  page.evaluate(([k, i, p, v]) => window.__agentTest.rawPut("session-messages", [k, i, p] as never, v), [
    key,
    id,
    position,
    value,
  ] as const);

it("lists the readable conversations of a damaged index, keeps the others stored, and shows a gap for a message it cannot read", async () => {
  const damaged = indexEntry("bad", -1);
  await putIndex("damaged", {
    version: 1,
    activeSessionId: "gone",
    sessions: [indexEntry("good", 4), damaged, "odd"],
  });
  await putMessage("damaged", "good", 0, { message: message("first", 1), images: [] });
  // Position 1 is missing; position 2 holds a message of a role no one knows.
  await putMessage("damaged", "good", 2, { message: { role: "narrator", content: [], timestamp: 3 }, images: [] });
  await putMessage("damaged", "good", 3, { message: message("last", 4), images: [] });
  await configure("damaged");
  let view = await page.evaluate(() => window.__agentTest.view());
  expect(view).toMatchObject({ errorText: null, loaded: true, canSend: true, unreadable: 2 });
  expect(view.state.activeSessionId).toBeNull();
  expect(view.state.sessions.map((s) => s.id)).toEqual(["good"]);
  await page.evaluate(() => window.__agentTest.select("good"));
  await untilAgentView(page, (view) => view.messages.length > 0);
  view = await page.evaluate(() => window.__agentTest.view());
  expect(view.messages.map((m) => m.role)).toEqual(["user", "gap", "gap", "user"]);
  // A change keeps what could not be read.
  await page.evaluate(() => window.__agentTest.rename("good", "Renamed"));
  await page.evaluate(() => window.__agentTest.flush());
  expect((await get("session-indexes", "damaged")).sessions).toEqual([
    indexEntry("good", 4, { title: "Renamed" }),
    damaged,
    "odd",
  ]);
});

// How storage refuses a put: the quota's own error, an unexplained error (UnknownError, AbortError), or
// a transaction that ends with no reason at all (what a full disk gives in WebKit).
const REFUSALS = ["quota", "unknown", "abort", "none"] as const;

it.each(REFUSALS)(
  "counts only what is stored, and stores a screenshot without its image only when the quota refused it (%s)",
  async (kind) => {
    const key = `refused-${kind}`;
    await page.evaluate(([k, s]) => window.__agentTest.writeSessionState(k, s as never), [
      key,
      {
        version: 1,
        activeSessionId: null,
        sessions: [{ id: "c", title: "c", createdAt: 1, updatedAt: 1, unread: false, messages: [message("q", 1)] }],
      },
    ] as const);
    const change = (count: number, list: object[], from = 1) =>
      page.evaluate(
        ([k, i, l, f]) =>
          window.__agentTest.writeSessionChange(k as string, {
            state: { version: 1, activeSessionId: null, sessions: [i as never] },
            messages: [{ sessionId: "c", at: (l as never[]).map((m, i) => [(f as number) + i, m] as const) }],
          }),
        [key, indexEntry("c", count), list, from] as const,
      );
    // "images": the images' store refuses; "all": every store does.
    await page.evaluate((k) => {
      const w = window as any;
      w.__refuse = "images";
      w.__refusal = k;
      if (w.__refusing) return;
      w.__refusing = true;
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
        if (w.__refuse === "all" || (w.__refuse === "images" && this.name === "session-images")) {
          const tx = this.transaction;
          if (w.__refusal === "none") {
            const made = put.call(this, value, key);
            made.addEventListener("success", () => tx.abort());
            return made;
          }
          tx.abort();
          const [message, name] = {
            quota: ["Failed to PutOrAdd: not enough space", "QuotaExceededError"],
            unknown: ["An unknown error occurred within Indexed Database.", "UnknownError"],
            abort: ["The transaction was aborted", "AbortError"],
          }[w.__refusal as "quota" | "unknown" | "abort"];
          throw new DOMException(message, name);
        }
        return put.call(this, value, key);
      } as typeof put;
    }, kind);
    const read = () =>
      page.evaluate((k) => window.__agentTest.readSessionMessages(k, "c", 0, 3), key) as Promise<any[]>;
    const outcome = await change(3, [shot("PIXELS", 2), message("after", 3)]);
    if (kind === "quota") {
      // Refused for room with no older conversation to take it from: stored without the image.
      expect(outcome).toMatchObject({ stored: true, removedImages: 0, withoutImages: true });
      expect((await read()).map((m) => m.role)).toEqual(["user", "toolResult", "user"]);
      expect((await read())[1].content[1]).toEqual({
        type: "text",
        text: "(A screenshot was here; its image is no longer stored.)",
      });
    } else {
      // An unexplained refusal stores nothing and removes nothing: the caller holds the change.
      expect(outcome).toMatchObject({ stored: false, removedImages: 0, withoutImages: false });
      expect((await read()).map((m) => m.role)).toEqual(["user", "gap", "gap"]);
    }
    const stored = kind === "quota" ? 3 : 1;
    expect((await get("session-indexes", key)).sessions[0].messageCount).toBe(stored);
    // Refused whole: nothing stored, the index keeps its count.
    await page.evaluate(() => ((window as any).__refuse = "all"));
    expect(await change(4, [message("lost", 4)], 3)).toMatchObject({ stored: false, removedImages: 0 });
    expect((await get("session-indexes", key)).sessions[0].messageCount).toBe(stored);
    // The next change starts where the store stopped, not where the refused one did.
    await page.evaluate(() => ((window as any).__refuse = null));
    expect(await change(5, [shot("P", 2), message("after", 3), message("lost", 4), message("next", 5)])).toMatchObject({
      stored: true,
      removedImages: 0,
      withoutImages: false,
    });
    expect((await get("session-indexes", key)).sessions[0].messageCount).toBe(5);
    expect((await read()).map((m) => m.role)).toEqual(["user", "toolResult", "user"]);
    expect((await read())[1].content[1].data).toBe("P");
  },
);

it("resumes a move where an earlier page stopped, and moves what it can of a damaged record", async () => {
  const conversation = (id: string, messages: object[]) => ({
    id,
    title: id,
    createdAt: 1,
    updatedAt: 2,
    unread: false,
    messages,
  });
  const whole = {
    version: 1,
    activeSessionId: "c3",
    sessions: [
      conversation("c1", [message("a", 1)]),
      conversation("c2", [message("b", 1), message("c", 2), { role: "toolResult", content: [], timestamp: 3 }]),
      { title: "no id", messages: [message("d", 1)] },
      conversation("c3", [message("e", 1)]),
    ],
  };
  await putRaw("resumed", whole);
  // An earlier page moved c1 and the first message of c2.
  await putIndex("resumed", {
    version: 1,
    activeSessionId: null,
    sessions: [indexEntry("c1", 1)],
    moving: { done: 1, total: 3, session: "c2", position: 1 },
  });
  // Told apart from what a move writes: what is moved is not moved again.
  await putMessage("resumed", "c1", 0, { message: message("a, moved before", 1), images: [] });
  await putMessage("resumed", "c2", 0, { message: message("b, moved before", 1), images: [] });
  const seen = await page.evaluate(async () => {
    const progress: unknown[] = [];
    const read = await window.__agentTest.store.read("resumed", (r) => progress.push(r.moving));
    return { read, progress };
  });
  expect((await get("session-messages", ["resumed", "c1", 0])).message.content).toBe("a, moved before");
  expect((await get("session-messages", ["resumed", "c2", 0])).message.content).toBe("b, moved before");
  expect(seen.progress.length).toBeGreaterThan(0);
  expect(seen.read).toMatchObject({ unreadable: 1, moving: null, setAside: false });
  expect(seen.read.state.activeSessionId).toBe("c3");
  expect(seen.read.state.sessions.map((s) => [s.id, s.messageCount])).toEqual([
    ["c1", 1],
    ["c2", 3],
    ["c3", 1],
  ]);
  // The old record goes after the read is answered, kept aside since part of it could not be moved.
  await vi.waitFor(async () => expect(await get("session-states", "resumed")).toBeUndefined(), { timeout: 30_000 });
  // Only what could not be moved is kept aside.
  expect(await page.evaluate(() => window.__agentTest.rawSetAside("resumed"))).toEqual([
    { version: 1, activeSessionId: null, sessions: [whole.sessions[2]] },
  ]);
  expect((await get("session-indexes", "resumed")).removing).toBeUndefined();
  const messages = (await page.evaluate(() => window.__agentTest.readSessionMessages("resumed", "c2", 0, 3))) as any[];
  expect(messages.map((m) => m.role)).toEqual(["user", "user", "gap"]);
  // Moved: the next read starts no worker.
  const workers = () => page.evaluate(() => (window as any).__workers?.made);
  const before = await workers();
  await page.evaluate(() => window.__agentTest.readSessionState("resumed"));
  expect(await workers()).toBe(before);
});

// Stores nobody here wrote: progress marks, counts and contents that do not say what is stored. Each
// is read by three page loads in turn (a new controller each, as a new page has); every one lists
// what is stored, opens it whole, keeps what it cannot read, and leaves the store as it was.
const text = (m: { content: unknown }) =>
  typeof m.content === "string" ? m.content : (m.content as { text?: string }[]).map((p) => p?.text ?? "?").join("");
const talk = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => message(`${prefix}${i}`, i + 1));
const oldRecord = (id: string, messages: object[]) => ({
  version: 1,
  activeSessionId: null,
  sessions: [{ id, title: id, createdAt: 1, updatedAt: 2, unread: false, messages }],
});

it.each([
  { name: "mark-fraction", position: 1.5 },
  { name: "mark-huge", position: 1e9 },
  { name: "mark-nan", position: Number.NaN },
  { name: "mark-listed-unmoved", position: 0, listed: true },
])("moves every message whatever the move's mark says: $name", async ({ name, position, listed }) => {
  await putRaw(name, oldRecord("c", talk("m", 4)));
  await putIndex(name, {
    version: 1,
    activeSessionId: null,
    sessions: listed ? [indexEntry("c", 4)] : [],
    moving: { done: listed ? 1 : 0, total: 1, session: "c", position },
  });
  for (let load = 0; load < 3; load++) {
    await configure(null);
    await configure(name);
    const view = await page.evaluate(() => window.__agentTest.view());
    expect(view).toMatchObject({ loaded: true, errorText: null });
    expect(view.state.sessions.map((s) => s.id)).toEqual(["c"]);
    await page.evaluate(() => window.__agentTest.select("c"));
    await untilAgentView(page, (v) => v.state.activeSessionId === "c" && v.messages.length > 0);
    const messages = (await page.evaluate(() => window.__agentTest.view())).messages;
    expect(messages.map(text)).toEqual(["m0", "m1", "m2", "m3"]);
  }
  const keys = await page.evaluate((k) => window.__agentTest.rawKeys("session-messages", k), name);
  expect(keys).toEqual([0, 1, 2, 3]);
  await vi.waitFor(async () => expect(await get("session-states", name)).toBeUndefined(), { timeout: 30_000 });
});

it.each([
  { name: "count-low", count: 2, stored: 4 },
  { name: "count-huge", count: 1_000_000, stored: 4 },
])("reads what is stored whatever the index counts: $name", async ({ name, count, stored }) => {
  await putIndex(name, { version: 1, activeSessionId: "c", sessions: [indexEntry("c", count)] });
  for (const [i, m] of talk("s", stored).entries()) await putMessage(name, "c", i, { message: m, images: [] });
  await configure(name);
  let view = await page.evaluate(() => window.__agentTest.view());
  expect(view.messages.map(text)).toEqual(["s0", "s1", "s2", "s3"]);
  expect(view.hasEarlierMessages).toBe(false);
  // A change of the conversation goes after what is stored; nothing stored is written over.
  await page.evaluate(() => window.__agentTest.installFakeBridge("/no-model"));
  await page.evaluate(() => window.__agentTest.failStarts("No model here."));
  await page.evaluate(() => window.__agentTest.send("After"));
  await page.evaluate(() => window.__agentTest.flush());
  await page.evaluate(() => window.__agentTest.failStarts(null));
  expect(await page.evaluate((k) => window.__agentTest.rawKeys("session-messages", k), name)).toEqual([
    0, 1, 2, 3, 4, 5,
  ]);
  expect((await get("session-messages", [name, "c", 3])).message.content).toBe("s3");
  await configure(null);
  await configure(name);
  view = await page.evaluate(() => window.__agentTest.view());
  expect(view.messages.map(text).slice(0, 5)).toEqual(["s0", "s1", "s2", "s3", "After"]);
});

it("moves an old history beside an index that is no index, and keeps only that index aside", async () => {
  await putRaw("both-damaged", oldRecord("old", talk("o", 2)));
  await putIndex("both-damaged", ["not", "an", "index"]);
  await configure("both-damaged");
  const view = await page.evaluate(() => window.__agentTest.view());
  expect(view).toMatchObject({ loaded: true, errorText: null, listSetAside: true });
  expect(view.state.sessions.map((s) => s.id)).toEqual(["old"]);
  expect(await page.evaluate(() => window.__agentTest.rawSetAside("both-damaged"))).toEqual([["not", "an", "index"]]);
});

// Damaged message records as they are stored, and what a read makes of each: as far as it is sound.
const DAMAGED_MESSAGES = [
  {
    name: "a null part",
    stored: { role: "assistant", content: [null, { type: "text", text: "Hi" }], stopReason: "stop", timestamp: 2 },
    parts: [{ type: "text", text: "Hi" }],
  },
  {
    name: "a reply with parts of the wrong types and no usage",
    stored: {
      role: "assistant",
      content: [
        7,
        { type: 5 },
        { type: "text", text: { nested: true } },
        { type: "toolCall", id: 12, arguments: {} },
        { type: "toolCall", id: "call-1", name: "quinlet_capture", arguments: "none" },
        { type: "text", text: "Kept." },
      ],
      timestamp: 2,
    },
    parts: [
      { type: "toolCall", id: "call-1", name: "quinlet_capture", arguments: {} },
      { type: "text", text: "Kept." },
    ],
  },
  {
    name: "a question whose image has no pixels and whose text part has no text",
    stored: {
      role: "user",
      content: [{ type: "image", data: 42, mimeType: "image/png" }, { type: "text" }],
      timestamp: 2,
    },
    parts: [{ type: "text", text: "(A screenshot was here; its image is no longer stored.)" }],
  },
];

it.each(DAMAGED_MESSAGES)("reads a damaged message as far as it is sound and keeps its record: $name", async (c) => {
  const key = `damaged-${c.name.replaceAll(" ", "-")}`;
  await putIndex(key, { version: 1, activeSessionId: "c", sessions: [indexEntry("c", 2)] });
  await putMessage(key, "c", 0, { message: message("Hello", 1), images: [] });
  await putMessage(key, "c", 1, { message: c.stored, images: [] });
  await configure(key);
  const view = await page.evaluate(() => window.__agentTest.view());
  expect(view.errorText).toBeNull();
  const read = view.messages[1] as any;
  expect(read.content).toEqual(c.parts);
  if (read.role === "assistant") {
    // Whole enough for the next request's token count.
    expect(read.usage).toMatchObject({ totalTokens: 0, cost: { total: 0 } });
    expect(read.stopReason).toBe("stop");
  }
  // Reading never writes: the record stays as it was stored.
  expect((await get("session-messages", [key, "c", 1])).message).toEqual(c.stored);
});
