// Writes of the conversation store: a change in one transaction over the index as stored, room made
// for it only when storage names the lack of room, and messages stored at once for a page going away.
import type { IDBPDatabase, IDBPTransaction } from "idb";
import {
  conversationRange,
  database,
  SESSION_DATABASE,
  IMAGE_STORE,
  INDEX_STORE,
  MESSAGE_STORE,
  openConnection,
  setAsideKey,
  WHOLE_STATE_STORE,
} from "./database";
import { holdsPixels, isImageBlock, splitImages } from "./records";
import {
  isObject,
  isStoredMessage,
  sessionScopeKey,
  splitIndexRecord,
  validateSessionState,
  type StoredMessage,
} from "./session-state";
import type { MessageWrite, SessionChange, WriteOutcome } from "./session-store";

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
// `madeAt`: when the change was made (its write begun, or its page kept it). `shape`, when given,
// makes the change from what is stored, in the same transaction.
async function put(
  db: IDBPDatabase,
  key: string,
  change: SessionChange,
  withImages: boolean,
  madeAt: number,
  shape?: (tx: WriteTransaction, stored: unknown) => Promise<SessionChange>,
): Promise<void> {
  const tx = db.transaction([INDEX_STORE, MESSAGE_STORE, IMAGE_STORE, WHOLE_STATE_STORE], "readwrite");
  tx.done.catch(() => undefined);
  const stored: unknown = await tx.objectStore(INDEX_STORE).get(key);
  let writes: Promise<unknown>[];
  try {
    const shaped = shape === undefined ? change : await shape(tx, stored);
    writes = requestChange(tx, key, stored, shaped, withImages, madeAt);
  } catch (error) {
    abortQuietly(tx);
    throw error;
  }
  await Promise.all([...writes, tx.done]);
}

type WriteTransaction = IDBPTransaction<unknown, string[], "readwrite">;

