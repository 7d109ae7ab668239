// The assistant's conversations as the panel holds them, and the strict checks
// of what is stored. The state is the small index of a deployment key: titles,
// times, unread marks and message counts; each conversation's messages are
// read on their own when it is opened.
// Messages are the LLM client library's records; only the members the store
// relies on are checked, everything else in a message is kept untouched.

export interface AssistantSession {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  unread: boolean;
  // How many messages the conversation has stored.
  messageCount: number;
}

export interface AssistantSessionState {
  version: 1;
  activeSessionId: string | null;
  sessions: AssistantSession[];
}

// The index of a deployment key as read by the launcher at the page's load: the panel shows its
// list at once and reads again, since another document may have changed it since.
export interface LauncherIndexRead {
  deploymentKey: string;
  state: AssistantSessionState;
}

// The layout of earlier builds: every conversation with its messages in one record.
export type WholeSession = Omit<AssistantSession, "messageCount"> & { messages: StoredMessage[] };
export interface WholeSessionState {
  version: 1;
  activeSessionId: string | null;
  sessions: WholeSession[];
}

// A message as the store sees it: a role and a timestamp, the rest is the library's.
export type StoredMessage = { role: string; timestamp: number } & Record<string, unknown>;

// A stored message that is missing or cannot be read stands in the list as one of these, in its
// place: the panel shows a gap line, the model never sees it (the agent sends only the roles it
// knows) and it is never written back.
export const GAP_ROLE = "gap";
export type GapMessage = { role: typeof GAP_ROLE; timestamp: number; content: [] };

export function gapMessage(timestamp = 0): GapMessage {
  return { role: GAP_ROLE, timestamp, content: [] };
}

export function isGap(message: { role: unknown }): boolean {
  return message.role === GAP_ROLE;
}

// A move of an earlier layout's record under way: conversations moved so far, and in all.
export interface MoveProgress {
  done: number;
  total: number;
}

// The index of a key as read, with what of it could not be read: entries of damaged
// conversations (left out of the list, kept in the record), an index that was no index at all
// (kept aside, a new one begun), a move still under way.
export interface IndexRead {
  state: AssistantSessionState;
  unreadable: number;
  setAside: boolean;
  moving: MoveProgress | null;
  // Changes pages going away kept that could not be read: not stored, kept as they are.
  keptUnreadable?: number;
  // A complete move's old record is still to be removed.
  oldRecordLeft?: boolean;
  // The move of an earlier layout's record could go no further: why (a refusal of storage, say);
  // what has moved is listed, the rest is moved at a later read.
  moveStopped?: unknown;
}

export function emptySessionState(): AssistantSessionState {
  return { version: 1, activeSessionId: null, sessions: [] };
}

