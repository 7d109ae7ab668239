// The conversations of the page's origin in IndexedDB, laid out so that what a
// use costs follows what it shows, not how much history there is:
// - an index per deployment key (titles, times, unread marks, message counts,
//   the open conversation): read at page load and when the panel opens;
// - one record per message, keyed [deployment key, conversation id, position]:
//   a conversation is read a batch of positions at a time (its latest when it is
//   opened, earlier ones as they are wanted), a save writes only new messages;
// - one record per image of a message, keyed [.., position, block]: the bulk of
//   the bytes, read with its conversation and the first dropped when space runs out.
// Records of the earlier layout (every conversation of a key in one record) are
// moved over on first use and removed only once the new records are complete.
// One connection serves the whole document.
import { openDB, type IDBPDatabase } from "idb";
import {
  isStoredMessage,
  sessionScopeKey,
  validateSessionState,
  validateWholeSessionState,
  wholeStateChecks,
  type AssistantSessionState,
  type StoredMessage,
} from "./session-state";

export const SESSION_DATABASE = "quinlet-player-ai";
export const SESSION_DATABASE_VERSION = 2;
// The earlier layout's store, read only to move its records over.
export const WHOLE_STATE_STORE = "session-states";
export const INDEX_STORE = "session-indexes";
export const MESSAGE_STORE = "session-messages";
export const IMAGE_STORE = "session-images";

// What a message's image becomes once its pixels were dropped to make room.
export const DROPPED_IMAGE_TEXT = "(A screenshot was here; its image is no longer stored.)";

// A change to store: the index always (it is small), new or changed messages of one
// conversation from a position on, and conversations whose messages go.
export interface SessionChange {
  state: AssistantSessionState;
  messages?: { sessionId: string; from: number; list: readonly StoredMessage[] };
  removed?: readonly string[];
}

// "trimmed": stored only after the images of older conversations were dropped for room.
export type WriteOutcome = "stored" | "trimmed";

export interface AssistantSessionStore {
  read(deploymentKey: string): Promise<AssistantSessionState>;
  // The messages at positions [from, to) of a conversation.
  readMessages(deploymentKey: string, sessionId: string, from: number, to: number): Promise<StoredMessage[]>;
  write(deploymentKey: string, change: SessionChange): Promise<WriteOutcome>;
}

// A message as stored: its images' data left empty, their block positions listed.
interface MessageRecord {
  message: StoredMessage;
  images: number[];
}

let connection: Promise<IDBPDatabase> | null = null;

// An open that never settles would hold the panel not loaded, with nothing said: it fails after
// this long, and a connection that arrives later is closed. (WebKit kept such opens waiting for
// good behind a page kept for back/forward.)
export const SESSION_OPEN_LIMIT_MS = 30_000;

