import type { AgentTool } from "@earendil-works/pi-agent-core";
import { createAssistantMessageEventStream, type AssistantMessage } from "@earendil-works/pi-ai";
import { Type } from "typebox";
import { expect, it } from "vitest";
import type { AssistantSessionState, IndexRead } from "../sessions/session-state";
import type { AssistantSessionStore, SessionChange, WriteOutcome } from "../sessions/session-store";
import { memorySessionStore } from "../../test/assistant/memory-session-store";
import { untilView } from "../../test/assistant/view-waits";
import { AssistantController } from "./assistant-controller";
import { registryToolsFrom } from "../../test/assistant/registry-tools";

const ai = {
  provider: "custom",
  api: "openai-completions" as const,
  model: "m",
  reasoning: false,
  input: ["text" as const],
  contextWindow: 1000,
  maxTokens: 100,
};
const cursor = { begin() {}, finish() {}, cancel() {} };
const host = document.createElement("div");
const stateWith = (title: string): AssistantSessionState => ({
  version: 1,
  activeSessionId: null,
  sessions: [{ id: "s", title, createdAt: 1, updatedAt: 1, unread: false, messageCount: 0 }],
});

const indexRead = (state: AssistantSessionState, notes: Partial<IndexRead> = {}): IndexRead => ({
  state,
  unreadable: 0,
  setAside: false,
  moving: null,
  ...notes,
});