// The requests of a change over the index as stored, made in one go.
function requestChange(
  tx: WriteTransaction,
  key: string,
  stored: unknown,
  change: SessionChange,
  withImages: boolean,
  madeAt: number,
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
  // How new what it holds is: a change kept by a page going away before then is older than it. The
  // time the change was made, not its commit: a write begun before its page kept a later change
  // may commit after it.
  const before = (stored as { writtenAt?: unknown } | undefined)?.writtenAt;
  const next: Record<string, unknown> = {
    ...change.state,
    sessions: [...sessions, ...(split?.leftOut ?? [])],
    writtenAt: typeof before === "number" && split !== null ? Math.max(before, madeAt) : madeAt,
  };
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

// A refusal as a value: the error, or null once the change committed.
async function attempt(
  db: IDBPDatabase,
  key: string,
  change: SessionChange,
  withImages: boolean,
  madeAt: number,
): Promise<{ error: unknown } | null> {
  try {
    await put(db, key, change, withImages, madeAt);
    return null;
  } catch (error) {
    return { error };
  }
}

// Stores a change. Room is made only when storage names the lack of room (its quota error) for a
// change that carries pixels: the images of the conversations least recently used go, a quarter of
// them at a time, until it fits (the conversations it writes and the open one keep theirs); at last
// it is stored without its own images rather than leave out a message. An unexplained refusal
// (what a full disk gives in WebKit, but a passing abort too) removes nothing: the change is not
// stored and what it held stays with the caller, to be written again. Whatever was removed is
// answered, stored or not, so that it is said.
async function putMakingRoom(
  db: IDBPDatabase,
  key: string,
  change: SessionChange,
  madeAt: number,
): Promise<WriteOutcome> {
  const outcome = (stored: boolean, refused?: { error: unknown }): WriteOutcome => ({
    stored,
    removedImages,
    withoutImages: stored && refused !== undefined,
    ...(stored || refused === undefined ? {} : { error: refused.error }),
  });
  let removedImages = 0;
  const first = await attempt(db, key, change, true, madeAt);
  if (first === null) return outcome(true);
  if (refusalOf(first.error) !== "room" || !carriesPixels(change)) return outcome(false, first);
  const state = change.state;
  const keep = new Set([state.activeSessionId, ...(change.messages ?? []).map((m) => m.sessionId)]);
  const older = state.sessions.filter((s) => !keep.has(s.id)).sort((a, b) => a.updatedAt - b.updatedAt);
  const step = Math.max(1, Math.ceil(older.length / 4));
  let last = first;
  for (let i = 0; i < older.length; i += step) {
    let removed: number;
    try {
      removed = await dropImages(
        db,
        key,
        older.slice(i, i + step).map((s) => s.id),
      );
    } catch (error) {
      // The removal itself refused: nothing of it went, no further room can be made.
      last = { error };
      break;
    }
    if (removed === 0) continue;
    removedImages += removed;
    const again = await attempt(db, key, change, true, madeAt);
    if (again === null) return outcome(true);
    last = again;
    if (refusalOf(again.error) !== "room") return outcome(false, again);
  }
  if (refusalOf(last.error) !== "room") return outcome(false, last);
  const without = await attempt(db, key, change, false, madeAt);
  return without === null ? outcome(true, last) : outcome(false, without);
}

// Stores a change and resolves once its transaction is done, or with the reason it was not stored.
export async function writeSessionChange(deploymentKey: string, change: SessionChange): Promise<WriteOutcome> {
  const key = sessionScopeKey(deploymentKey);
  const state = validateSessionState(change.state);
  // A write begun after this page kept a change carries all it kept (still held, or stored since);
  // one begun before may end after a later keep, which it does not carry. What other pages kept is
  // stored by the next read only.
  const before = keeps;
  const madeAt = Date.now();
  const outcome = await putMakingRoom(await database(), key, { ...change, state }, madeAt);
  if (outcome.stored) forgetKept(key, (entry) => entry.page !== THIS_PAGE || entry.serial >= before);
  return outcome;
}

// Where a page going away keeps what it could not store yet, synchronously, until the next read of
// its key stores it: IndexedDB's transactions of a page are aborted once it is gone, which may come
// before they commit (a reload 50 ms after Send on a busy machine).
const KEPT_PREFIX = `${SESSION_DATABASE} kept `;

// Which page kept an entry: a page's later leaving replaces its own entry only.
const THIS_PAGE = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
// How many changes this page kept so far: an entry's serial tells which of its keeps it is.
let keeps = 0;

// A change a page kept: its messages with screenshots apart, their pixels left out (too large for
// local storage; the page's own transaction is the only chance the pixels have). Such a message is
// stored where no record of it is, its image reading as not stored.
interface KeptChange extends SessionChange {
  withoutPixels: readonly MessageWrite[];
  // When it was kept, against the index's `writtenAt`.
  keptAt: number;
}

interface KeptEntry {
  page: string;
  serial: number;
  change: KeptChange;
}

function withoutPixelData(message: StoredMessage): StoredMessage {
  const content = (message.content as unknown[]).map((block) => (isImageBlock(block) ? { ...block, data: "" } : block));
  return { ...message, content } as StoredMessage;
}

// The entries kept under the key, oldest first, and those that could not be read, as they are
// stored: they go back with every write of the list, never stored and never forgotten (no error is
// known that would let them go). Text that is no JSON at all is kept aside, under a key of its own,
// and the list begins again; null when it cannot be kept aside (no room), the list then left as it
// is. An earlier build's single change is one entry.
interface KeptList {
  entries: KeptEntry[];
  unreadable: unknown[];
  // The text was kept aside by this read.
  setAside?: boolean;
}

function readKept(key: string): KeptList | null {
  let text: string | null;
  try {
    text = localStorage.getItem(KEPT_PREFIX + key);
  } catch {
    return null;
  }
  if (text === null) return { entries: [], unreadable: [] };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return keepAside(key, text) ? { entries: [], unreadable: [], setAside: true } : null;
  }
  const list: unknown[] = Array.isArray(value) ? value : [{ page: "", change: value }];
  const kept: KeptList = { entries: [], unreadable: [] };
  for (const raw of list) {
    const entry = keptEntry(raw);
    if (entry === null) kept.unreadable.push(raw);
    else kept.entries.push(entry);
  }
  return kept;
}

