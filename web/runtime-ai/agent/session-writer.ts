// The controller's writes to the conversation store, one at a time in the order they were queued:
// a save that a change itself causes (marking the conversation read) is written after the change.
// A write that fails is answered and the queue goes on; the store writes from the first message it
// lacks, so the next write of that conversation makes up for it.
import { isRoomError, type AssistantSessionStore, type SessionChange } from "../sessions/session-store";
import type { StorageNote } from "./assistant-view";

// What became of one write, when there is anything to say: what storage did instead (a note for
// the user) or the error it failed with.
export type WriteAnswer = { note: StorageNote } | { error: unknown };

export class SessionWriter {
  private writes: Promise<void> = Promise.resolve();

  constructor(private readonly store: AssistantSessionStore) {}

  // Queues the write of this change under `key`; `answer` hears of it once it has been tried.
  queue(key: string, change: SessionChange, answer: (outcome: WriteAnswer) => void): void {
    this.writes = this.writes
      .then(() => this.store.write(key, change))
      .then(
        (outcome) => {
          if (outcome === "trimmed") answer({ note: "full" });
          else if (outcome === "withoutImages") answer({ note: "image" });
        },
        (error: unknown) => answer(isRoomError(error) ? { note: "failed" } : { error }),
      );
  }

  // Resolves when every write queued so far has been tried.
  flushed(): Promise<void> {
    return this.writes;
  }
}
