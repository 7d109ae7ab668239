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
// moved over on first use, on a worker, resuming where an earlier page stopped,
// and removed only once the new records are complete.
// Nothing stored can lock the panel: an index counts only messages whose write
// committed, a damaged conversation or message is left out of what is shown (and
// kept), a record that is no index at all is kept aside under ["set-aside", key, time]
// in the earlier layout's store.
// One connection serves the whole document.
import { openDB, type IDBPDatabase, type IDBPTransaction } from "idb";
import {
  emptySessionState,
  gapMessage,
  isStoredMessage,
  movableSession,
  movableSessionChecks,
  readIndexRecord,
  sessionScopeKey,
  splitIndexRecord,
  validateSessionState,
  type AssistantSessionState,
  type IndexRead,
  type StoredMessage,
} from "./session-state";

export const SESSION_DATABASE = "quinlet-player-ai";
export const SESSION_DATABASE_VERSION = 2;
// The earlier layout's store, read only to move its records over; records kept aside live there too.
export const WHOLE_STATE_STORE = "session-states";
export const INDEX_STORE = "session-indexes";
export const MESSAGE_STORE = "session-messages";
export const IMAGE_STORE = "session-images";
export const SET_ASIDE = "set-aside";

// What a message's image becomes once its pixels were dropped to make room (or never stored).
export const DROPPED_IMAGE_TEXT = "(A screenshot was here; its image is no longer stored.)";

// A change to store: the index always (it is small), the messages of one conversation, and
// conversations whose messages go. `list` holds the conversation's messages from position
// `from` on; those from `rewrite` on (`from` when not given) changed since the last write. The
// store writes from there, or from the first position it does not hold yet, whichever comes
// first: a message whose write failed is written with the next change.
export interface SessionChange {
  state: AssistantSessionState;
  messages?: { sessionId: string; from: number; list: readonly StoredMessage[]; rewrite?: number };
  removed?: readonly string[];
}

// "trimmed": stored after the images of older conversations were dropped for room;
// "withoutImages": stored, but the change's own images could not be (they read back as
// DROPPED_IMAGE_TEXT).
export type WriteOutcome = "stored" | "trimmed" | "withoutImages";