function keptEntry(raw: unknown): KeptEntry | null {
  const writes = (of: unknown): MessageWrite[] =>
    Array.isArray(of)
      ? of.filter(
          (m): m is MessageWrite =>
            typeof m?.sessionId === "string" &&
            Array.isArray(m.at) &&
            m.at.every((p: unknown) => Array.isArray(p) && Number.isSafeInteger(p[0]) && p[0] >= 0),
        )
      : [];
  const entry = raw as { page?: unknown; serial?: unknown; change?: Partial<KeptChange> } | null;
  // Every change kept holds a state: an entry with none is no change (nor an empty one).
  if (!isObject(entry) || !isObject(entry.change) || !isObject(entry.change.state)) return null;
  try {
    return {
      page: typeof entry.page === "string" ? entry.page : "",
      serial: Number.isSafeInteger(entry.serial) ? (entry.serial as number) : 0,
      change: {
        state: validateSessionState(entry.change.state),
        messages: writes(entry.change.messages),
        removed: Array.isArray(entry.change.removed) ? entry.change.removed : [],
        withoutPixels: writes(entry.change.withoutPixels),
        keptAt: Number.isFinite(entry.change.keptAt) ? (entry.change.keptAt as number) : 0,
      },
    };
  } catch {
    return null;
  }
}

// Where text kept under a key that is no JSON goes: the first free place of that key's.
function keptAsideKey(key: string, n: number): string {
  return `${SESSION_DATABASE} set-aside ${JSON.stringify(["kept", key, n])}`;
}

function keepAside(key: string, text: string): boolean {
  try {
    let n = 0;
    while (localStorage.getItem(keptAsideKey(key, n)) !== null) n++;
    localStorage.setItem(keptAsideKey(key, n), text);
    localStorage.removeItem(KEPT_PREFIX + key);
    return true;
  } catch {
    return false;
  }
}

function writeKept(key: string, { entries, unreadable }: Pick<KeptList, "entries" | "unreadable">): void {
  try {
    if (entries.length === 0 && unreadable.length === 0) localStorage.removeItem(KEPT_PREFIX + key);
    else localStorage.setItem(KEPT_PREFIX + key, JSON.stringify([...unreadable, ...entries]));
  } catch {
    // No local storage, or no room in it: the transaction alone carries the change.
  }
}

// Keeps a change in the page's local storage, after what other pages kept and not yet stored, in
// place of what this page kept before; answers its serial. What was kept and cannot be kept aside
// is not written over: the transaction alone carries the change.
function keepUntilNextRead(key: string, change: SessionChange, keptAt: number): number {
  const messages: MessageWrite[] = [];
  const withoutPixels: MessageWrite[] = [];
  for (const { sessionId, at } of change.messages ?? []) {
    const plain = at.filter(([, message]) => !holdsPixels(message));
    const shots = at.filter(([, message]) => holdsPixels(message));
    if (plain.length > 0) messages.push({ sessionId, at: plain });
    if (shots.length > 0)
      withoutPixels.push({ sessionId, at: shots.map(([position, message]) => [position, withoutPixelData(message)]) });
  }
  const serial = keeps++;
  const list = readKept(key);
  if (list === null) return serial;
  const others = list.entries.filter((entry) => entry.page !== THIS_PAGE);
  const kept = { ...change, messages, withoutPixels, keptAt };
  writeKept(key, { ...list, entries: [...others, { page: THIS_PAGE, serial, change: kept }] });
  return serial;
}

// Forgets the entries `keep` does not keep.
function forgetKept(key: string, keep: (entry: KeptEntry) => boolean): void {
  const list = readKept(key);
  if (list === null) return;
  const left = list.entries.filter(keep);
  if (left.length < list.entries.length) writeKept(key, { ...list, entries: left });
}

