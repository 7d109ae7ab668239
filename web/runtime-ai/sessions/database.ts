// The conversation store's database: its name, its object stores, the one connection a document
// uses, and where records lie.
import { openDB, type IDBPDatabase } from "idb";

export const SESSION_DATABASE = "quinlet-player-ai";
export const SESSION_DATABASE_VERSION = 2;
// The earlier layout's store, read only to move its records over; records kept aside live there too.
export const WHOLE_STATE_STORE = "session-states";
export const INDEX_STORE = "session-indexes";
export const MESSAGE_STORE = "session-messages";
export const IMAGE_STORE = "session-images";
export const SET_ASIDE = "set-aside";

let connection: Promise<IDBPDatabase> | null = null;
// The connection once it is open, for writes that cannot wait for a promise.
export let openConnection: IDBPDatabase | null = null;

// An open that never settles would hold the panel not loaded, with nothing said: it fails after
// this long, and a connection that arrives later is closed. (WebKit kept such opens waiting for
// good behind a page kept for back/forward.)
export const SESSION_OPEN_LIMIT_MS = 30_000;

export function openDatabase(): Promise<IDBPDatabase> {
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

export function database(): Promise<IDBPDatabase> {
  if (connection === null) {
    connection = openDatabase();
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
export function conversationRange(key: string, sessionId: string): IDBKeyRange {
  return IDBKeyRange.bound([key, sessionId], [key, sessionId, []]);
}

// Where a value that could not be read is kept, one copy per key and kind ("index": an index that
// is no index; "record": an earlier layout's record that is no record; "conversations": the
// conversations of one that could not be moved).
export function setAsideKey(key: string, what: "index" | "record" | "conversations"): IDBValidKey {
  return [SET_ASIDE, key, what];
}
