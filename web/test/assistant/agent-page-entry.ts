// In-page entry of the agent and session suites (Chromium) and of the
// real-Player suite (WebKitGTK): the assistant's agent and store, scripted
// tools that record when they run, and, where the page has no Player, a fake
// bridge that forwards model requests to the fake model endpoint through the
// test server and streams the answer back as transport events.
import type { AgentTool } from "@earendil-works/pi-agent-core";
import { Type } from "typebox";
import { AssistantController, type AssistantView } from "../../runtime-ai/agent/assistant-controller";
import { modelStreamFunction } from "../../runtime-ai/agent/assistant-model";
import { native_transport } from "../../runtime-ai/player-calls/native-transport";
import type { PlayerAiSettings } from "../../runtime-ai/mount/settings-snapshot";
import {
  listSessions,
  type AssistantSessionState,
  type WholeSessionState,
} from "../../runtime-ai/sessions/session-state";
import { readSessionMessages, readSessionState } from "../../runtime-ai/sessions/reads";
import { indexedDbSessionStore } from "../../runtime-ai/sessions/session-store";
import { writeSessionChange } from "../../runtime-ai/sessions/writes";
import { registryToolsFrom } from "./registry-tools";

export interface ToolLog {
  name: string;
  id: string;
  event: "start" | "end" | "abort";
  at: number;
}

// How each scripted tool behaves: answer after a delay (with an image, base64), throw, or wait for its abort.
export type ToolBehaviour =
  { kind: "answer"; ms: number; image?: string } | { kind: "throw"; message: string } | { kind: "block" };

const toolLog: ToolLog[] = [];
const behaviours: Record<string, ToolBehaviour> = {};

function scriptedTool(name: string): AgentTool<any> {
  return {
    name,
    label: name,
    description: `Scripted ${name}.`,
    parameters: Type.Object({}, { additionalProperties: true }),
    async execute(id, _params, signal) {
      toolLog.push({ name, id, event: "start", at: performance.now() });
      const behaviour = behaviours[name] ?? { kind: "answer", ms: 0 };
      if (behaviour.kind === "throw") throw new Error(behaviour.message);
      await new Promise<void>((resolve, reject) => {
        const abort = () => {
          toolLog.push({ name, id, event: "abort", at: performance.now() });
          reject(new Error("Tool aborted."));
        };
        if (signal?.aborted) return abort();
        signal?.addEventListener("abort", abort, { once: true });
        if (behaviour.kind === "answer") setTimeout(resolve, behaviour.ms);
      });
      toolLog.push({ name, id, event: "end", at: performance.now() });
      const image = behaviour.kind === "answer" && behaviour.image !== undefined ? behaviour.image : null;
      return {
        content: [
          { type: "text", text: `${name} done` },
          ...(image === null ? [] : [{ type: "image" as const, data: image, mimeType: "image/png" }]),
        ],
        details: { name },
      };
    },
  };
}

const buildTools = () => registryToolsFrom(scriptedTool);

const cursorLog: string[] = [];
const cursor = {
  begin: () => cursorLog.push("begin"),
  finish: () => cursorLog.push("finish"),
  cancel: () => cursorLog.push("cancel"),
};

// --- fake bridge (Chromium only) ---

export interface BridgeCall {
  action: string;
  requestId: string;
  currentKey: string;
  body?: string;
  at: number;
}

const bridgeCalls: BridgeCall[] = [];
const transportEnded: string[] = [];
const running = new Map<string, AbortController>();
let bridgeFailure: string | null = null;
// After this many chunks the fake Player reports this error instead of going on.
let streamFailure: { after: number; message: string } | null = null;
// How long the fake Player holds "end" back after the last chunk.
let endDelayMs = 0;
let lastChunkAt = 0;

function emit(detail: object): void {
  window.dispatchEvent(new CustomEvent("quinletPlayerAiTransportEvent", { detail }));
}

