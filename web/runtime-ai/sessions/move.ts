import type { IDBPDatabase } from "idb";
import { INDEX_STORE, IMAGE_STORE, MESSAGE_STORE, SESSION_DATABASE, SET_ASIDE, WHOLE_STATE_STORE } from "./database";
import { isImageBlock, splitImages } from "./records";
import { movableSession, movableSessionChecks, indexRead, readIndexRecord, type IndexRead } from "./session-state";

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
export function startMove(key: string): Promise<MoveAnswer> {
  const job = moveJob(key);
  return moveOnWorker(job) ?? moveOnce(job);
}

// Answers once the moved index is complete (the old record's removal goes on after), or, when the
// move could go no further, the index as it stands with the reason: what has moved is listed.
export async function moveOver(db: IDBPDatabase, key: string, moving?: (read: IndexRead) => void): Promise<IndexRead> {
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
  const read = indexRead(await db.get(INDEX_STORE, key));
  return stopped === null ? read : { ...read, moveStopped: stopped.error };
}
