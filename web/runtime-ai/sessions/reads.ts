// Reads of the conversation store: a key's index (moving an earlier layout's record over first), a
// conversation's messages a batch at a time, and its length as stored. Reading never writes, but for
// the move; what is damaged is read as far as it is sound.
import type { IDBPDatabase } from "idb";
import {
  conversationRange,
  database,
  IMAGE_STORE,
  INDEX_STORE,
  MESSAGE_STORE,
  openDatabase,
  WHOLE_STATE_STORE,
} from "./database";
import { moveOver, startMove } from "./move";
import { storeKept } from "./writes";
import { DROPPED_IMAGE_TEXT, readableMessage, type MessageRecord } from "./records";
import {
  gapMessage,
  indexRead,
  isStoredMessage,
  sessionScopeKey,
  type AssistantSessionState,
  type IndexRead,
  type StoredMessage,
} from "./session-state";

async function readFrom(db: IDBPDatabase, deploymentKey: string, moving?: (read: IndexRead) => void) {
  const key = sessionScopeKey(deploymentKey);
  const keptUnreadable = await storeKept(db, key);
  const read = await readIndex(db, key, moving);
  return keptUnreadable > 0 ? { ...read, keptUnreadable } : read;
}

async function readIndex(db: IDBPDatabase, key: string, moving?: (read: IndexRead) => void): Promise<IndexRead> {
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
  const db = await openDatabase();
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
    const images = Array.isArray(record?.images) ? record.images : [];
    if (images.length === 0 || !Array.isArray(stored.content)) {
      messages.push(stored);
      continue;
    }
    // The pixels go back in their blocks before the message is read as far as it is sound.
    const content = [...(stored.content as unknown[])];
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
    messages.push({ ...stored, content });
  }
  await Promise.all([...reads, tx.done]);
  return messages.map(readableMessage);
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
