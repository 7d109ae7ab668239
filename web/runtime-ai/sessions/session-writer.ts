// The controller's writes to the conversation store, and what of the conversations is not stored
// yet. While the page lives the panel's memory is what a conversation is: a message is held here
// from its save until a write that carried it committed, so that nothing shown is lost to a
// refused write. Every write carries, besides its change, every message of its key still held
// (refused before, or saved since), and a read of a conversation takes them from here around what
// is stored. Writes and reads run one at a time in the order they were asked: a save that a change
// itself causes (marking the conversation read) is written after the change, and a read sees every
// write asked before it. A write refused is tried again by itself, later and later, while anything
// is held.
import { isGap, type AssistantSessionState, type StoredMessage } from "./session-state";
import {
  holdsPixels,
  refusalOf,
  type AssistantSessionStore,
  type MessageWrite,
  type WriteOutcome,
} from "./session-store";
import type { StorageNote } from "../agent/controller-types";

// The messages a save changed: `list` holds the conversation's messages from position `from` on;
// those from `rewrite` on (`from` when not given) are new or changed since the last save.
export interface ChangedMessages {
  sessionId: string;
  from: number;
  list: readonly StoredMessage[];
  rewrite?: number;
}

export interface SavedChange {
  state: AssistantSessionState;
  messages?: ChangedMessages;
  removed?: readonly string[];
}

// What became of one write: what storage did (notes for the user, a removal among them whether or
// not the write was stored), the error it failed with when that was no refusal of storage;
// `unstored` when the key still holds something not stored.
export interface WriteAnswer {
  notes: StorageNote[];
  unstored: boolean;
  error?: unknown;
}

// What of one key is not stored yet: messages by conversation and position, conversations whose
// records are still to go.
interface Unstored {
  messages: Map<string, Map<number, StoredMessage>>;
  removed: Set<string>;
  // Messages stored without their screenshots' pixels (no room for them): shown with them while
  // the page lives, not written again.
  pixels: Map<string, Map<number, StoredMessage>>;
}

// How long a refused write waits before it is tried again by itself: doubling from the first, up to
// the last.
export const RETRY_FIRST_MS = 1_000;
export const RETRY_LAST_MS = 60_000;

// What the user is told of a write's outcome.
function notesOf(outcome: WriteOutcome): StorageNote[] {
  const notes: StorageNote[] = [];
  if (outcome.removedImages > 0) notes.push("full");
  if (outcome.withoutImages) notes.push("image");
  if (!outcome.stored && refusalOf(outcome.error) !== null) notes.push("failed");
  return notes;
}

// The last change saved under a key and who hears of its write: what a retry writes, and what a page
// going away stores.
interface LastSave {
  state: AssistantSessionState;
  answer: (outcome: WriteAnswer) => void;
  retryMs: number;
  timer: ReturnType<typeof setTimeout> | null;
}

export class SessionWriter {
  private tail: Promise<void> = Promise.resolve();
  private readonly unstored = new Map<string, Unstored>();
  private readonly last = new Map<string, LastSave>();
  private disposed = false;

  constructor(private readonly store: AssistantSessionStore) {}

  // Holds the change's messages and queues the write of the change under `key`; `answer` hears of
  // it once it has been tried.
  queue(key: string, change: SavedChange, answer: (outcome: WriteAnswer) => void): void {
    const held = this.held(key);
    if (change.messages !== undefined) {
      const { sessionId, from, list, rewrite } = change.messages;
      const messages = held.messages.get(sessionId) ?? new Map<number, StoredMessage>();
      for (let i = Math.max(0, (rewrite ?? from) - from); i < list.length; i++)
        if (!isGap(list[i])) messages.set(from + i, list[i]);
      if (messages.size > 0) held.messages.set(sessionId, messages);
    }
    for (const id of change.removed ?? []) {
      held.messages.delete(id);
      held.pixels.delete(id);
      held.removed.add(id);
    }
    const last = this.last.get(key.trim());
    this.last.set(key.trim(), { state: change.state, answer, retryMs: last?.retryMs ?? RETRY_FIRST_MS, timer: null });
    if (last?.timer) clearTimeout(last.timer);
    this.run(() => this.write(key, change.state, answer));
  }

  // The messages at positions [from, to) of a conversation as the panel holds it: what is not
  // stored yet from here, the rest from the store.
  readMessages(key: string, sessionId: string, from: number, to: number): Promise<StoredMessage[]> {
    return this.run(async () => {
      const stored = await this.store.readMessages(key, sessionId, from, to);
      const { messages, pixels } = this.held(key);
      const held = messages.get(sessionId);
      const shown = pixels.get(sessionId);
      if (held === undefined && shown === undefined) return stored;
      const start = Math.max(0, from);
      return stored.map((message, i) => held?.get(start + i) ?? shown?.get(start + i) ?? message);
    });
  }