async function forward(requestId: string, body: string, modelBase: string, signal: AbortSignal): Promise<void> {
  const route = "messages" in JSON.parse(body) ? "chat/completions" : "responses";
  try {
    const response = await fetch(`${modelBase}/${route}`, {
      method: "POST",
      body,
      signal,
    });
    const headers: Record<string, string> = {};
    response.headers.forEach((value, name) => {
      if (name === "content-type") headers[name] = value;
    });
    emit({ requestId, type: "response", status: response.status, headers });
    const reader = response.body!.getReader();
    const decoder = new TextDecoder();
    for (let chunks = 0; ; chunks++) {
      if (streamFailure !== null && chunks === streamFailure.after) {
        void reader.cancel();
        emit({ requestId, type: "error", message: streamFailure.message });
        return;
      }
      const { done, value } = await reader.read();
      if (done) break;
      lastChunkAt = performance.now();
      emit({ requestId, type: "chunk", chunk: decoder.decode(value, { stream: true }) });
    }
    if (endDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, endDelayMs));
    if (!signal.aborted) emit({ requestId, type: "end" });
  } catch (error) {
    if (!signal.aborted)
      emit({
        requestId,
        type: "error",
        message: `Player AI request failed: ${String(error)}`,
      });
  } finally {
    running.delete(requestId);
    transportEnded.push(requestId);
  }
}

function installFakeBridge(modelBase: string): void {
  (window as unknown as { quinletPlayer: unknown }).quinletPlayer = {
    async call(
      handler: string,
      command: {
        action: string;
        requestId: string;
        currentKey: string;
        body?: string;
      },
    ) {
      if (handler !== "quinletPlayerAiTransport") throw new Error(`Unsupported Player bridge handler: ${handler}`);
      bridgeCalls.push({ ...command, at: performance.now() });
      if (command.action === "cancel") {
        const controller = running.get(command.requestId);
        controller?.abort();
        return { cancelled: controller !== undefined };
      }
      if (bridgeFailure !== null) throw bridgeFailure;
      const controller = new AbortController();
      running.set(command.requestId, controller);
      // Answered at once, like the Player; the events follow.
      setTimeout(() => void forward(command.requestId, command.body ?? "", modelBase, controller.signal), 0);
      return { accepted: true };
    },
  };
}

// --- what the transport saw: the Player's events and the client's cancels of a body ---

const transportEvents: { requestId: string; type: string; at: number }[] = [];
window.addEventListener("quinletPlayerAiTransportEvent", (event) => {
  const detail = (event as CustomEvent).detail as { requestId?: string; type?: string };
  transportEvents.push({ requestId: String(detail?.requestId), type: String(detail?.type), at: performance.now() });
});
const bodyCancels: number[] = [];

// native_transport with the body's cancel noted on its way through.
function observedTransport(key: string): typeof fetch {
  const nativeFetch = native_transport(key);
  return async (input, init) => {
    const response = await nativeFetch(input, init);
    const reader = response.body!.getReader();
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        const { done, value } = await reader.read();
        if (done) controller.close();
        else controller.enqueue(value);
      },
      cancel(reason) {
        bodyCancels.push(performance.now());
        return reader.cancel(reason);
      },
    });
    return new Response(body, { status: response.status, headers: response.headers });
  };
}

// --- what the suites drive ---

let controller: AssistantController | null = null;
// The benchmark measures the transport as the assistant uses it, without the observer.
let observe = true;
let host: HTMLElement | null = null;

function configure(deploymentKey: string | null, ai: PlayerAiSettings | null): void {
  host ??= document.body.appendChild(document.createElement("div"));
  controller ??= new AssistantController({
    buildTools,
    streamFunction: (key) => modelStreamFunction(key, observe ? observedTransport : native_transport),
  });
  controller.configure({ deploymentKey, ai, cursor: cursor as never, host });
}

function view(): AssistantView {
  return controller!.getView();
}