// A kept change over what is stored now. An index written after the change was kept (a later page
// wrote it, the kept change not stored then) stands: its conversations keep what it says of them,
// the kept messages go on after what it counts, unless it counts messages of its own where they go
// (they would write over them: left out), and a conversation it lists is not removed (a later page
// may have used it). A conversation the kept change lists that is not stored is listed. A message
// kept without its pixels is written only where no record of it is stored (the page's own
// transaction may have stored it whole).
async function keptOverStored(
  tx: WriteTransaction,
  key: string,
  stored: unknown,
  kept: KeptChange,
): Promise<SessionChange> {
  const split = stored === undefined ? null : splitIndexRecord(stored);
  const now = new Map((split?.read.state.sessions ?? []).map((session) => [session.id, session]));
  const writtenAt = (stored as { writtenAt?: unknown } | undefined)?.writtenAt;
  const storedLater = typeof writtenAt === "number" && writtenAt > kept.keptAt;
  const removed = new Set((kept.removed ?? []).filter((id) => !storedLater || !now.has(id)));
  const first = new Map<string, number>();
  for (const { sessionId, at } of [...(kept.messages ?? []), ...kept.withoutPixels])
    for (const [position] of at) first.set(sessionId, Math.min(position, first.get(sessionId) ?? position));
  const later = new Set<string>();
  const sessions = kept.state.sessions.map((session) => {
    const there = now.get(session.id);
    if (there === undefined || !storedLater) return session;
    const from = first.get(session.id);
    if (from === undefined || there.messageCount > from) {
      later.add(session.id);
      return there;
    }
    return { ...there, messageCount: Math.max(there.messageCount, session.messageCount) };
  });
  const listed = new Set(sessions.map((session) => session.id));
  for (const session of now.values()) if (!listed.has(session.id) && !removed.has(session.id)) sessions.push(session);
  const messages = (kept.messages ?? []).filter(({ sessionId }) => !later.has(sessionId));
  const records = tx.objectStore(MESSAGE_STORE);
  for (const { sessionId, at } of kept.withoutPixels) {
    if (later.has(sessionId)) continue;
    const there = await Promise.all(at.map(([position]) => records.getKey([key, sessionId, position])));
    messages.push({ sessionId, at: at.filter((_, i) => there[i] === undefined) });
  }
  const active = storedLater ? null : kept.state.activeSessionId;
  const activeSessionId = active !== null && listed.has(active) ? active : (split?.read.state.activeSessionId ?? null);
  return { state: { ...kept.state, activeSessionId, sessions }, messages, removed: [...removed] };
}

// Stores what pages going away kept for the key, if anything, oldest first, before the key is read;
// each is forgotten once it is stored, the rest kept until a later read. Answers how many kept
// changes could not be read (kept as they are, or kept aside now).
export async function storeKept(db: IDBPDatabase, key: string): Promise<number> {
  const list = readKept(key);
  if (list === null) return 0;
  for (const entry of list.entries) {
    const shape = (tx: WriteTransaction, stored: unknown) => keptOverStored(tx, key, stored, entry.change);
    try {
      await put(db, key, entry.change, true, entry.change.keptAt, shape);
    } catch {
      break;
    }
    // That entry only: its page may have kept a later change since (it stayed, and left again).
    forgetKept(key, (other) => other.page !== entry.page || other.serial !== entry.serial);
  }
  return list.unreadable.length + (list.setAside === true ? 1 : 0);
}

// Stores a change at once, for a page going away, after which no task of its may run: its messages in
// a transaction of their own whose requests are all made before this returns; the whole change in
// another, made now too, whose index is written as soon as the stored one is read, so that a
// conversation's entry and its messages land together; and it is kept in local storage, for the next
// read to store should the page be gone before either commits. Null while no connection is open.
export function writeSessionChangeNow(deploymentKey: string, change: SessionChange): Promise<void> | null {
  const key = sessionScopeKey(deploymentKey);
  let state: SessionChange["state"];
  try {
    state = validateSessionState(change.state);
  } catch (error) {
    return Promise.reject(error);
  }
  const madeAt = Date.now();
  const serial = keepUntilNextRead(key, { ...change, state }, madeAt);
  if (openConnection === null) return null;
  // The messages first, in a transaction whose requests are all made now: it needs no read, so it
  // commits soonest (a read takes a conversation's length from the messages stored).
  const messages = openConnection.transaction([MESSAGE_STORE, IMAGE_STORE], "readwrite");
  try {
    for (const write of change.messages ?? [])
      putMessages(messages, key, write, true, (made) => void made.catch(() => undefined));
  } catch (error) {
    abortQuietly(messages);
    messages.done.catch(() => undefined);
    return Promise.reject(error);
  }
  // Forgets what it kept, not a later keep of this page (the page stayed, and leaves again).
  return Promise.all([messages.done, put(openConnection, key, { ...change, state }, true, madeAt)]).then(() =>
    forgetKept(key, (entry) => entry.page !== THIS_PAGE || entry.serial > serial),
  );
}