// A store whose reads and writes finish when the test says so.
function manualStore() {
  const reads: {
    key: string;
    resolve: (s: AssistantSessionState) => void;
    answer: (read: IndexRead) => void;
    fail: (error: Error) => void;
    moving?: (read: IndexRead) => void;
  }[] = [];
  const writes: { key: string; title: string; unread: boolean; finish: (error?: Error) => void }[] = [];
  const store: AssistantSessionStore = {
    read: (key, moving) =>
      new Promise((answer, fail) => reads.push({ key, resolve: (s) => answer(indexRead(s)), answer, fail, moving })),
    readMessages: async () => [],
    readLength: async () => 0,
    writeNow: () => null,
    write: (key, { state }) =>
      new Promise((resolve, reject) =>
        writes.push({
          key,
          title: state.sessions[0]?.title ?? "",
          unread: state.sessions[0]?.unread ?? false,
          finish: (e) => (e ? reject(e) : resolve({ stored: true, removedImages: 0, withoutImages: false })),
        }),
      ),
  };
  return { store, reads, writes };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function controllerWith(store: AssistantSessionStore) {
  const controller = new AssistantController({ buildTools: () => [], store });
  return controller;
}

it("writes one state at a time, in save order, and goes on after a failed write", async () => {
  const { store, reads, writes } = manualStore();
  const controller = controllerWith(store);
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  reads[0].resolve(stateWith("A"));
  await tick();
  for (const title of ["B", "C", "D"]) controller.renameSession("s", title);
  // Only the first write has started; the others wait for it.
  await tick();
  expect(writes.map((w) => w.title)).toEqual(["B"]);
  writes[0].finish(new Error("Quota exceeded"));
  await tick();
  expect(controller.getView().errorText).toBe("Error: Quota exceeded");
  expect(writes.map((w) => w.title)).toEqual(["B", "C"]);
  writes[1].finish();
  await tick();
  writes[2].finish();
  await controller.flushWrites();
  expect(writes.map((w) => w.title)).toEqual(["B", "C", "D"]);
  expect(controller.getView().state.sessions[0].title).toBe("D");
});

it("stores a conversation read when saving it marks it read on the way", async () => {
  const { store, reads, writes } = manualStore();
  const controller = controllerWith(store);
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  controller.setAttention(true);
  const unread = stateWith("A");
  unread.sessions[0].unread = true;
  reads[0].resolve(unread);
  await tick();
  // Opening it saves the state that still holds the mark; being seen, it is marked read at once.
  controller.selectSession("s");
  await tick();
  writes[0].finish();
  await tick();
  writes[1].finish();
  await controller.flushWrites();
  // Written in save order, so the record ends as the state in memory.
  expect(writes.map((w) => w.unread)).toEqual([true, false]);
  expect(controller.getView().state.sessions[0].unread).toBe(false);
});

it("drops a read that answers after the key changed", async () => {
  const { store, reads } = manualStore();
  const controller = controllerWith(store);
  controller.configure({ deploymentKey: "old", ai, cursor, host });
  controller.configure({ deploymentKey: "new", ai, cursor, host });
  reads[1].resolve(stateWith("New"));
  await tick();
  reads[0].resolve(stateWith("Old"));
  await tick();
  expect(controller.getView().state.sessions[0].title).toBe("New");
  expect(controller.getView().loaded).toBe(true);
});

const twoSessions = (title: string): AssistantSessionState => ({
  ...stateWith(title),
  sessions: [...stateWith(title).sessions, { ...stateWith("Other").sessions[0], id: "t" }],
});

it("lists the launcher's read of its key until its own read comes, and does what was done on it once it has", async () => {
  const { store, reads, writes } = manualStore();
  const launcherRead = { deploymentKey: "k", state: twoSessions("Launcher's") };
  const controller = new AssistantController({ buildTools: () => [], store, launcherRead });
  expect(controller.getView().state.sessions[0].title).toBe("Launcher's");
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  expect(controller.getView()).toMatchObject({ loaded: false, state: launcherRead.state });
  // Nothing is written from the launcher's list, which may be older than the store: what the
  // user did is done on the store's list when it comes.
  expect(controller.renameSession("s", "Renamed")).toBe(true);
  controller.deleteSession("t");
  controller.selectSession("s");
  expect(writes).toHaveLength(0);
  const stored = twoSessions("Stored");
  stored.sessions[0].messageCount = 2;
  reads[0].resolve(stored);
  // The conversation is read after the writes asked before it.
  await untilView(controller, (view) => view.loaded);
  for (let i = 0; i < 100 && controller.getView().state.activeSessionId !== "s"; i++) {
    for (const write of writes) write.finish();
    await tick();
  }
  expect(controller.getView().state.activeSessionId).toBe("s");
  expect(controller.getView().state.sessions.map((s) => s.title)).toEqual(["Renamed"]);
  // Used for the first read only, and only for its own key.
  controller.configure({ deploymentKey: "other", ai, cursor, host });
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  expect(controller.getView().state.sessions).toEqual([]);
});

it("resets only when the key, the model settings or the cursor change", () => {
  const { store, reads } = manualStore();
  const controller = controllerWith(store);
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  controller.configure({ deploymentKey: "k", ai: { ...ai }, cursor, host });
  expect(reads).toHaveLength(1);
  controller.configure({ deploymentKey: "k", ai: { ...ai, maxTokens: 200 }, cursor, host });
  controller.configure({ deploymentKey: "k", ai: { ...ai, maxTokens: 200 }, cursor: { ...cursor }, host });
  expect(reads).toHaveLength(3);
});

// A finished answer of the model's, as a stream's events carry it; no text gives no content.
const answerMessage = (text?: string): AssistantMessage => ({
  role: "assistant",
  content: text === undefined ? [] : [{ type: "text", text }],
  api: ai.api,
  provider: ai.provider,
  model: ai.model,
  usage: {
    input: 0,
    output: 0,
    cacheRead: 0,
    cacheWrite: 0,
    totalTokens: 0,
    cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 },
  },
  stopReason: "stop",
  timestamp: 0,
});

// A model that calls quinlet_ui once, then answers; a stopped request ends as aborted.
const toolCallingModel =
  () => (_model: unknown, context: { messages: unknown[] }, options?: { signal?: AbortSignal }) => {
    const stream = createAssistantMessageEventStream();
    const message = answerMessage();
    queueMicrotask(() => {
      stream.push({ type: "start", partial: message });
      if (options?.signal?.aborted) {
        message.stopReason = "aborted";
        message.errorMessage = "Request was aborted";
        return stream.push({ type: "error", reason: "aborted", error: message });
      }
      const first = !JSON.stringify(context.messages).includes("toolResult");
      if (first) {
        message.content.push({ type: "toolCall", id: "c1", name: "quinlet_ui", arguments: {} });
        message.stopReason = "toolUse";
      } else {
        message.content.push({ type: "text", text: "done" });
      }
      stream.push({ type: "done", reason: message.stopReason as "stop", message });
    });
    return stream;
  };