// Every store transaction that writes, counted from the arming; the one of number `at` is refused
// (and the `times - 1` after it): "quota" makes its index's put (a change's last request) throw a
// QuotaExceededError (as WebKit does over the origin's quota), "unknown" an UnknownError there,
// "abort" aborts it once its first request is done (as a full disk or a passing failure does, with no
// reason given). Each transaction's stores written to are noted.
interface StoreFault {
  at: number;
  mode: "quota" | "abort" | "unknown";
  times?: number;
}
const written: string[][] = [];
let fault: StoreFault | null = null;
let faultsArmed = false;
function armStoreFaults(next: StoreFault | null): void {
  fault = next;
  written.length = 0;
  if (faultsArmed) return;
  faultsArmed = true;
  const refused = new WeakSet<IDBTransaction>();
  const stores = new WeakMap<IDBTransaction, string[]>();
  const transaction = IDBDatabase.prototype.transaction;
  IDBDatabase.prototype.transaction = function (this: IDBDatabase, ...args: Parameters<typeof transaction>) {
    const tx = transaction.apply(this, args);
    if (args[1] === "readwrite" && this.name === "quinlet-player-ai") {
      const noted: string[] = [];
      written.push(noted);
      stores.set(tx, noted);
      if (fault !== null && written.length >= fault.at && written.length < fault.at + (fault.times ?? 1))
        refused.add(tx);
    }
    return tx;
  } as typeof transaction;
  for (const method of ["put", "delete"] as const) {
    const original = IDBObjectStore.prototype[method] as (...args: unknown[]) => IDBRequest;
    (IDBObjectStore.prototype as unknown as Record<string, unknown>)[method] = function (
      this: IDBObjectStore,
      ...args: unknown[]
    ) {
      const tx = this.transaction;
      stores.get(tx)?.push(`${method} ${this.name}`);
      if (!refused.has(tx)) return original.apply(this, args);
      // Refused at the index's put, a change's last request, so that what it carried is noted.
      if (fault?.mode !== "abort" && this.name === "session-indexes") {
        refused.delete(tx);
        tx.abort();
        if (fault?.mode === "unknown")
          throw new DOMException("An unknown error occurred within Indexed Database.", "UnknownError");
        throw new DOMException("Failed to PutOrAdd in database because not enough space", "QuotaExceededError");
      }
      const made = original.apply(this, args);
      if (fault?.mode === "abort") {
        refused.delete(tx);
        made.addEventListener("success", () => tx.abort());
      }
      return made;
    };
  }
}

// Every list of storage notes the view showed, in order, from the arming.
const notesSeen: string[][] = [];
let watchingNotes: (() => void) | null = null;
function watchNotes(): void {
  notesSeen.length = 0;
  watchingNotes?.();
  let last = "";
  watchingNotes = controller!.subscribe(() => {
    const now = JSON.stringify(controller!.getView().storageNotes);
    if (now !== last) notesSeen.push([...controller!.getView().storageNotes]);
    last = now;
  });
}

const api = {
  installFakeBridge,
  armStoreFaults,
  storeWrites: () => written.map((w) => [...w]),
  watchNotes,
  notesSeen: () => notesSeen.map((n) => [...n]),
  // A new controller, as a new page would have: nothing held in memory.
  renew: () => {
    const config = controller?.["config"] ?? null;
    controller?.dispose();
    watchingNotes = null;
    controller = null;
    if (config !== null) configure(config.deploymentKey, config.ai);
  },
  plainTransport: () => {
    observe = false;
  },
  configure,
  view,
  send: (text: string) => controller!.sendPrompt(text),
  stop: () => controller!.stopRun(),
  rename: (id: string, title: string) => controller!.renameSession(id, title),
  select: (id: string) => controller!.selectSession(id),
  loadEarlier: () => controller!.loadEarlierMessages(),
  newChat: () => controller!.newChat(),
  remove: (id: string) => controller!.deleteSession(id),
  attend: (on: boolean) => controller!.setAttention(on),
  flush: () => controller!.flushWrites(),
  list: (search: string) => listSessions(view().state, search),
  setTool: (name: string, behaviour: ToolBehaviour) => {
    behaviours[name] = behaviour;
  },
  failStarts: (text: string | null) => {
    bridgeFailure = text;
  },
  holdEnd: (ms: number) => {
    endDelayMs = ms;
  },
  failStreams: (after: number, message: string) => {
    streamFailure = { after, message };
  },
  toolLog,
  cursorLog,
  bridgeCalls,
  transportEnded,
  transportEvents,
  bodyCancels,
  lastChunkAt: () => lastChunkAt,
  store: indexedDbSessionStore,
  readSessionState,
  readSessionMessages,
  writeSessionChange,
  // Stores a whole state (conversations with their messages) through the store, one conversation
  // at a time.
  writeSessionState: async (key: string, whole: WholeSessionState): Promise<void> => {
    const state: AssistantSessionState = {
      ...whole,
      sessions: whole.sessions.map(({ messages, ...s }) => ({ ...s, messageCount: messages.length })),
    };
    await writeSessionChange(key, { state });
    for (const s of whole.sessions)
      await writeSessionChange(key, { state, messages: [{ sessionId: s.id, at: s.messages.map((m, i) => [i, m]) }] });
  },
  // What is stored under a key, read past the store: the index with each conversation's messages
  // (images put back) when there is one, else the record of the earlier layout.
  rawRecord: (key: string): Promise<unknown> => rawStores((db, done) => rawWhole(db, key, done)),
  putRaw: (key: string, value: unknown): Promise<void> =>
    rawStores((db, done, fail) => {
      const tx = db.transaction("session-states", "readwrite");
      tx.objectStore("session-states").put(value, key);
      tx.oncomplete = () => done(undefined);
      tx.onerror = () => fail(tx.error);
    }) as Promise<void>,
  // One record of one store, read past the store.
  rawGet: (store: string, key: IDBValidKey): Promise<unknown> =>
    rawStores((db, done) => {
      const get = db.transaction(store).objectStore(store).get(key);
      get.onsuccess = () => done(get.result);
    }),
  // Puts one record into one store, past the store.
  rawPut: (store: string, key: IDBValidKey, value: unknown): Promise<void> =>
    rawStores((db, done, fail) => {
      const tx = db.transaction(store, "readwrite");
      tx.objectStore(store).put(value, key);
      tx.oncomplete = () => done(undefined);
      tx.onerror = () => fail(tx.error);
    }) as Promise<void>,
  // The positions of a key's message records, of every conversation, past the store.
  rawKeys: (store: string, key: string): Promise<unknown[]> =>
    rawStores((db, done) => {
      const all = db
        .transaction(store)
        .objectStore(store)
        .getAllKeys(IDBKeyRange.bound([key], [key, []]));
      all.onsuccess = () => done(all.result.map((k) => (k as unknown[])[2]));
    }) as Promise<unknown[]>,
  // The values kept aside for a key.
  rawSetAside: (key: string): Promise<unknown[]> =>
    rawStores((db, done) => {
      const all = db
        .transaction("session-states")
        .objectStore("session-states")
        .getAll(IDBKeyRange.bound(["set-aside", key], ["set-aside", key, []]));
      all.onsuccess = () => done(all.result);
    }) as Promise<unknown[]>,
  // How many records each store holds.
  rawCounts: (): Promise<unknown> =>
    rawStores((db, done) => {
      const names = [...db.objectStoreNames];
      const tx = db.transaction(names);
      const out: Record<string, number> = {};
      for (const name of names) {
        const count = tx.objectStore(name).count();
        count.onsuccess = () => (out[name] = count.result);
      }
      tx.oncomplete = () => done(out);
    }),
};