export interface AssistantSessionStore {
  // The index of a key; while an earlier layout's record is moved, `moving` is told what has
  // moved so far, and the read answers once the move is complete.
  read(deploymentKey: string, moving?: (read: IndexRead) => void): Promise<IndexRead>;
  // The messages at positions [from, to) of a conversation; one that is missing or cannot be
  // read comes as a gap message in its place.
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

// Splits a message into its record and its images' data (by block position). A record of the
// earlier layout may hold anything: what is no message is stored as it is (it reads back as a gap).
function splitImages(message: unknown): { record: MessageRecord; images: [number, string][] } {
  const content = (message as { content?: unknown } | null)?.content;
  if (!Array.isArray(content) || !content.some(isImageBlock))
    return { record: { message: message as StoredMessage, images: [] }, images: [] };
  const images: [number, string][] = [];
  const stripped = content.map((block: unknown, i: number) => {
    if (!isImageBlock(block)) return block;
    images.push([i, block.data]);
    return { ...block, data: "" };
  });
  const record = { message: { ...(message as StoredMessage), content: stripped }, images: images.map(([i]) => i) };
  return { record, images };
}

// A write refused for lack of room: the quota's own error, or a transaction that ended with no
// reason the page can act on (what a full disk gives in WebKit: AbortError or UnknownError).
export function isRoomError(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return error == null || name === "QuotaExceededError" || name === "AbortError" || name === "UnknownError";
}

interface Writable {
  objectStore(name: string): {
    put(value: unknown, key: IDBValidKey): Promise<unknown>;
    delete(key: IDBValidKey): Promise<unknown>;
  };
}

// Keeps a value that is no index under a key of its own, so that nothing is lost, and removes it
// from where it stood; the promises of its requests (the transaction's end tells their failure).
function setAside(tx: Writable, from: string, key: string, value: unknown): Promise<unknown>[] {
  return [tx.objectStore(WHOLE_STATE_STORE).put(value, [SET_ASIDE, key, Date.now()]), tx.objectStore(from).delete(key)];
}

// Moves a record of the earlier layout over, resumably: the messages in batches that run across
// conversations, each batch with an index that lists the conversations moved so far and says
// where the move stands (`moving`), so that a later page goes on from there; the last step writes
// the complete index, marked `removing` until the old record is removed after it (kept aside
// instead when a conversation of it was damaged: those stay in the index as entries that are not
// listed). Stops when another mover finished meanwhile. Self-contained (plain IndexedDB, the checks named in the job) so that it
// can run on a worker: the old record can be tens of megabytes, read in one structured clone.
interface MoveJob {
  key: string;
  database: string;
  stores: [whole: string, index: string, messages: string, images: string];
  setAside: string;
  // A batch ends after this many messages or image characters, whichever comes first.
  batchMessages: number;
  batchImageChars: number;
}

// What a move answers: nothing; the index it leaves says the rest.
type MoveAnswer = Record<string, never>;

async function moveWholeRecord(job: MoveJob): Promise<MoveAnswer> {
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
  const isIndex = (v: unknown) => typeof v === "object" && v !== null && !Array.isArray(v);
  const finished = (v: unknown) => isIndex(v) && (v as { moving?: unknown }).moving === undefined;
  const db = await request(indexedDB.open(job.database));
  // The old record goes after the index that replaces it (its removal is slow): "delete", or
  // "keep" it aside when conversations of it could not be moved. An index that says so is complete.
  // The removal holds the old layout's store alone, so that readers of the index never wait for it;
  // the index's mark goes after, in a transaction of its own.
  const remove = async (removing: unknown) => {
    const tx = db.transaction([WHOLE], "readwrite");
    const done = ended(tx);
    if (removing === "keep") {
      const old: unknown = await request(tx.objectStore(WHOLE).get(key));
      if (old !== undefined) tx.objectStore(WHOLE).put(old, [job.setAside, key, Date.now()]);
    }
    tx.objectStore(WHOLE).delete(key);
    await done;
    const mark = db.transaction([INDEX], "readwrite");
    const marked = ended(mark);
    const index = (await request(mark.objectStore(INDEX).get(key))) as Record<string, unknown> | undefined;
    if (finished(index) && index!.removing !== undefined) {
      const { removing: _removing, ...rest } = index!;
      mark.objectStore(INDEX).put(rest, key);
    }
    await marked;
  };
  try {
    const first = db.transaction([WHOLE, INDEX]);
    const before: unknown = await request(first.objectStore(INDEX).get(key));
    const removing = isIndex(before) ? (before as { removing?: unknown }).removing : undefined;
    if (finished(before) && removing !== undefined) {
      await remove(removing);
      return {};
    }
    const whole: unknown = await request(first.objectStore(WHOLE).get(key));
    if (whole === undefined) {
      // Moved by another mover, or its old record gone: an index left half-way is taken as it is.
      if (!isIndex(before) || finished(before)) return {};
      const tx = db.transaction([INDEX], "readwrite");
      const done = ended(tx);
      const { moving: _moving, ...rest } = before as Record<string, unknown>;
      tx.objectStore(INDEX).put(rest, key);
      await done;
      return {};
    }
    const keepAside = () => {
      const tx = db.transaction([WHOLE], "readwrite");
      const done = ended(tx);
      tx.objectStore(WHOLE).put(whole, [job.setAside, key, Date.now()]);
      tx.objectStore(WHOLE).delete(key);
      return done;
    };
    // An old record beside a complete index was left by something else than a move: kept aside.
    if (finished(before)) {
      await keepAside();
      return {};
    }
    const w = whole as { version?: unknown; sessions?: unknown; activeSessionId?: unknown } | null;
    if (typeof w !== "object" || w === null || Array.isArray(w) || w.version !== 1 || !Array.isArray(w.sessions)) {
      const tx = db.transaction([WHOLE, INDEX], "readwrite");
      const done = ended(tx);
      tx.objectStore(WHOLE).put(whole, [job.setAside, key, Date.now()]);
      tx.objectStore(WHOLE).delete(key);
      if (!finished(await request(tx.objectStore(INDEX).get(key))))
        tx.objectStore(INDEX).put({ version: 1, activeSessionId: null, sessions: [], setAside: true }, key);
      await done;
      return {};
    }
    const movable: NonNullable<ReturnType<typeof movableSession>>[] = [];
    const damaged: unknown[] = [];
    const ids = new Set<string>();
    for (const value of w.sessions) {
      const session = movableSession(value);
      if (session === null || ids.has(session.id)) {
        const v = value as Record<string, unknown> | null;
        if (typeof v === "object" && v !== null && !Array.isArray(v)) {
          const { messages: _messages, ...rest } = v;
          damaged.push({ ...rest, damaged: true });
        } else damaged.push(value);
        continue;
      }
      ids.add(session.id);
      movable.push(session);
    }
    // Where an earlier mover stopped: the conversations it completed, and how far into the next.
    const progress = (isIndex(before) ? (before as { moving?: unknown }).moving : undefined) as
      { session?: unknown; position?: unknown } | undefined;
    const moved = new Set(
      ((isIndex(before) ? (before as { sessions?: unknown }).sessions : []) as unknown[])
        .filter((s) => (s as { damaged?: unknown } | null)?.damaged !== true)
        .map((s) => (s as { id?: unknown } | null)?.id)
        .filter((id) => typeof id === "string"),
    );
    const entry = ({ messages: _messages, ...session }: (typeof movable)[number]) => session;
    const list = () => [...movable.filter((s) => moved.has(s.id)).map(entry), ...damaged];
    // The conversations still to move, in order, and where the first of them stands; a batch
    // runs across conversations, so that small ones share a transaction.
    const left = movable.filter((s) => !moved.has(s.id));
    let next = 0;
    let position =
      left.length > 0 && progress?.session === left[0].id && typeof progress.position === "number"
        ? progress.position
        : 0;
    const skipMoved = () => {
      while (next < left.length && position >= left[next].messages.length) {
        moved.add(left[next].id);
        next += 1;
        position = 0;
      }
    };
    skipMoved();
    while (next < left.length) {
      const tx = db.transaction([INDEX, MESSAGES, IMAGES], "readwrite");
      const done = ended(tx);
      if (finished(await request(tx.objectStore(INDEX).get(key)))) {
        await done;
        return {};
      }
      let count = 0;
      let chars = 0;
      while (next < left.length && count < job.batchMessages && chars < job.batchImageChars) {
        const session = left[next];
        const split = splitImages(session.messages[position]);
        tx.objectStore(MESSAGES).put(split.record, [key, session.id, position]);
        for (const [block, data] of split.images) {
          tx.objectStore(IMAGES).put(data, [key, session.id, position, block]);
          chars += data.length;
        }
        position += 1;
        count += 1;
        skipMoved();
      }
      const moving =
        next < left.length
          ? { done: moved.size, total: movable.length, session: left[next].id, position }
          : { done: moved.size, total: movable.length };
      tx.objectStore(INDEX).put({ version: 1, activeSessionId: null, sessions: list(), moving }, key);
      await done;
    }
    const active = typeof w.activeSessionId === "string" && moved.has(w.activeSessionId) ? w.activeSessionId : null;
    const tx = db.transaction([INDEX], "readwrite");
    const done = ended(tx);
    if (finished(await request(tx.objectStore(INDEX).get(key)))) {
      await done;
      return {};
    }
    // What could not be moved is kept with the whole record it came in.
    const removal = damaged.length > 0 ? "keep" : "delete";
    tx.objectStore(INDEX).put({ version: 1, activeSessionId: active, sessions: list(), removing: removal }, key);
    await done;
    await remove(removal);
    return {};
  } finally {
    db.close();
  }
}

// One mover at a time per key, across the documents and readers of the origin, where the
// engine has locks: a second one finds the move done when its turn comes.
async function moveOnce(job: MoveJob): Promise<MoveAnswer> {
  const locks = (globalThis.navigator as { locks?: LockManager } | undefined)?.locks;
  if (locks === undefined) return moveWholeRecord(job);
  return locks.request(`${job.database} move ${job.key}`, () => moveWholeRecord(job));
}

// Runs the move on a worker made from its own source: a shared one where the page allows it, which
// runs in a process of its own (WebKit passes a dedicated worker's storage traffic through the
// page's main thread: a task of about 4 ms per MB of the old record), else a dedicated one; null
// where the page allows none (its content policy), and the move then runs here.
function moveOnWorker(job: MoveJob): Promise<MoveAnswer> | null {
  const parts = [...movableSessionChecks, isImageBlock, splitImages, moveWholeRecord, moveOnce];
  const run =
    `(data, post) => ${moveOnce.name}(data).then(` +
    `(answer) => post({ answer }), (error) => post({ error: String(error?.message ?? error) }))`;
  const source =
    parts.map((f) => `const ${f.name} = ${f.toString()};`).join("\n") +
    `\nconst run = ${run};` +
    `\nonconnect = (event) => { const port = event.ports[0];` +
    ` port.onmessage = (m) => run(m.data, (out) => { port.postMessage(out); close(); }); };` +
    `\nonmessage = (m) => run(m.data, (out) => postMessage(out));`;
  let url: string;
  try {
    url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
  } catch {
    return null;
  }
  type Answer = MessageEvent<{ answer?: MoveAnswer; error?: string }>;
  const answered = (event: Answer, resolve: (a: MoveAnswer) => void, reject: (e: Error) => void) => {
    if (event.data.error !== undefined) reject(new Error(event.data.error));
    else resolve(event.data.answer ?? {});
  };
  const dedicated = (): Promise<MoveAnswer> | null => {
    let worker: Worker;
    try {
      worker = new Worker(url);
    } catch {
      return null;
    }
    return new Promise((resolve, reject) => {
      worker.onmessage = (event: Answer) => {
        worker.terminate();
        answered(event, resolve, reject);
      };
      // A worker that could not start (refused by the page's policy, say): the move runs here.
      worker.onerror = (event) => {
        event.preventDefault();
        worker.terminate();
        moveOnce(job).then(resolve, reject);
      };
      worker.postMessage(job);
    });
  };
  const shared = (): Promise<MoveAnswer> | null => {
    if (typeof SharedWorker === "undefined") return null;
    let worker: SharedWorker;
    try {
      worker = new SharedWorker(url);
    } catch {
      return null;
    }
    return new Promise((resolve, reject) => {
      worker.port.onmessage = (event: Answer) => answered(event, resolve, reject);
      worker.onerror = (event) => {
        event.preventDefault();
        (dedicated() ?? moveOnce(job)).then(resolve, reject);
      };
      worker.port.postMessage(job);
    });
  };
  const moved = shared() ?? dedicated();
  if (moved === null) {
    URL.revokeObjectURL(url);
    return null;
  }
  return moved.finally(() => URL.revokeObjectURL(url));
}

// How often a reader waiting for a move looks at how far it got.
const MOVE_PROGRESS_MS = 200;

function moveJob(key: string): MoveJob {
  return {
    key,
    database: SESSION_DATABASE,
    stores: [WHOLE_STATE_STORE, INDEX_STORE, MESSAGE_STORE, IMAGE_STORE],
    setAside: SET_ASIDE,
    // About 15 transactions for a few months' history: what one costs is paid per transaction.
    batchMessages: 200,
    batchImageChars: 4_000_000,
  };
}

// Moves (or finishes removing) the old record of a key, on a worker where the page allows one.
function startMove(key: string): Promise<MoveAnswer> {
  const job = moveJob(key);
  return moveOnWorker(job) ?? moveOnce(job);
}

// Answers once the moved index is complete; the old record's removal goes on after.
async function moveOver(db: IDBPDatabase, key: string, moving?: (read: IndexRead) => void): Promise<IndexRead> {
  const moved = startMove(key);
  let watching = true;
  const complete = (async () => {
    while (watching) {
      const raw: unknown = await db.get(INDEX_STORE, key).catch(() => undefined);
      const read = readIndexRecord(raw);
      if (!watching) return;
      if (read?.moving) moving?.(read);
      else if (raw !== undefined && (raw as { removing?: unknown }).removing !== undefined) return;
      await new Promise((done) => setTimeout(done, MOVE_PROGRESS_MS));
    }
  })();
  try {
    await Promise.race([moved, complete]);
    moved.catch(() => undefined);
    return await readIndex(db, key);
  } finally {
    watching = false;
  }
}

// The index of a key as it stands; one that is no index is kept aside and a new one begun.
async function readIndex(db: IDBPDatabase, key: string): Promise<IndexRead> {
  const raw: unknown = await db.get(INDEX_STORE, key);
  const read = readIndexRecord(raw);
  if (read !== null) return read;
  const tx = db.transaction([INDEX_STORE, WHOLE_STATE_STORE], "readwrite");
  const again: unknown = await tx.objectStore(INDEX_STORE).get(key);
  const begun = { ...emptySessionState(), setAside: true };
  const aside = again !== undefined && readIndexRecord(again) === null;
  const writes = aside ? [...setAside(tx, INDEX_STORE, key, again), tx.objectStore(INDEX_STORE).put(begun, key)] : [];
  await Promise.all([...writes, tx.done]);
  // Another reader may have set it aside meanwhile: what it began is read.
  return readIndexRecord(aside ? begun : again) ?? readIndexRecord(begun)!;
}

async function readFrom(db: IDBPDatabase, deploymentKey: string, moving?: (read: IndexRead) => void) {
  const key = sessionScopeKey(deploymentKey);
  const read = await readIndex(db, key);
  // A move complete but for its old record's removal (the page went away meanwhile): removed now,
  // while the list is used.
  if (read.oldRecordLeft === true) {
    startMove(key).catch(() => undefined);
    return read;
  }
  if (read.moving === null && (read.setAside || read.state.sessions.length > 0 || read.unreadable > 0)) return read;
  // A worker is started only for an old record to move (a count reads no value): a page whose
  // policy refuses workers is not told of a refusal for every new deployment.
  if (read.moving === null && (await db.count(WHOLE_STATE_STORE, key)) === 0) return readIndex(db, key);
  if (read.moving !== null) moving?.(read);
  return moveOver(db, key, moving);
}

// The index of a deployment key; a key with no record yet has no conversations.
export async function readSessionIndex(deploymentKey: string, moving?: (read: IndexRead) => void) {
  sessionScopeKey(deploymentKey);
  return readFrom(await database(), deploymentKey, moving);
}

export async function readSessionState(deploymentKey: string): Promise<AssistantSessionState> {
  return (await readSessionIndex(deploymentKey)).state;
}

// One read on a connection of its own, closed after it: for the launcher before
// the panel's code (with its own copy of this module) is there.
export async function readSessionStateOnce(deploymentKey: string): Promise<AssistantSessionState> {
  sessionScopeKey(deploymentKey);
  const db = await open();
  try {
    return (await readFrom(db, deploymentKey)).state;
  } finally {
    db.close();
  }
}

// The messages at positions [from, to) of a conversation, with their images; an image whose
// pixels were dropped comes back as a text saying so, a message missing or damaged as a gap.
// A conversation is read a batch at a time: what one read clones stays bounded however long
// the conversation.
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
  const [records, keys] = await Promise.all([
    tx.objectStore(MESSAGE_STORE).getAll(range) as Promise<unknown[]>,
    tx.objectStore(MESSAGE_STORE).getAllKeys(range),
  ]);
  const byPosition = new Map<number, unknown>();
  keys.forEach((k, i) => byPosition.set((k as unknown[])[2] as number, records[i]));
  const messages: StoredMessage[] = [];
  const reads: Promise<void>[] = [];
  for (let position = start; position < to; position++) {
    const record = byPosition.get(position) as Partial<MessageRecord> | undefined;
    const message = record?.message;
    if (!isStoredMessage(message)) {
      messages.push(gapMessage(messages.at(-1)?.timestamp ?? 0));
      continue;
    }
    const images = Array.isArray(record?.images) ? record.images : [];
    if (images.length === 0 || !Array.isArray(message.content)) {
      messages.push(message);
      continue;
    }
    const content = [...(message.content as unknown[])];
    const at = position;
    for (const block of images) {
      if (!Number.isSafeInteger(block) || block < 0 || block >= content.length) continue;
      reads.push(
        tx
          .objectStore(IMAGE_STORE)
          .get([key, sessionId, at, block])
          .then((data: unknown) => {
            content[block] =
              typeof data === "string" && data !== ""
                ? { ...(content[block] as object), data }
                : { type: "text", text: DROPPED_IMAGE_TEXT };
          }),
      );
    }
    messages.push({ ...message, content });
  }
  await Promise.all([...reads, tx.done]);
  return messages;
}

