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
// Nothing stored can lock the panel, and nothing is deleted to recover from an error:
// an index counts only messages whose write committed, a read takes a conversation's
// length from the messages stored (a count in the index is only a hint), a damaged
// conversation or message is left out of what is shown (and kept), a record that is no
// index at all is kept aside under ["set-aside", key, what] in the earlier layout's store
// when the first change replaces it. Reading never writes (but for the move).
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

// Messages of one conversation to store, each at its position.
export interface MessageWrite {
  sessionId: string;
  at: readonly (readonly [position: number, message: StoredMessage])[];
}

// A change to store: the index always (it is small), messages at their positions, and
// conversations whose messages go. A conversation the change writes is counted as the state
// says: the caller writes every position the store does not hold yet.
export interface SessionChange {
  state: AssistantSessionState;
  messages?: readonly MessageWrite[];
  removed?: readonly string[];
}

// "trimmed": stored after the images of older conversations were removed for room;
// "withoutImages": stored, but the change's own images could not be (they read back as
// DROPPED_IMAGE_TEXT); "trimmedWithoutImages", both. A write that stored nothing fails.
export type WriteOutcome = "stored" | "trimmed" | "withoutImages" | "trimmedWithoutImages";

export interface AssistantSessionStore {
  // The index of a key; while an earlier layout's record is moved, `moving` is told what has
  // moved so far, and the read answers once the move is complete or could go no further.
  read(deploymentKey: string, moving?: (read: IndexRead) => void): Promise<IndexRead>;
  // The messages at positions [from, to) of a conversation; one that is missing or cannot be
  // read comes as a gap message in its place.
  readMessages(deploymentKey: string, sessionId: string, from: number, to: number): Promise<StoredMessage[]>;
  // One past the last position the conversation has stored (0 for none).
  readLength(deploymentKey: string, sessionId: string): Promise<number>;
  write(deploymentKey: string, change: SessionChange): Promise<WriteOutcome>;
  // Stores messages with every request made before it returns (the page is going away); null when
  // it cannot.
  writeNow(deploymentKey: string, messages: readonly MessageWrite[]): Promise<void> | null;
}

// A message as stored: its images' data left empty, their block positions listed.
interface MessageRecord {
  message: StoredMessage;
  images: number[];
}

let connection: Promise<IDBPDatabase> | null = null;
// The connection once it is open, for writes that cannot wait for a promise.
let openConnection: IDBPDatabase | null = null;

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
    connection.then(
      (db) => (openConnection = db),
      () => {
        connection = null;
      },
    );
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

// Why storage refused a write: "room", the quota's own error; "unexplained", a transaction that
// ended with no reason the page can act on (AbortError, UnknownError or none: what a full disk gives
// in WebKit, but a passing abort too, so it is tried once more before it counts as lack of room);
// null for an error with a reason of its own.
export type Refusal = "room" | "unexplained";

export function refusalOf(error: unknown): Refusal | null {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === "QuotaExceededError") return "room";
  return error == null || name === "AbortError" || name === "UnknownError" ? "unexplained" : null;
}

// Where a value that could not be read is kept, one copy per key and kind ("index": an index that
// is no index; "record": an earlier layout's record that is no record; "conversations": the
// conversations of one that could not be moved).
export function setAsideKey(key: string, what: "index" | "record" | "conversations"): IDBValidKey {
  return [SET_ASIDE, key, what];
}