  // How many messages the conversation has: what is stored, and what is held past it.
  readLength(key: string, sessionId: string): Promise<number> {
    return this.run(async () => {
      const stored = await this.store.readLength(key, sessionId);
      const held = this.held(key).messages.get(sessionId);
      return Math.max(stored, ...[...(held?.keys() ?? [])].map((position) => position + 1));
    });
  }

  // Stores what is held under `key`, with the last state saved, in a transaction made before this
  // returns: the page is going away. What it stores is written again by the next write if the page
  // comes back.
  storeNow(key: string): void {
    const last = this.last.get(key.trim());
    if (last === undefined || !this.holdsUnstored(key)) return;
    const held = this.held(key);
    const change = { state: last.state, messages: this.carried(held, last.state), removed: [...held.removed] };
    this.store.writeNow(key, change)?.catch(() => undefined);
  }

  // No write is tried again by itself from now on.
  dispose(): void {
    this.disposed = true;
    for (const last of this.last.values()) if (last.timer) clearTimeout(last.timer);
  }

  // Resolves when every write and read asked so far has been tried.
  flushed(): Promise<void> {
    return this.tail;
  }

  // Whether the key holds anything not stored.
  holdsUnstored(key: string): boolean {
    const held = this.unstored.get(key.trim());
    return held !== undefined && (held.messages.size > 0 || held.removed.size > 0);
  }

  // Whether the key holds messages not stored.
  holdsUnstoredMessages(key: string): boolean {
    return (this.unstored.get(key.trim())?.messages.size ?? 0) > 0;
  }

  private run<T>(job: () => Promise<T>): Promise<T> {
    const done = this.tail.then(job);
    this.tail = done.then(
      () => undefined,
      () => undefined,
    );
    return done;
  }

  private held(key: string): Unstored {
    const scope = key.trim();
    let held = this.unstored.get(scope);
    if (held === undefined) {
      held = { messages: new Map(), removed: new Set(), pixels: new Map() };
      this.unstored.set(scope, held);
    }
    return held;
  }

  // The held messages of the conversations in `state` below their counts.
  private carried(held: Unstored, state: AssistantSessionState): MessageWrite[] {
    const writes: MessageWrite[] = [];
    for (const [sessionId, messages] of held.messages) {
      const count = state.sessions.find((s) => s.id === sessionId)?.messageCount;
      if (count === undefined) continue;
      const at = [...messages].filter(([position]) => position < count).sort(([a], [b]) => a - b);
      if (at.length > 0) writes.push({ sessionId, at });
    }
    return writes;
  }

  private async write(key: string, state: AssistantSessionState, answer: (outcome: WriteAnswer) => void) {
    const held = this.held(key);
    const messages = this.carried(held, state);
    const removed = [...held.removed];
    let outcome: WriteOutcome;
    try {
      outcome = await this.store.write(key, { state, messages, removed });
    } catch (error) {
      outcome = { stored: false, removedImages: 0, withoutImages: false, error };
    }
    if (!outcome.stored) {
      const refused = refusalOf(outcome.error) !== null;
      answer({ notes: notesOf(outcome), unstored: true, ...(refused ? {} : { error: outcome.error }) });
      if (refused) this.retryLater(key);
      return;
    }
    const last = this.last.get(key.trim());
    if (last !== undefined) last.retryMs = RETRY_FIRST_MS;
    // What committed is no longer held, unless it changed since; a screenshot stored without its
    // pixels keeps them here for the page's life.
    const withoutPixels = outcome.withoutImages;
    for (const { sessionId, at } of messages) {
      const now = held.messages.get(sessionId);
      for (const [position, message] of at) {
        if (now?.get(position) !== message) continue;
        now.delete(position);
        if (withoutPixels && holdsPixels(message)) {
          const shown = held.pixels.get(sessionId) ?? new Map<number, StoredMessage>();
          held.pixels.set(sessionId, shown.set(position, message));
        }
      }
      if (now?.size === 0) held.messages.delete(sessionId);
    }
    for (const id of removed) held.removed.delete(id);
    answer({ notes: notesOf(outcome), unstored: this.holdsUnstored(key) });
  }

  // Writes the key's last state again after a while, unless a save comes first; each wait doubles.
  private retryLater(key: string): void {
    const last = this.last.get(key.trim());
    if (this.disposed || last === undefined || last.timer !== null) return;
    const wait = last.retryMs;
    last.retryMs = Math.min(RETRY_LAST_MS, wait * 2);
    last.timer = setTimeout(() => {
      last.timer = null;
      if (this.disposed || this.last.get(key.trim()) !== last || !this.holdsUnstored(key)) return;
      this.run(() => this.write(key, last.state, last.answer));
    }, wait);
  }
}