// One attempt at a change, in one transaction: the index as stored is read first, so that the
// index written counts only what is stored (a message whose earlier write failed is written
// now, from the list), keeps the entries it could not read, and sets aside a value that is no
// index.
async function put(db: IDBPDatabase, key: string, change: SessionChange, withImages: boolean): Promise<void> {
  const tx = db.transaction([INDEX_STORE, MESSAGE_STORE, IMAGE_STORE, WHOLE_STATE_STORE], "readwrite");
  // A put that throws at once leaves the transaction's end unawaited.
  tx.done.catch(() => undefined);
  const stored: unknown = await tx.objectStore(INDEX_STORE).get(key);
  await Promise.all([...requestChange(tx, key, stored, change, withImages), tx.done]);
}

// The requests of a change over the index as stored, made in one go.
function requestChange(
  tx: IDBPTransaction<unknown, string[], "readwrite">,
  key: string,
  stored: unknown,
  change: SessionChange,
  withImages: boolean,
): Promise<unknown>[] {
  // What is stored under the key, read once: what each conversation has stored and what could not be read.
  const split = stored === undefined ? null : splitIndexRecord(stored);
  const isIndex = split !== null;
  const counts = new Map((split?.read.state.sessions ?? []).map((session) => [session.id, session.messageCount]));
  const messages = tx.objectStore(MESSAGE_STORE);
  const images = tx.objectStore(IMAGE_STORE);
  const writes: Promise<unknown>[] = [];
  try {
    for (const id of change.removed ?? []) {
      writes.push(messages.delete(conversationRange(key, id)), images.delete(conversationRange(key, id)));
    }
    let written: { sessionId: string; end: number } | null = null;
    if (change.messages !== undefined) {
      const { sessionId, from, list } = change.messages;
      const have = counts.get(sessionId) ?? 0;
      const start = Math.min(change.messages.rewrite ?? from, have);
      let end = have;
      // Positions before `from` that the store lacks cannot be filled from this list.
      if (start >= from) {
        end = start;
        while (end < from + list.length && isStoredMessage(list[end - from])) {
          const split = splitImages(list[end - from]);
          writes.push(messages.put(split.record, [key, sessionId, end]));
          if (withImages)
            for (const [block, pixels] of split.images) writes.push(images.put(pixels, [key, sessionId, end, block]));
          end += 1;
        }
      }
      // Positions below what was stored before stay stored.
      written = { sessionId, end: Math.max(end, have) };
    }
    const sessions = change.state.sessions.map((session) => {
      const count =
        written?.sessionId === session.id ? written.end : Math.min(session.messageCount, counts.get(session.id) ?? 0);
      return count === session.messageCount ? session : { ...session, messageCount: count };
    });
    const next: Record<string, unknown> = {
      ...change.state,
      sessions: [...sessions, ...(split?.leftOut ?? [])],
    };
    // A move under way elsewhere goes on from where it stands, and its old record's removal still comes.
    for (const member of ["moving", "removing"]) {
      const value = isIndex ? (stored as Record<string, unknown>)[member] : undefined;
      if (value !== undefined) next[member] = value;
    }
    if (stored !== undefined && !isIndex) writes.push(...setAside(tx, INDEX_STORE, key, stored));
    writes.push(tx.objectStore(INDEX_STORE).put(next, key));
  } catch (error) {
    // The requests already made fail with the transaction: their failure is this one.
    for (const write of writes) write.catch(() => undefined);
    throw error;
  }
  return writes;
}