// Moves a record of the earlier layout over, resumably: the messages in batches that run across
// conversations, each batch listing in the index the conversations it completed and saying how far
// the move stands (`moving`, for the panel's progress line only). What is stored is checked, never a
// mark's word: a conversation counts as moved when the message store holds each of its positions, so
// a later page goes on from what is there. The index is read again in each transaction and added to,
// never replaced: a conversation the panel stored meanwhile stays listed. The last step lists what
// could not be moved as entries that are not listed (their conversations kept aside whole), marks
// the index `removing`, and the old record is removed after it. Stops when another mover finished
// meanwhile. Self-contained (plain IndexedDB, the checks named in the job) so that it can run on a
// worker: the old record can be tens of megabytes, read in one structured clone.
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
  // A transaction's end; a step that fails before it awaits the end leaves no rejection unheard.
  const ended = (tx: IDBTransaction) => {
    const end = new Promise<void>((done, fail) => {
      tx.oncomplete = () => done();
      tx.onerror = tx.onabort = () =>
        fail(tx.error ?? new DOMException("Conversation storage gave up a write.", "AbortError"));
    });
    end.catch(() => undefined);
    return end;
  };
  // The requests of a step made in one go; one that throws at once aborts the whole transaction.
  const making = (tx: IDBTransaction, make: () => void) => {
    try {
      make();
    } catch (error) {
      // The request that threw may have ended the transaction already.
      try {
        tx.abort();
      } catch {}
      throw error;
    }
  };
  const [WHOLE, INDEX, MESSAGES, IMAGES] = job.stores;
  const key = job.key;
  const aside = (what: string) => [job.setAside, key, what];
  const isObject = (v: unknown): v is Record<string, unknown> =>
    typeof v === "object" && v !== null && !Array.isArray(v);
  const isIndex = (v: unknown): v is Record<string, unknown> & { sessions: unknown[] } =>
    isObject(v) && v.version === 1 && Array.isArray(v.sessions);
  // Another mover completed the move: its index is marked for the old record's removal, or done.
  const finished = (v: unknown) => isIndex(v) && v.moving === undefined;
  const db = await request(indexedDB.open(job.database));
  // The index as it stands in a transaction: a value that is no index is kept aside there and a
  // new index begun (which says so until its first change). `done` when another mover completed
  // the move meanwhile: the old record is gone, or the index is marked for its removal.
  const currentIndex = async (tx: IDBTransaction) => {
    const raw: unknown = await request(tx.objectStore(INDEX).get(key));
    const gone = (await request(tx.objectStore(WHOLE).count(key))) === 0;
    const done = gone || (finished(raw) && (raw as { removing?: unknown }).removing !== undefined);
    if (raw === undefined || isIndex(raw)) return { index: raw, done, begun: false };
    making(tx, () => tx.objectStore(WHOLE).put(raw, aside("index")));
    return { index: { version: 1, activeSessionId: null, sessions: [], setAside: true }, done, begun: true };
  };
  // Ends a step that found the move completed by another mover: nothing of it is written.
  const leave = async (tx: IDBTransaction, done: Promise<void>): Promise<MoveAnswer> => {
    tx.abort();
    await done.catch(() => undefined);
    return {};
  };
  const remove = async (removing: unknown) => {
    const tx = db.transaction([WHOLE], "readwrite");
    const done = ended(tx);
    // "keep": an earlier build's way of keeping what it could not move.
    if (removing === "keep") {
      const old: unknown = await request(tx.objectStore(WHOLE).get(key));
      if (old !== undefined) making(tx, () => tx.objectStore(WHOLE).put(old, aside("record")));
    }
    making(tx, () => tx.objectStore(WHOLE).delete(key));
    await done;
    const mark = db.transaction([INDEX], "readwrite");
    const marked = ended(mark);
    const index: unknown = await request(mark.objectStore(INDEX).get(key));
    if (finished(index) && (index as { removing?: unknown }).removing !== undefined) {
      const { removing: _removing, ...rest } = index as Record<string, unknown>;
      making(mark, () => mark.objectStore(INDEX).put(rest, key));
    }
    await marked;
  };
  try {
    const first = db.transaction([WHOLE, INDEX]);
    const before: unknown = await request(first.objectStore(INDEX).get(key));
    if (finished(before) && (before as { removing?: unknown }).removing !== undefined) {
      await remove((before as { removing?: unknown }).removing);
      return {};
    }
    const whole: unknown = await request(first.objectStore(WHOLE).get(key));
    if (whole === undefined) {
      // Moved by another mover, or its old record gone: an index left half-way is taken as it is.
      if (!isIndex(before) || finished(before)) return {};
      const tx = db.transaction([INDEX], "readwrite");
      const done = ended(tx);
      const { moving: _moving, ...rest } = before;
      making(tx, () => tx.objectStore(INDEX).put(rest, key));
      await done;
      return {};
    }
    const w = whole as { version?: unknown; sessions?: unknown; activeSessionId?: unknown } | null;
    if (!isObject(w) || w.version !== 1 || !Array.isArray(w.sessions)) {
      // Not a record at all: kept aside as it is, and said by a new index where there is none.
      const tx = db.transaction([WHOLE, INDEX], "readwrite");
      const done = ended(tx);
      const { index } = await currentIndex(tx);
      making(tx, () => {
        tx.objectStore(WHOLE).put(whole, aside("record"));
        tx.objectStore(WHOLE).delete(key);
        if (index === undefined || (index as { setAside?: unknown }).setAside === true)
          tx.objectStore(INDEX).put({ version: 1, activeSessionId: null, sessions: [], setAside: true }, key);
      });
      await done;
      return {};
    }
    const movable: NonNullable<ReturnType<typeof movableSession>>[] = [];
    const damaged: unknown[] = [];
    const ids = new Set<string>();
    for (const value of w.sessions) {
      const session = movableSession(value);
      if (session === null || ids.has(session.id)) {
        damaged.push(value);
        continue;
      }
      ids.add(session.id);
      movable.push(session);
    }
    // What the message store holds of each conversation: the first position it lacks.
    const heldFrom = new Map<string, number>();
    {
      const tx = db.transaction([MESSAGES]);
      const done = ended(tx);
      const reads = movable.map(async (session) => {
        const range = IDBKeyRange.bound([key, session.id], [key, session.id, []]);
        const keys = (await request(tx.objectStore(MESSAGES).getAllKeys(range))) as unknown[][];
        const positions = new Set(keys.map((k) => k[2]));
        let held = 0;
        while (held < session.messages.length && positions.has(held)) held += 1;
        heldFrom.set(session.id, held);
      });
      await Promise.all([...reads, done]);
    }
    const entry = ({ messages: _messages, ...session }: (typeof movable)[number]) => session;
    const isMoved = (s: (typeof movable)[number]) => (heldFrom.get(s.id) ?? 0) >= s.messages.length;
    // The index with every moved conversation it does not list yet added after its own entries.
    const merged = (index: unknown) => {
      const base = isIndex(index) ? index : { version: 1, activeSessionId: null, sessions: [] };
      const listed = new Set(base.sessions.map((s) => (isObject(s) ? s.id : undefined)));
      const added = movable.filter((s) => isMoved(s) && !listed.has(s.id)).map(entry);
      return { ...base, sessions: [...base.sessions, ...added] };
    };
    const total = movable.length;
    const left = movable.filter((s) => !isMoved(s));
    let next = 0;
    // A value that is no index is kept aside once, before the batches, whose transactions then leave
    // the old layout's store (and its tens of megabytes) out of their scope.
    if (left.length > 0) {
      const tx = db.transaction([WHOLE, INDEX], "readwrite");
      const done = ended(tx);
      const { index, done: completed, begun } = await currentIndex(tx);
      if (completed) return leave(tx, done);
      if (begun) making(tx, () => tx.objectStore(INDEX).put(index, key));
      await done;
    }
    let marked = false;
    while (next < left.length) {
      const tx = db.transaction([INDEX, MESSAGES, IMAGES], "readwrite");
      const done = ended(tx);
      const index: unknown = await request(tx.objectStore(INDEX).get(key));
      // Another mover completed the move meanwhile: the progress mark this one wrote is gone. An index
      // that is no index now was written by something else: nothing of it is written over.
      const completed =
        (index !== undefined && !isIndex(index)) ||
        (isIndex(index) && index.removing !== undefined && index.moving === undefined) ||
        (marked && !(isIndex(index) && index.moving !== undefined));
      if (completed) return leave(tx, done);
      marked = true;
      making(tx, () => {
        let count = 0;
        let chars = 0;
        while (next < left.length && count < job.batchMessages && chars < job.batchImageChars) {
          const session = left[next];
          let position = heldFrom.get(session.id) ?? 0;
          for (; position < session.messages.length && count < job.batchMessages; position++, count++) {
            const split = splitImages(session.messages[position]);
            tx.objectStore(MESSAGES).put(split.record, [key, session.id, position]);
            for (const [block, data] of split.images) {
              tx.objectStore(IMAGES).put(data, [key, session.id, position, block]);
              chars += data.length;
            }
            if (chars >= job.batchImageChars) {
              position += 1;
              break;
            }
          }
          heldFrom.set(session.id, position);
          if (position >= session.messages.length) next += 1;
        }
        const out = merged(index);
        const moved = movable.filter(isMoved).length;
        tx.objectStore(INDEX).put({ ...out, moving: { done: moved, total } }, key);
      });
      await done;
    }
    const tx = db.transaction([WHOLE, INDEX], "readwrite");
    const done = ended(tx);
    const { index, done: completed } = await currentIndex(tx);
    if (completed) return leave(tx, done);
    const out = merged(index);
    const active = isIndex(index) && typeof index.activeSessionId === "string" ? index.activeSessionId : null;
    const oldActive = typeof w.activeSessionId === "string" && ids.has(w.activeSessionId) ? w.activeSessionId : null;
    making(tx, () => {
      // What could not be moved is kept aside whole (one copy per key) and stays in the index as
      // entries that are not listed, so that the panel says how many there are.
      if (damaged.length > 0) {
        tx.objectStore(WHOLE).put({ version: 1, activeSessionId: null, sessions: damaged }, aside("conversations"));
        for (const value of damaged) {
          if (isObject(value)) {
            const { messages: _messages, ...rest } = value;
            out.sessions.push({ ...rest, damaged: true });
          } else out.sessions.push(value);
        }
      }
      const { moving: _moving, ...rest } = out as Record<string, unknown>;
      tx.objectStore(INDEX).put({ ...rest, activeSessionId: active ?? oldActive, removing: "delete" }, key);
    });
    await done;
    await remove("delete");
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
    `(answer) => post({ answer }),` +
    ` (error) => post({ error: String(error?.message ?? error), name: String(error?.name ?? "Error") }))`;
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
  type Answer = MessageEvent<{ answer?: MoveAnswer; error?: string; name?: string }>;
  // The error keeps its name: it tells a refusal of storage from any other failure.
  const answered = (event: Answer, resolve: (a: MoveAnswer) => void, reject: (e: Error) => void) => {
    if (event.data.error !== undefined)
      reject(Object.assign(new Error(event.data.error), { name: event.data.name ?? "Error" }));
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
// A move whose progress stands still this long (its worker died or never started: a shared worker
// on a full disk gives no sign) is run here as well. The lock lets it start only once no other mover
// holds it, so a worker that was only slow costs nothing.
export const MOVE_STALL_MS = 10_000;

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

// Answers once the moved index is complete (the old record's removal goes on after), or, when the
// move could go no further, the index as it stands with the reason: what has moved is listed.
async function moveOver(db: IDBPDatabase, key: string, moving?: (read: IndexRead) => void): Promise<IndexRead> {
  const job = moveJob(key);
  let watching = true;
  const stopped = await new Promise<{ error: unknown } | null>((settle) => {
    const ended = (error: unknown) => settle(error === null ? null : { error });
    (moveOnWorker(job) ?? moveOnce(job)).then(
      () => ended(null),
      (error: unknown) => ended(error ?? undefined),
    );
    void (async () => {
      let mark = "";
      let since = performance.now();
      let here = false;
      while (watching) {
        const raw: unknown = await db.get(INDEX_STORE, key).catch(() => undefined);
        if (!watching) return;
        const read = readIndexRecord(raw);
        if (read?.moving) moving?.(read);
        else if (read !== null && (raw as { removing?: unknown } | undefined)?.removing !== undefined)
          return ended(null);
        const now = JSON.stringify((raw as { moving?: unknown } | undefined)?.moving ?? null);
        if (now !== mark) [mark, since] = [now, performance.now()];
        else if (!here && performance.now() - since > MOVE_STALL_MS) {
          here = true;
          moveOnce(job).then(
            () => ended(null),
            (error: unknown) => ended(error ?? undefined),
          );
        }
        await new Promise((done) => setTimeout(done, MOVE_PROGRESS_MS));
      }
    })();
  });
  watching = false;
  const read = await readIndex(db, key);
  return stopped === null ? read : { ...read, moveStopped: stopped.error };
}

// The index of a key as read; one that is no index reads as a new list that says so, and is kept
// aside when the first change replaces it.
function indexRead(raw: unknown): IndexRead {
  return readIndexRecord(raw) ?? { state: emptySessionState(), unreadable: 0, setAside: true, moving: null };
}

// The index of a key as it stands.
async function readIndex(db: IDBPDatabase, key: string): Promise<IndexRead> {
  return indexRead(await db.get(INDEX_STORE, key));
}

async function readFrom(db: IDBPDatabase, deploymentKey: string, moving?: (read: IndexRead) => void) {
  const key = sessionScopeKey(deploymentKey);
  // The index and whether an old record is left, in one transaction: a move that ends between two
  // reads would otherwise leave an index read before it with no old record to move.
  const tx = db.transaction([INDEX_STORE, WHOLE_STATE_STORE]);
  const [raw, old] = await Promise.all([
    tx.objectStore(INDEX_STORE).get(key) as Promise<unknown>,
    tx.objectStore(WHOLE_STATE_STORE).count(key),
    tx.done,
  ]);
  const read = indexRead(raw);
  // A move complete but for its old record's removal (the page went away meanwhile): removed now,
  // while the list is used.
  if (read.oldRecordLeft === true) {
    startMove(key).catch(() => undefined);
    return read;
  }
  // A worker is started only for an old record to move (a count reads no value): a page whose
  // policy refuses workers is not told of a refusal for every new deployment.
  if (read.moving === null && old === 0) return read;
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

// A stored message as the panel and the model can use it: content parts that are no part (not
// an object with a type) are left out, so that one bad part does not fail every request.
function readableMessage(message: StoredMessage): StoredMessage {
  const content = message.content;
  if (!Array.isArray(content)) return message;
  const parts = content.filter(
    (part: unknown) =>
      typeof part === "object" && part !== null && typeof (part as { type?: unknown }).type === "string",
  );
  return parts.length === content.length ? message : { ...message, content: parts };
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
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(to) || to <= start) return [];
  const db = await database();
  const tx = db.transaction([MESSAGE_STORE, IMAGE_STORE]);
  const range = IDBKeyRange.bound([key, sessionId, start], [key, sessionId, to - 1]);
  const [records, keys] = await Promise.all([
    tx.objectStore(MESSAGE_STORE).getAll(range) as Promise<unknown[]>,
    tx.objectStore(MESSAGE_STORE).getAllKeys(range),
  ]);
  const byPosition = new Map<unknown, unknown>();
  keys.forEach((k, i) => byPosition.set((k as unknown[])[2], records[i]));
  const messages: StoredMessage[] = [];
  const reads: Promise<void>[] = [];
  for (let position = start; position < to; position++) {
    const record = byPosition.get(position) as Partial<MessageRecord> | undefined;
    const stored = record?.message;
    if (!isStoredMessage(stored)) {
      messages.push(gapMessage(messages.at(-1)?.timestamp ?? 0));
      continue;
    }
    const message = readableMessage(stored);
    const images = Array.isArray(record?.images) ? record.images : [];
    if (images.length === 0 || !Array.isArray(message.content) || message !== stored) {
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

// One past the last whole position the conversation has stored: what the conversation is,
// whatever the index counts (a count below it would hide stored messages, one above it would read
// nothing but gaps). Keys at other numbers (left by an earlier build) are passed over.
export async function readSessionLength(deploymentKey: string, sessionId: string): Promise<number> {
  const key = sessionScopeKey(deploymentKey);
  const db = await database();
  const tx = db.transaction(MESSAGE_STORE);
  let cursor = await tx.store.openKeyCursor(conversationRange(key, sessionId), "prev");
  let length = 0;
  while (cursor !== null) {
    const position = (cursor.key as unknown[])[2];
    if (Number.isSafeInteger(position) && (position as number) >= 0) {
      length = (position as number) + 1;
      break;
    }
    cursor = await cursor.continue();
  }
  await tx.done;
  return length;
}

// Ends a transaction none of whose requests may stand; one that has ended already is left as it is.
function abortQuietly(tx: { abort(): void }): void {
  try {
    tx.abort();
  } catch {
    // Ended already: nothing of it was stored.
  }
}

// One attempt at a change, in one transaction: the index as stored is read first, so that the
// index written counts only what is stored, keeps the entries it could not read, and keeps aside
// a value that is no index. A request that cannot be made aborts the transaction: nothing of the
// change is stored.
async function put(db: IDBPDatabase, key: string, change: SessionChange, withImages: boolean): Promise<void> {
  const tx = db.transaction([INDEX_STORE, MESSAGE_STORE, IMAGE_STORE, WHOLE_STATE_STORE], "readwrite");
  tx.done.catch(() => undefined);
  const stored: unknown = await tx.objectStore(INDEX_STORE).get(key);
  let writes: Promise<unknown>[];
  try {
    writes = requestChange(tx, key, stored, change, withImages);
  } catch (error) {
    abortQuietly(tx);
    throw error;
  }
  await Promise.all([...writes, tx.done]);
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
  const counts = new Map((split?.read.state.sessions ?? []).map((session) => [session.id, session.messageCount]));
  const listed = new Set(change.state.sessions.map((session) => session.id));
  const messages = tx.objectStore(MESSAGE_STORE);
  const images = tx.objectStore(IMAGE_STORE);
  const writes: Promise<unknown>[] = [];
  // The requests fail with the transaction: its end tells their failure.
  const request = (made: Promise<unknown>) => {
    made.catch(() => undefined);
    writes.push(made);
  };
  for (const id of change.removed ?? []) {
    request(messages.delete(conversationRange(key, id)));
    request(images.delete(conversationRange(key, id)));
  }
  const written = new Set<string>();
  for (const { sessionId, at } of change.messages ?? []) {
    if (!listed.has(sessionId)) continue;
    written.add(sessionId);
    putMessages(tx, key, { sessionId, at }, withImages, request);
  }
  // A conversation the change writes has every position below its count stored now; another keeps
  // no more than the store counted.
  const sessions = change.state.sessions.map((session) => {
    const count = written.has(session.id)
      ? session.messageCount
      : Math.min(session.messageCount, counts.get(session.id) ?? 0);
    return count === session.messageCount ? session : { ...session, messageCount: count };
  });
  const next: Record<string, unknown> = { ...change.state, sessions: [...sessions, ...(split?.leftOut ?? [])] };
  // A move under way elsewhere goes on from where it stands, and its old record's removal still comes.
  for (const member of ["moving", "removing"]) {
    const value = split !== null ? (stored as Record<string, unknown>)[member] : undefined;
    if (value !== undefined) next[member] = value;
  }
  if (stored !== undefined && split === null)
    request(tx.objectStore(WHOLE_STATE_STORE).put(stored, setAsideKey(key, "index")));
  request(tx.objectStore(INDEX_STORE).put(next, key));
  return writes;
}

// Puts the records of messages at their positions (their images' pixels too, `withImages`), handing
// each request to `request`; a position that is no whole number or a message the store cannot keep
// is passed over.
function putMessages(
  tx: { objectStore(name: string): { put(value: unknown, key: IDBValidKey): Promise<unknown> } },
  key: string,
  { sessionId, at }: MessageWrite,
  withImages: boolean,
  request: (made: Promise<unknown>) => void,
): void {
  for (const [position, message] of at) {
    if (!Number.isSafeInteger(position) || position < 0 || !isStoredMessage(message)) continue;
    const { record, images } = splitImages(message);
    request(tx.objectStore(MESSAGE_STORE).put(record, [key, sessionId, position]));
    if (withImages)
      for (const [block, data] of images)
        request(tx.objectStore(IMAGE_STORE).put(data, [key, sessionId, position, block]));
  }
}

// Whether a message holds a screenshot's pixels.
export function holdsPixels(message: StoredMessage): boolean {
  return Array.isArray(message.content) && message.content.some(isImageBlock);
}

function carriesPixels(change: SessionChange): boolean {
  return (change.messages ?? []).some(({ at }) => at.some(([, message]) => holdsPixels(message)));
}

// Removes the images of these conversations; how many there were.
async function dropImages(db: IDBPDatabase, key: string, ids: readonly string[]): Promise<number> {
  const tx = db.transaction(IMAGE_STORE, "readwrite");
  const counts = await Promise.all(ids.map((id) => tx.store.count(conversationRange(key, id))));
  const removed = counts.reduce((sum, n) => sum + n, 0);
  if (removed > 0) await Promise.all(ids.map((id) => tx.store.delete(conversationRange(key, id))));
  await tx.done;
  return removed;
}

// Stores a change. Only a change that carries pixels and is refused for lack of room makes room:
// the images of the conversations least recently used go, a quarter of them at a time, until it
// fits (the conversations it writes and the open one keep theirs); at last it is stored without its
// own images rather than leave out a message. Any other refusal stores nothing and fails: what the
// change held stays with the caller, to be written again.
async function putMakingRoom(db: IDBPDatabase, key: string, change: SessionChange): Promise<WriteOutcome> {
  let refused: unknown;
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      await put(db, key, change, true);
      return "stored";
    } catch (error) {
      const refusal = refusalOf(error);
      if (refusal === null) throw error;
      refused = error;
      if (refusal === "room") break;
    }
  }
  if (!carriesPixels(change)) throw refused;
  const state = change.state;
  const keep = new Set([state.activeSessionId, ...(change.messages ?? []).map((m) => m.sessionId)]);
  const older = state.sessions.filter((s) => !keep.has(s.id)).sort((a, b) => a.updatedAt - b.updatedAt);
  const step = Math.max(1, Math.ceil(older.length / 4));
  let trimmed = false;
  for (let i = 0; i < older.length; i += step) {
    try {
      if (
        (await dropImages(
          db,
          key,
          older.slice(i, i + step).map((s) => s.id),
        )) === 0
      )
        continue;
      trimmed = true;
      await put(db, key, change, true);
      return "trimmed";
    } catch (again) {
      if (refusalOf(again) === null) throw again;
    }
  }
  await put(db, key, change, false);
  return trimmed ? "trimmedWithoutImages" : "withoutImages";
}

// Stores a change and resolves once its transaction is done.
export async function writeSessionChange(deploymentKey: string, change: SessionChange): Promise<WriteOutcome> {
  const key = sessionScopeKey(deploymentKey);
  const state = validateSessionState(change.state);
  return putMakingRoom(await database(), key, { ...change, state });
}

// Stores messages at once: every request is made before this returns, for a page going away,
// after which no task of its may run. The index is left as it is (a read takes a conversation's
// length from what is stored). Null while no connection is open.
export function writeSessionMessagesNow(deploymentKey: string, writes: readonly MessageWrite[]): Promise<void> | null {
  const key = sessionScopeKey(deploymentKey);
  if (openConnection === null) return null;
  const tx = openConnection.transaction([MESSAGE_STORE, IMAGE_STORE], "readwrite");
  try {
    for (const write of writes) putMessages(tx, key, write, true, (made) => void made.catch(() => undefined));
  } catch (error) {
    abortQuietly(tx);
    tx.done.catch(() => undefined);
    return Promise.reject(error);
  }
  return tx.done;
}

export const indexedDbSessionStore: AssistantSessionStore = {
  read: readSessionIndex,
  readMessages: readSessionMessages,
  readLength: readSessionLength,
  write: writeSessionChange,
  writeNow: writeSessionMessagesNow,
};