function open(): Promise<IDBPDatabase> {
  const opening = openDB(SESSION_DATABASE, SESSION_DATABASE_VERSION, {
    upgrade(db) {
      for (const name of [WHOLE_STATE_STORE, INDEX_STORE, MESSAGE_STORE, IMAGE_STORE]) {
        if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
      }
    },
  });
  return new Promise((resolve, reject) => {
    let overdue = false;
    const timer = setTimeout(() => {
      overdue = true;
      reject(new Error(`Conversation storage got no answer within ${SESSION_OPEN_LIMIT_MS / 1000} s.`));
    }, SESSION_OPEN_LIMIT_MS);
    opening.then(
      (db) => {
        clearTimeout(timer);
        if (overdue) db.close();
        else resolve(db);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

function database(): Promise<IDBPDatabase> {
  if (connection === null) {
    connection = open();
    // A failed open is not kept: the next use tries again.
    connection.catch(() => {
      connection = null;
    });
  }
  return connection;
}

// Every record of one conversation (messages or images) lies in this range.
function conversationRange(key: string, sessionId: string): IDBKeyRange {
  return IDBKeyRange.bound([key, sessionId], [key, sessionId, []]);
}

function isImageBlock(block: unknown): block is { type: "image"; data: string } {
  const b = block as { type?: unknown; data?: unknown } | null;
  return typeof b === "object" && b !== null && b.type === "image" && typeof b.data === "string" && b.data !== "";
}

// Splits a message into its record and its images' data (by block position).
function splitImages(message: StoredMessage): { record: MessageRecord; images: [number, string][] } {
  const content = message.content;
  if (!Array.isArray(content) || !content.some(isImageBlock)) return { record: { message, images: [] }, images: [] };
  const images: [number, string][] = [];
  const stripped = content.map((block: unknown, i: number) => {
    if (!isImageBlock(block)) return block;
    images.push([i, block.data]);
    return { ...block, data: "" };
  });
  return { record: { message: { ...message, content: stripped }, images: images.map(([i]) => i) }, images };
}

function isQuotaError(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === "QuotaExceededError";
}

async function readIndex(db: IDBPDatabase, key: string): Promise<AssistantSessionState | undefined> {
  const value: unknown = await db.get(INDEX_STORE, key);
  return value === undefined ? undefined : validateSessionState(value);
}

// Moves a record of the earlier layout over: each conversation's messages in batches of their
// own, then the index and the removal of the old record in one transaction; stops when another
// document got there first. Self-contained (plain IndexedDB, the checks named in the job) so that
// it can run on a worker: the old record can be tens of megabytes, read in one structured clone.
interface MoveJob {
  key: string;
  database: string;
  stores: [whole: string, index: string, messages: string, images: string];
  batchMessages: number;
  batchImages: number;
}

async function moveWholeRecord(job: MoveJob): Promise<{ state?: unknown }> {
  const request = <T>(r: IDBRequest<T>) =>
    new Promise<T>((done, fail) => {
      r.onsuccess = () => done(r.result);
      r.onerror = () => fail(r.error);
    });
  const ended = (tx: IDBTransaction) =>
    new Promise<void>((done, fail) => {
      tx.oncomplete = () => done();
      tx.onerror = tx.onabort = () => fail(tx.error ?? new Error("Conversation storage gave up a write."));
    });
  const [WHOLE, INDEX, MESSAGES, IMAGES] = job.stores;
  const key = job.key;
  const db = await request(indexedDB.open(job.database));
  try {
    const first = db.transaction([WHOLE, INDEX]);
    const whole: unknown = await request(first.objectStore(WHOLE).get(key));
    // Another reader of the page (the launcher's, the panel's) may have finished the move meanwhile.
    if (whole === undefined) {
      const moved: unknown = await request(first.objectStore(INDEX).get(key));
      return moved === undefined ? {} : { state: moved };
    }
    const old = validateWholeSessionState(whole);
    for (const session of old.sessions) {
      let position = 0;
      while (position < session.messages.length) {
        const tx = db.transaction([INDEX, MESSAGES, IMAGES], "readwrite");
        const done = ended(tx);
        const existing = await request(tx.objectStore(INDEX).get(key));
        if (existing !== undefined) {
          await done;
          return { state: existing };
        }
        let images = 0;
        const start = position;
        while (position < session.messages.length && position - start < job.batchMessages && images < job.batchImages) {
          const split = splitImages(session.messages[position]);
          tx.objectStore(MESSAGES).put(split.record, [key, session.id, position]);
          for (const [block, data] of split.images)
            tx.objectStore(IMAGES).put(data, [key, session.id, position, block]);
          images += split.images.length;
          position += 1;
        }
        await done;
      }
    }
    const state = {
      version: 1,
      activeSessionId: old.activeSessionId,
      sessions: old.sessions.map(({ messages, ...rest }) => ({ ...rest, messageCount: messages.length })),
    };
    const tx = db.transaction([INDEX, WHOLE], "readwrite");
    const done = ended(tx);
    const existing = await request(tx.objectStore(INDEX).get(key));
    if (existing === undefined) {
      tx.objectStore(INDEX).put(state, key);
      tx.objectStore(WHOLE).delete(key);
    }
    await done;
    return { state: existing ?? state };
  } finally {
    db.close();
  }
}

// Runs the move on a worker made from its own source; null where the page allows none (its
// content policy) or the worker fails to start, and the move then runs here.
function moveOnWorker(job: MoveJob): Promise<{ state?: unknown }> | null {
  const parts = [...wholeStateChecks, isImageBlock, splitImages, moveWholeRecord];
  const source =
    parts.map((f) => `const ${f.name} = ${f.toString()};`).join("\n") +
    `\nonmessage = (event) => ${moveWholeRecord.name}(event.data).then(` +
    `(answer) => postMessage({ answer }), (error) => postMessage({ error: String(error?.message ?? error) }));`;
  let url: string;
  let worker: Worker;
  try {
    url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    worker = new Worker(url);
  } catch {
    return null;
  }
  return new Promise((resolve, reject) => {
    const end = () => {
      worker.terminate();
      URL.revokeObjectURL(url);
    };
    worker.onmessage = (event: MessageEvent<{ answer?: { state?: unknown }; error?: string }>) => {
      end();
      if (event.data.error !== undefined) reject(new Error(event.data.error));
      else resolve(event.data.answer ?? {});
    };
    // A worker that could not start (refused by the page's policy, say): the move runs here.
    worker.onerror = (event) => {
      event.preventDefault();
      end();
      moveWholeRecord(job).then(resolve, reject);
    };
    worker.postMessage(job);
  });
}

async function moveOver(key: string): Promise<AssistantSessionState | undefined> {
  const job: MoveJob = {
    key,
    database: SESSION_DATABASE,
    stores: [WHOLE_STATE_STORE, INDEX_STORE, MESSAGE_STORE, IMAGE_STORE],
    batchMessages: 40,
    batchImages: 4,
  };
  const { state } = await (moveOnWorker(job) ?? moveWholeRecord(job));
  return state === undefined ? undefined : validateSessionState(state);
}

async function readFrom(db: IDBPDatabase, deploymentKey: string): Promise<AssistantSessionState> {
  const key = sessionScopeKey(deploymentKey);
  const index = await readIndex(db, key);
  if (index !== undefined) return index;
  // A worker is started only for an old record to move (a count reads no value): a page whose
  // policy refuses workers is not told of a refusal for every new deployment.
  if ((await db.count(WHOLE_STATE_STORE, key)) === 0)
    return (await readIndex(db, key)) ?? validateSessionState(undefined);
  return (await moveOver(key)) ?? validateSessionState(undefined);
}

// The index of a deployment key; a key with no record yet has no conversations.
export async function readSessionState(deploymentKey: string): Promise<AssistantSessionState> {
  sessionScopeKey(deploymentKey);
  return readFrom(await database(), deploymentKey);
}

// One read on a connection of its own, closed after it: for the launcher before
// the panel's code (with its own copy of this module) is there.
export async function readSessionStateOnce(deploymentKey: string): Promise<AssistantSessionState> {
  sessionScopeKey(deploymentKey);
  const db = await open();
  try {
    return await readFrom(db, deploymentKey);
  } finally {
    db.close();
  }
}

// The messages at positions [from, to) of a conversation, with their images; an image whose
// pixels were dropped comes back as a text saying so. A conversation is read a batch at a time:
// what one read clones stays bounded however long the conversation.
export async function readSessionMessages(
  deploymentKey: string,
  sessionId: string,
  from: number,
  to: number,
): Promise<StoredMessage[]> {
  const key = sessionScopeKey(deploymentKey);
  const start = Math.max(0, from);
  if (to <= start) return [];
  const db = await database();
  const tx = db.transaction([MESSAGE_STORE, IMAGE_STORE]);
  const range = IDBKeyRange.bound([key, sessionId, start], [key, sessionId, to - 1]);
  const records = (await tx.objectStore(MESSAGE_STORE).getAll(range)) as MessageRecord[];
  if (records.length !== to - start) throw new Error("Player AI conversation is incomplete.");
  const messages = await Promise.all(
    records.map(async (record, i) => {
      const position = start + i;
      if (!isStoredMessage(record?.message)) throw new Error("Invalid Player AI session.");
      if (!Array.isArray(record.images) || record.images.length === 0) return record.message;
      const content = [...(record.message.content as unknown[])];
      await Promise.all(
        record.images.map(async (block) => {
          const data: unknown = await tx.objectStore(IMAGE_STORE).get([key, sessionId, position, block]);
          content[block] =
            typeof data === "string"
              ? { ...(content[block] as object), data }
              : { type: "text", text: DROPPED_IMAGE_TEXT };
        }),
      );
      return { ...record.message, content };
    }),
  );
  await tx.done;
  return messages;
}

async function put(
  db: IDBPDatabase,
  key: string,
  state: AssistantSessionState,
  change: SessionChange,
  split: ReturnType<typeof splitImages>[],
): Promise<void> {
  const tx = db.transaction([INDEX_STORE, MESSAGE_STORE, IMAGE_STORE], "readwrite");
  // A put that throws at once leaves the transaction's end unawaited.
  tx.done.catch(() => undefined);
  const messages = tx.objectStore(MESSAGE_STORE);
  const images = tx.objectStore(IMAGE_STORE);
  const writes: Promise<unknown>[] = [];
  for (const id of change.removed ?? []) {
    writes.push(messages.delete(conversationRange(key, id)), images.delete(conversationRange(key, id)));
  }
  if (change.messages !== undefined) {
    const { sessionId, from } = change.messages;
    split.forEach(({ record, images: data }, i) => {
      const position = from + i;
      writes.push(messages.put(record, [key, sessionId, position]));
      for (const [block, pixels] of data) writes.push(images.put(pixels, [key, sessionId, position, block]));
    });
  }
  writes.push(tx.objectStore(INDEX_STORE).put(state, key));
  await Promise.all([...writes, tx.done]);
}

// Drops the images of the conversations least recently used, a quarter of them at a time,
// until the change fits; the conversations it writes and the open one keep theirs.
async function putMakingRoom(
  db: IDBPDatabase,
  key: string,
  state: AssistantSessionState,
  change: SessionChange,
  split: ReturnType<typeof splitImages>[],
): Promise<WriteOutcome> {
  try {
    await put(db, key, state, change, split);
    return "stored";
  } catch (error) {
    if (!isQuotaError(error)) throw error;
    const keep = new Set([state.activeSessionId, change.messages?.sessionId]);
    const older = state.sessions.filter((s) => !keep.has(s.id)).sort((a, b) => a.updatedAt - b.updatedAt);
    const step = Math.max(1, Math.ceil(older.length / 4));
    for (let i = 0; i < older.length; i += step) {
      const tx = db.transaction(IMAGE_STORE, "readwrite");
      const drops = older.slice(i, i + step).map((s) => tx.store.delete(conversationRange(key, s.id)));
      await Promise.all([...drops, tx.done]);
      try {
        await put(db, key, state, change, split);
        return "trimmed";
      } catch (again) {
        if (!isQuotaError(again)) throw again;
      }
    }
    throw error;
  }
}

// Stores a change and resolves once its transaction is done.
export async function writeSessionChange(deploymentKey: string, change: SessionChange): Promise<WriteOutcome> {
  const key = sessionScopeKey(deploymentKey);
  const state = validateSessionState(change.state);
  if (change.messages !== undefined && !change.messages.list.every(isStoredMessage))
    throw new Error("Invalid Player AI session.");
  const split = (change.messages?.list ?? []).map(splitImages);
  return putMakingRoom(await database(), key, state, change, split);
}

export const indexedDbSessionStore: AssistantSessionStore = {
  read: readSessionState,
  readMessages: readSessionMessages,
  write: writeSessionChange,
};