// A tool that answers at once; a test overrides the work of the tool it drives.
const idleTool = (name: string): AgentTool<any> => ({
  name,
  label: name,
  description: name,
  parameters: Type.Object({}),
  execute: async () => ({ content: [], details: null }),
});

it("ends the tool and the run on Stop while a tool awaits something that never settles", async () => {
  const { store, reads } = manualStore();
  let started!: () => void;
  const toolStarted = new Promise<void>((resolve) => (started = resolve));
  const controller = new AssistantController({
    store,
    streamFunction: toolCallingModel as never,
    buildTools: () => registryToolsFrom(idleTool, { quinlet_ui: () => (started(), new Promise(() => {})) }),
  });
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  reads[0].resolve(stateWith("A"));
  await tick();
  const run = controller.sendPrompt("Run it");
  await toolStarted;
  expect(controller.getView().busy).toBe(true);
  controller.stopRun();
  await run;
  const view = controller.getView();
  expect(view.busy).toBe(false);
  expect(view.canSend).toBe(true);
  const last = view.messages.at(-1) as AssistantMessage;
  expect(last.stopReason).toBe("aborted");
  expect(view.messages.filter((m) => m.role === "toolResult").map((m) => (m as { isError: boolean }).isError)).toEqual([
    true,
  ]);
});