// Stores a change; when storage refuses it for lack of room, drops the images of the
// conversations least recently used, a quarter of them at a time, until it fits (the
// conversation it writes and the open one keep theirs), and at last stores it without its own
// images rather than leave out a message.
async function putMakingRoom(db: IDBPDatabase, key: string, change: SessionChange): Promise<WriteOutcome> {
  try {
    await put(db, key, change, true);
    return "stored";
  } catch (error) {
    if (!isRoomError(error)) throw error;
  }
  const state = change.state;
  const keep = new Set([state.activeSessionId, change.messages?.sessionId]);
  const older = state.sessions.filter((s) => !keep.has(s.id)).sort((a, b) => a.updatedAt - b.updatedAt);
  const step = Math.max(1, Math.ceil(older.length / 4));
  for (let i = 0; i < older.length; i += step) {
    try {
      const tx = db.transaction(IMAGE_STORE, "readwrite");
      const drops = older.slice(i, i + step).map((s) => tx.store.delete(conversationRange(key, s.id)));
      await Promise.all([...drops, tx.done]);
      await put(db, key, change, true);
      return "trimmed";
    } catch (again) {
      if (!isRoomError(again)) throw again;
    }
  }
  await put(db, key, change, false);
  return "withoutImages";
}

// Stores a change and resolves once its transaction is done.
export async function writeSessionChange(deploymentKey: string, change: SessionChange): Promise<WriteOutcome> {
  const key = sessionScopeKey(deploymentKey);
  const state = validateSessionState(change.state);
  return putMakingRoom(await database(), key, { ...change, state });
}

export const indexedDbSessionStore: AssistantSessionStore = {
  read: readSessionIndex,
  readMessages: readSessionMessages,
  write: writeSessionChange,
};
