// The stored form of the assistant's conversations and its strict checks.
// Messages are the LLM client library's records; only the members the store
// relies on are checked, everything else in a message is kept untouched.

export interface AssistantSession {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: StoredMessage[];
  unread: boolean;
}

export interface AssistantSessionState {
  version: 1;
  activeSessionId: string | null;
  sessions: AssistantSession[];
}

// A message as the store sees it: a role and a timestamp, the rest is the library's.
export type StoredMessage = { role: string; timestamp: number } & Record<string, unknown>;

export function emptySessionState(): AssistantSessionState {
  return { version: 1, activeSessionId: null, sessions: [] };
}

// The record key: the deployment key without blanks around it.
export function sessionScopeKey(deploymentKey: string): string {
  const key = deploymentKey.trim();
  if (key === "") throw new Error("Player AI deployment scope is missing.");
  return key;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

function isStoredMessage(value: unknown): value is StoredMessage {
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

function validateSession(value: unknown): AssistantSession {
  const fault = new Error("Invalid Player AI session.");
  if (!isObject(value)) throw fault;
  const { id, title, createdAt, updatedAt, messages, unread } = value;
  if (!isNonEmptyText(id) || typeof title !== "string") throw fault;
  if (!isFiniteNumber(createdAt) || !isFiniteNumber(updatedAt)) throw fault;
  if (!Array.isArray(messages) || !messages.every(isStoredMessage)) throw fault;
  if (unread !== undefined && typeof unread !== "boolean") throw fault;
  return {
    id,
    title,
    createdAt,
    updatedAt,
    messages: [...messages],
    unread: unread === true,
  };
}

// Answers a fresh state built only from the members the store knows, or fails
// with the text the panel shows for a broken record.
export function validateSessionState(value: unknown): AssistantSessionState {
  if (value === null || value === undefined) return emptySessionState();
  if (!isObject(value) || value.version !== 1) throw new Error("Unsupported Player AI session state.");
  if (!Array.isArray(value.sessions)) throw new Error("Invalid Player AI session list.");
  const sessions = value.sessions.map(validateSession);
  const seen = new Set<string>();
  for (const session of sessions) {
    if (seen.has(session.id)) throw new Error(`Duplicate Player AI session: ${session.id}`);
    seen.add(session.id);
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

export function newSession(id: string, title: string, time: number = Date.now()): AssistantSession {
  return {
    id,
    title,
    createdAt: time,
    updatedAt: time,
    messages: [],
    unread: false,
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