// The record key: the deployment key without blanks around it.
export function sessionScopeKey(deploymentKey: string): string {
  const key = deploymentKey.trim();
  if (key === "") throw new Error("Player AI deployment scope is missing.");
  return key;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

export function isStoredMessage(value: unknown): value is StoredMessage {
  if (!isObject(value) || !isFiniteNumber(value.timestamp)) return false;
  switch (value.role) {
    case "user":
      return typeof value.content === "string" || Array.isArray(value.content);
    case "assistant":
      return Array.isArray(value.content);
    case "toolResult":
      return (
        isNonEmptyText(value.toolCallId) &&
        isNonEmptyText(value.toolName) &&
        Array.isArray(value.content) &&
        typeof value.isError === "boolean"
      );
    default:
      return false;
  }
}

function sessionFields(value: unknown): Omit<AssistantSession, "messageCount"> & Record<string, unknown> {
  const fault = new Error("Invalid Player AI session.");
  if (!isObject(value)) throw fault;
  const { id, title, createdAt, updatedAt, unread } = value;
  if (!isNonEmptyText(id) || typeof title !== "string") throw fault;
  if (!isFiniteNumber(createdAt) || !isFiniteNumber(updatedAt)) throw fault;
  if (unread !== undefined && typeof unread !== "boolean") throw fault;
  return { ...value, id, title, createdAt, updatedAt, unread: unread === true };
}

function indexSession(value: unknown): AssistantSession {
  const { id, title, createdAt, updatedAt, unread, messageCount } = sessionFields(value);
  if (!Number.isSafeInteger(messageCount) || (messageCount as number) < 0)
    throw new Error("Invalid Player AI session.");
  return { id, title, createdAt, updatedAt, unread, messageCount: messageCount as number };
}

function validateState<S extends { id: string }>(
  value: unknown,
  session: (value: unknown) => S,
): { version: 1; activeSessionId: string | null; sessions: S[] } {
  if (value === null || value === undefined) return { version: 1, activeSessionId: null, sessions: [] };
  if (!isObject(value) || value.version !== 1) throw new Error("Unsupported Player AI session state.");
  if (!Array.isArray(value.sessions)) throw new Error("Invalid Player AI session list.");
  const sessions = value.sessions.map(session);
  const seen = new Set<string>();
  for (const s of sessions) {
    if (seen.has(s.id)) throw new Error(`Duplicate Player AI session: ${s.id}`);
    seen.add(s.id);
  }
  const active = value.activeSessionId;
  if (active !== null && active !== undefined && typeof active !== "string") {
    throw new Error("Invalid active Player AI session.");
  }
  const activeSessionId = active ?? null;
  if (activeSessionId !== null && activeSessionId !== "" && !seen.has(activeSessionId)) {
    throw new Error("Active Player AI session does not exist.");
  }
  return { version: 1, activeSessionId, sessions };
}

// Reads an index record conversation by conversation: a damaged entry or a repeated id is counted
// and left out, an open id that names none of the others means none is open. Null when the
// value is no index at all (not an object, another version, no list): the caller keeps it aside,
// and the index it begins says so (`setAside`) until the first change is written.
export function readIndexRecord(value: unknown): IndexRead | null {
  return splitIndexRecord(value)?.read ?? null;
}

// readIndexRecord's answer, with the entries it left out as they are stored: a write keeps them,
// so that nothing the panel could not read is lost by using it.
export function splitIndexRecord(value: unknown): { read: IndexRead; leftOut: unknown[] } | null {
  if (value === null || value === undefined)
    return { read: { state: emptySessionState(), unreadable: 0, setAside: false, moving: null }, leftOut: [] };
  if (!isObject(value) || value.version !== 1 || !Array.isArray(value.sessions)) return null;
  const sessions: AssistantSession[] = [];
  const seen = new Set<string>();
  const leftOut: unknown[] = [];
  for (const entry of value.sessions) {
    let session: AssistantSession;
    try {
      session = indexSession(entry);
    } catch {
      leftOut.push(entry);
      continue;
    }
    if (seen.has(session.id)) {
      leftOut.push(entry);
      continue;
    }
    seen.add(session.id);
    sessions.push(session);
  }
  const active = value.activeSessionId;
  const activeSessionId = typeof active === "string" && seen.has(active) ? active : null;
  const read: IndexRead = {
    state: { version: 1, activeSessionId, sessions },
    unreadable: leftOut.length,
    setAside: value.setAside === true,
    moving: moveProgress(value.moving),
    ...(value.removing !== undefined && value.moving === undefined ? { oldRecordLeft: true } : {}),
  };
  return { read, leftOut };
}

function moveProgress(value: unknown): MoveProgress | null {
  if (!isObject(value)) return null;
  const { done, total } = value;
  return Number.isSafeInteger(done) && Number.isSafeInteger(total)
    ? { done: done as number, total: total as number }
    : { done: 0, total: 0 };
}

// The index of a key as read; one that is no index reads as a new list that says so, and is kept
// aside when the first change replaces it.
export function indexRead(raw: unknown): IndexRead {
  return readIndexRecord(raw) ?? { state: emptySessionState(), unreadable: 0, setAside: true, moving: null };
}

// Answers a fresh index built only from the members the store knows, or fails
// with the text the panel shows for a broken record.
export function validateSessionState(value: unknown): AssistantSessionState {
  return validateState(value, indexSession);
}

// A conversation of a record of the earlier layout without its messages, as the index lists it;
// null when it is damaged.
export function movableSession(value: unknown): (AssistantSession & { messages: unknown[] }) | null {
  try {
    const { id, title, createdAt, updatedAt, unread, messages } = sessionFields(value);
    if (!Array.isArray(messages)) return null;
    return { id, title, createdAt, updatedAt, unread, messageCount: messages.length, messages };
  } catch {
    return null;
  }
}

// movableSession and every function it calls, for code that runs it on a worker.
export const movableSessionChecks: readonly ((...args: never[]) => unknown)[] = [
  isObject,
  isFiniteNumber,
  isNonEmptyText,
  sessionFields,
  movableSession,
];

export function newSession(id: string, title: string, time: number = Date.now()): AssistantSession {
  return {
    id,
    title,
    createdAt: time,
    updatedAt: time,
    unread: false,
    messageCount: 0,
  };
}

export function updateSession(
  state: AssistantSessionState,
  id: string,
  change: (session: AssistantSession) => AssistantSession,
): AssistantSessionState {
  const index = state.sessions.findIndex((s) => s.id === id);
  if (index < 0) throw new Error("Player AI session does not exist.");
  const sessions = [...state.sessions];
  sessions[index] = change(sessions[index]);
  return { ...state, sessions };
}

// The open conversation; an empty id counts as none.
// A stored empty id means the same as null: no conversation is open.
export function hasOpenConversation(state: AssistantSessionState): boolean {
  return state.activeSessionId !== null && state.activeSessionId !== "";
}

export function activeSession(state: AssistantSessionState): AssistantSession | undefined {
  if (!hasOpenConversation(state)) return undefined;
  return state.sessions.find((s) => s.id === state.activeSessionId);
}

// The history list: titles containing the search text (both lower-cased),
// most recently used first; equal times keep the stored order.
export function listSessions(state: AssistantSessionState, search = ""): AssistantSession[] {
  const needle = search.toLowerCase();
  return state.sessions
    .filter((s) => s.title.toLowerCase().includes(needle))
    .map((s, i) => ({ s, i }))
    .sort((a, b) => b.s.updatedAt - a.s.updatedAt || a.i - b.i)
    .map(({ s }) => s);
}