it("ends a run stopped before its first step as stopped, with the question kept", async () => {
  const { store, reads } = manualStore();
  const controller = new AssistantController({
    store,
    streamFunction: toolCallingModel as never,
    buildTools: () => [],
  });
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  reads[0].resolve(stateWith("A"));
  await tick();
  const run = controller.sendPrompt("Run it");
  controller.stopRun();
  await run;
  const view = controller.getView();
  expect(view.busy).toBe(false);
  expect(view.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
  expect((view.messages[1] as AssistantMessage).stopReason).toBe("aborted");
});

it("stops on a second Escape while a batch never settles, and ends the batch with the run", async () => {
  const { store, reads } = manualStore();
  let started!: () => void;
  const batchStarted = new Promise<void>((resolve) => (started = resolve));
  const controller = new AssistantController({
    store,
    streamFunction: toolCallingModel as never,
    buildTools: ({ pageBatches }) =>
      registryToolsFrom(idleTool, {
        quinlet_ui: () => {
          pageBatches?.();
          started();
          return new Promise(() => {});
        },
      }),
  });
  const moments: string[] = [];
  controller.watchRun({
    runStarted: () => moments.push("run"),
    pageBatchStarted: () => moments.push("batch"),
    pageBatchEnded: () => moments.push("batch ended"),
    runEnded: () => moments.push("run ended"),
  });
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  reads[0].resolve(stateWith("A"));
  await tick();
  controller.pressEscape();
  expect(controller.getView().escapeArmed).toBe(false);
  const run = controller.sendPrompt("Run it");
  await batchStarted;
  controller.pressEscape();
  expect(controller.getView().escapeArmed).toBe(true);
  controller.pressEscape();
  await run;
  expect(controller.getView()).toMatchObject({ busy: false, escapeArmed: false });
  expect(moments).toEqual(["run", "batch", "batch ended", "run ended"]);
});

it.each([
  [new Error("No settings here"), "Error: No settings here"],
  ["The settings window is already open.", "The settings window is already open."],
])("shows a failed Settings call in its string form: %j", async (failure, text) => {
  const controller = new AssistantController({
    buildTools: () => [],
    store: manualStore().store,
    openSettings: () => Promise.reject(failure),
  });
  await controller.openSettings();
  expect(controller.getView().errorText).toBe(text);
});

// What a write answers, by name: stored (after removing older screenshots, without its own), or
// refused (after removing some).
const OUTCOMES = {
  stored: { stored: true, removedImages: 0, withoutImages: false },
  trimmed: { stored: true, removedImages: 2, withoutImages: false },
  withoutImages: { stored: true, removedImages: 0, withoutImages: true },
  refusedAfterRemoving: {
    stored: false,
    removedImages: 1,
    withoutImages: false,
    error: new DOMException("Failed to PutOrAdd: not enough space", "QuotaExceededError"),
  },
} satisfies Record<string, WriteOutcome>;

// A store that keeps every change it is given and answers each write with the next of `outcomes`
// (the last one from then on); a thrown outcome refuses the write.
function recordingStore(...outcomes: (keyof typeof OUTCOMES | DOMException)[]) {
  const changes: SessionChange[] = [];
  const now: SessionChange[] = [];
  const store: AssistantSessionStore = {
    read: async () => indexRead(stateWith("A")),
    readMessages: async () => [],
    readLength: async () => 0,
    writeNow: (_key, change) => (now.push(structuredClone(change)), null),
    write: async (_key, change) => {
      changes.push(structuredClone(change));
      const outcome = outcomes.length > 1 ? outcomes.shift()! : (outcomes[0] ?? "stored");
      if (typeof outcome !== "string") throw outcome;
      return OUTCOMES[outcome];
    },
  };
  return { store, changes, now };
}

const refused = () => new DOMException("Failed to PutOrAdd: not enough space", "QuotaExceededError");

it("says what storage did at every write it did it, and a refusal until all is stored", async () => {
  const { store } = recordingStore(
    "trimmed",
    refused(),
    "stored",
    "withoutImages",
    "stored",
    "refusedAfterRemoving",
    "stored",
  );
  const controller = controllerWith(store);
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  await untilView(controller, (view) => view.loaded);
  const after = async (change: () => void) => {
    change();
    await controller.flushWrites();
    return controller.getView().storageNotes;
  };
  expect(await after(() => controller.renameSession("s", "B"))).toEqual(["full"]);
  // A rename refused: said as a change, not as messages; stored with the next change, and unsaid.
  expect(await after(() => controller.renameSession("s", "C"))).toEqual(["full", "changeFailed"]);
  expect(await after(() => controller.renameSession("s", "D"))).toEqual(["full"]);
  // Opening another view drops what is past; a later write says its own again.
  expect(await after(() => controller.newChat())).toEqual(["image"]);
  expect(await after(() => controller.newChat())).toEqual([]);
  // Screenshots removed to make room for a write that then failed: the removal is said at once,
  // and stays said once the change is stored.
  expect(await after(() => controller.renameSession("s", "E"))).toEqual(["full", "changeFailed"]);
  expect(await after(() => controller.renameSession("s", "F"))).toEqual(["full"]);
  controller.dispose();
});

it("stores each message when it ends, and the reply half-way at once when the page goes away", async () => {
  const { store, changes, now } = recordingStore();
  let finish!: () => void;
  const held = new Promise<void>((resolve) => (finish = resolve));
  const streamFunction = () => () => {
    const stream = createAssistantMessageEventStream();
    const message = answerMessage("Half");
    queueMicrotask(() => stream.push({ type: "start", partial: message }));
    void held.then(() => {
      message.content = [{ type: "text", text: "Whole" }];
      stream.push({ type: "done", reason: "stop", message });
    });
    return stream;
  };
  const controller = new AssistantController({ buildTools: () => [], store, streamFunction: streamFunction as never });
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  await untilView(controller, (view) => view.loaded);
  const run = controller.sendPrompt("Question");
  await untilView(controller, (view) => view.messages.length === 2);
  await controller.flushWrites();
  // What each write stores (position, role, text, cut off) and the count it gives.
  const stored = (c: SessionChange) => [
    (c.messages ?? []).flatMap(({ at }) =>
      at.map(([p, m]) => [p, m.role, (m.content as { text: string }[])[0].text, m.cutOff === true]),
    ),
    c.state.sessions.at(-1)?.messageCount,
  ];
  // The question is stored before the reply ends.
  expect(changes.filter((c) => c.messages?.length).map(stored)).toEqual([[[[0, "user", "Question", false]], 1]]);
  // The conversation's time moved with the question, before the run's end.
  expect(changes.at(-1)!.state.sessions.at(-1)!.updatedAt).toBeGreaterThan(1);
  // The page goes away: its mount unmounts the panel, which disposes the controller first.
  controller.dispose();
  window.dispatchEvent(new Event("pagehide"));
  // Written at once, without waiting for the queue: the reply so far, marked cut off.
  expect(now.map(stored)).toEqual([[[[1, "assistant", "Half", true]], 2]]);
  finish();
  await run;
  await controller.flushWrites();
  expect(changes.filter((c) => c.messages?.length).map(stored)).toEqual([
    [[[0, "user", "Question", false]], 1],
    [[[1, "assistant", "Half", true]], 2],
  ]);
});
it.each([
  { when: "before any reply", tools: false, at: 1, before: [[0, "user"]] },
  {
    when: "after a tool's result, before the next answer",
    tools: true,
    at: 3,
    before: [
      [0, "user"],
      [1, "assistant"],
      [2, "toolResult"],
    ],
  },
])("stores a run the page left $when as cut off, with an empty answer", async ({ tools, at, before }) => {
  const { store, now } = recordingStore();
  let asked = 0;
  // The model looks at the page once (when it has tools), then never answers again.
  const streamFunction = () => (_model: unknown, context: unknown) => {
    const stream = createAssistantMessageEventStream();
    // The title request waits too.
    if (tools && !JSON.stringify(context).includes("task title") && asked++ === 0) {
      const message = answerMessage();
      message.content.push({ type: "toolCall", id: "c1", name: "quinlet_ui", arguments: {} });
      message.stopReason = "toolUse";
      queueMicrotask(() => {
        stream.push({ type: "start", partial: message });
        stream.push({ type: "done", reason: "toolUse", message });
      });
    }
    return stream;
  };
  const controller = new AssistantController({
    store,
    streamFunction: streamFunction as never,
    buildTools: () => (tools ? registryToolsFrom(idleTool) : []),
  });
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  await untilView(controller, (view) => view.loaded);
  void controller.sendPrompt("Question");
  await untilView(controller, (view) => view.messages.length === at);
  await controller.flushWrites();
  window.dispatchEvent(new Event("pagehide"));
  const written = now.at(-1)!;
  const positions = written.messages!.flatMap(({ at: list }) => list.map(([p, m]) => [p, m] as const));
  const last = positions.at(-1)!;
  expect(last[0]).toBe(at);
  expect(last[1]).toMatchObject({ role: "assistant", content: [], stopReason: "aborted", cutOff: true });
  // What the run had is stored with it, and counted.
  expect(positions.slice(0, -1).map(([p, m]) => [p, (m as { role: string }).role])).toEqual(
    before.filter(([p]) => (p as number) >= positions[0][0]),
  );
  expect(written.state.sessions.at(-1)!.messageCount).toBe(at + 1);
  controller.dispose();
});

// A model that answers `text` at once.
const answers = (text: string) => () => {
  const stream = createAssistantMessageEventStream();
  const message = answerMessage(text);
  queueMicrotask(() => {
    stream.push({ type: "start", partial: message });
    stream.push({ type: "done", reason: "stop", message });
  });
  return stream;
};

// A controller on `store` whose model answers, each run, what `reply()` says then.
const answeringController = (store: AssistantSessionStore, reply: () => string) =>
  new AssistantController({ buildTools: () => [], store, streamFunction: (() => answers(reply())) as never });

it("shows the question from the send on, once, after the answers before it as they were", async () => {
  const { store } = recordingStore();
  let reply = "First";
  const controller = answeringController(store, () => reply);
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  await tick();
  await controller.sendPrompt("One");
  const texts = () =>
    controller.getView().messages.map((m) => {
      const content = m.content as string | { text: string }[];
      return typeof content === "string" ? content : content.map((part) => part.text).join("");
    });
  expect(texts()).toEqual(["One", "First"]);
  reply = "Second";
  const seen: string[][] = [];
  const unsubscribe = controller.subscribe(() => seen.push(texts()));
  const run = controller.sendPrompt("Two");
  // The first view of the send already ends in the question: the answer before it is not the run's.
  expect(seen[0]).toEqual(["One", "First", "Two"]);
  await run;
  unsubscribe();
  for (const view of seen) expect(view.slice(0, 3)).toEqual(["One", "First", "Two"]);
  expect(texts()).toEqual(["One", "First", "Two", "Second"]);
  controller.dispose();
});

it("keeps what a refused write held: a reopened conversation shows it, the next change and the model's request carry it", async () => {
  const states = new Map();
  const memory = memorySessionStore(states);
  // Every write is refused, as a full disk refuses them, until the test says.
  let refuse = true;
  const store: AssistantSessionStore = {
    ...memory,
    write: async (key, change) => {
      if (refuse) throw new DOMException("The transaction was aborted.", "AbortError");
      return memory.write(key, change);
    },
  };
  const requests: string[][] = [];
  let reply = "First";
  const controller = new AssistantController({
    buildTools: () => [],
    store,
    streamFunction: (() => (_model: unknown, context: { messages: { role: string }[] }) => {
      requests.push(context.messages.map((m) => m.role));
      return answers(reply)();
    }) as never,
  });
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  await untilView(controller, (view) => view.loaded);
  await controller.sendPrompt("One");
  await controller.flushWrites();
  expect(controller.getView()).toMatchObject({ storageNotes: ["failed"], canSend: true });
  expect(states.get("k")).toBeUndefined();
  const id = controller.getView().state.activeSessionId!;
  // Away and back: the conversation is what the panel holds, not gaps.
  controller.newChat();
  controller.selectSession(id);
  await untilView(controller, (view) => view.messages.length === 2);
  expect(controller.getView().messages.map((m) => m.role)).toEqual(["user", "assistant"]);
  expect(controller.getView().storageNotes).toEqual(["failed"]);
  refuse = false;
  reply = "Second";
  await controller.sendPrompt("Two");
  await controller.flushWrites();
  expect(requests.at(-1)!.filter((role) => role !== "system")).toEqual(["user", "assistant", "user"]);
  expect(states.get("k").sessions[0].messages.map((m: { role: string }) => m.role)).toEqual([
    "user",
    "assistant",
    "user",
    "assistant",
  ]);
  expect(controller.getView().storageNotes).toEqual([]);
  controller.dispose();
});

it("says a failed read with a retry that reads again, and drops the launcher's list meanwhile", async () => {
  const { store, reads } = manualStore();
  const launcherRead = { deploymentKey: "k", state: stateWith("Launcher's") };
  const controller = new AssistantController({ buildTools: () => [], store, launcherRead });
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  reads[0].fail(new Error("Conversation storage got no answer within 30 s."));
  await tick();
  expect(controller.getView()).toMatchObject({ readFailed: true, loaded: false, state: { sessions: [] } });
  expect(controller.getView().errorText).toBe("Error: Conversation storage got no answer within 30 s.");
  controller.retryRead();
  expect(controller.getView()).toMatchObject({ readFailed: false, errorText: null });
  reads[1].resolve(stateWith("Stored"));
  await tick();
  expect(controller.getView()).toMatchObject({ loaded: true, canSend: true });
});

it("lists what an earlier layout's move has moved, with how far it is, until it is complete", async () => {
  const { store, reads } = manualStore();
  const controller = controllerWith(store);
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  reads[0].moving!(indexRead(stateWith("Moved"), { moving: { done: 1, total: 3 } }));
  expect(controller.getView()).toMatchObject({ loaded: false, moving: { done: 1, total: 3 } });
  expect(controller.getView().state.sessions[0].title).toBe("Moved");
  reads[0].answer(indexRead(twoSessions("Moved"), { unreadable: 1 }));
  await tick();
  expect(controller.getView()).toMatchObject({ loaded: true, moving: null, unreadable: 1 });
  expect(controller.getView().state.sessions).toHaveLength(2);
});

it("fails a wait on the view at once, with the view's error, when the error shows first", async () => {
  const { store, reads } = manualStore();
  const controller = controllerWith(store);
  controller.configure({ deploymentKey: "k", ai, cursor, host });
  const loaded = untilView(controller, (view) => view.loaded);
  reads[0].fail(new Error("Disk went away"));
  await expect(loaded).rejects.toThrow("The assistant's view shows an error: Error: Disk went away");
  // An awaited error ends the wait as the state it awaits.
  await expect(untilView(controller, (view) => view.readFailed)).resolves.toMatchObject({ readFailed: true });
});