// Opens the database at whatever version it has (creating the earlier layout's store when new).
function rawStores(
  use: (db: IDBDatabase, done: (value: unknown) => void, fail: (error: unknown) => void) => void,
): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open("quinlet-player-ai");
    open.onupgradeneeded = () => open.result.createObjectStore("session-states");
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      use(
        db,
        (value) => (db.close(), resolve(value)),
        (error) => (db.close(), reject(error)),
      );
    };
  });
}

function rawWhole(db: IDBDatabase, key: string, done: (value: unknown) => void): void {
  const names = [...db.objectStoreNames];
  if (!names.includes("session-indexes")) {
    const get = db.transaction("session-states").objectStore("session-states").get(key);
    get.onsuccess = () => done(get.result);
    return;
  }
  const tx = db.transaction(names);
  const index = tx.objectStore("session-indexes").get(key);
  index.onsuccess = () => {
    const state = index.result as AssistantSessionState | undefined;
    if (state === undefined) {
      const get = tx.objectStore("session-states").get(key);
      get.onsuccess = () => done(get.result);
      return;
    }
    const sessions: unknown[] = [];
    state.sessions.forEach(({ messageCount, ...session }, i) => {
      const range = IDBKeyRange.bound([key, session.id], [key, session.id, []]);
      const records = tx.objectStore("session-messages").getAll(range);
      const images = tx.objectStore("session-images").getAll(range);
      const imageKeys = tx.objectStore("session-images").getAllKeys(range);
      imageKeys.onsuccess = () => {
        const messages = (records.result as { message: any; images: number[] }[]).slice(0, messageCount).map((r, p) => {
          if (r.images.length === 0) return r.message;
          const content = [...r.message.content];
          imageKeys.result.forEach((k, n) => {
            const [, , position, block] = k as [string, string, number, number];
            if (position === p) content[block] = { ...content[block], data: images.result[n] };
          });
          return { ...r.message, content };
        });
        sessions[i] = { ...session, messages };
      };
    });
    tx.oncomplete = () => done({ ...state, sessions });
  };
}

export type AgentTestApi = typeof api;
(window as unknown as { __agentTest: AgentTestApi }).__agentTest = api;
