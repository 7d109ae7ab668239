// The conversation store as the controller sees it: what it is asked and what a change is. The
// store's rules and its files are in this folder's README.md.
import { readSessionIndex, readSessionLength, readSessionMessages } from "./reads";
import type { AssistantSessionState, IndexRead, StoredMessage } from "./session-state";
import { writeSessionChange, writeSessionChangeNow } from "./writes";

export { DROPPED_IMAGE_TEXT, holdsPixels } from "./records";
export { readSessionStateOnce } from "./reads";
export { refusalOf, type Refusal } from "./writes";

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

// What became of a write. `removedImages`: screenshots of older conversations removed to make room
// for it (said whether or not it was stored then); `withoutImages`: stored, but the change's own
// screenshots could not be (they read back as DROPPED_IMAGE_TEXT); `error`: why it was not stored (a
// refusal of storage, or another failure).
export interface WriteOutcome {
  stored: boolean;
  removedImages: number;
  withoutImages: boolean;
  error?: unknown;
}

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
  // Stores a change with its transaction made before it returns (the page is going away); null when
  // it cannot.
  writeNow(deploymentKey: string, change: SessionChange): Promise<void> | null;
}

export const indexedDbSessionStore: AssistantSessionStore = {
  read: readSessionIndex,
  readMessages: readSessionMessages,
  readLength: readSessionLength,
  write: writeSessionChange,
  writeNow: writeSessionChangeNow,
};
