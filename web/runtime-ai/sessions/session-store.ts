// The conversations of the page's origin, one record per deployment key, in
// IndexedDB. One connection serves the whole document.
import { openDB, type IDBPDatabase } from "idb";
import { sessionScopeKey, validateSessionState, type AssistantSessionState } from "./session-state";

export const SESSION_DATABASE = "quinlet-player-ai";
export const SESSION_DATABASE_VERSION = 1;
export const SESSION_STORE = "session-states";

export interface AssistantSessionStore {
  read(deploymentKey: string): Promise<AssistantSessionState>;
  write(deploymentKey: string, state: AssistantSessionState): Promise<void>;
}

let connection: Promise<IDBPDatabase> | null = null;

// An open that never settles would hold the panel not loaded, with nothing said: it fails after
// this long, and a connection that arrives later is closed. (WebKit kept such opens waiting for
// good behind a page kept for back/forward.)
export const SESSION_OPEN_LIMIT_MS = 30_000;

function open(): Promise<IDBPDatabase> {
  const opening = openDB(SESSION_DATABASE, SESSION_DATABASE_VERSION, {
    upgrade(db) {
      db.createObjectStore(SESSION_STORE);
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

export async function readSessionState(deploymentKey: string): Promise<AssistantSessionState> {
  const key = sessionScopeKey(deploymentKey);
  const db = await database();
  return validateSessionState(await db.get(SESSION_STORE, key));
}

// One read on a connection of its own, closed after it: for the launcher before
// the panel's code (with its own copy of this module) is there.
export async function readSessionStateOnce(deploymentKey: string): Promise<AssistantSessionState> {
  const db = await open();
  try {
    return validateSessionState(await db.get(SESSION_STORE, sessionScopeKey(deploymentKey)));
  } finally {
    db.close();
  }
}

// Stores the validated copy whole, and resolves once the transaction is done.
export async function writeSessionState(deploymentKey: string, state: AssistantSessionState): Promise<void> {
  const key = sessionScopeKey(deploymentKey);
  const valid = validateSessionState(state);
  const db = await database();
  const tx = db.transaction(SESSION_STORE, "readwrite");
  await Promise.all([tx.store.put(valid, key), tx.done]);
}

export const indexedDbSessionStore: AssistantSessionStore = {
  read: readSessionState,
  write: writeSessionState,
};
