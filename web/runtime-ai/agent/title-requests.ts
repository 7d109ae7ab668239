// The model's titles for new conversations, asked beside their first run; a reset aborts them all
// and their answers are dropped.
import type { PlayerAiSettings } from "../mount/settings-snapshot";
import { generateSessionTitle } from "./session-title";
import type { ModelStreamFunction } from "./assistant-model";

export class TitleRequests {
  private readonly running = new Set<AbortController>();

  // Asks for a title of the conversation that `text` begins; each answer is given unless aborted.
  start(
    ai: PlayerAiSettings,
    key: string,
    text: string,
    stream: ModelStreamFunction,
    titled: (title: string) => void,
    failed: (error: unknown) => void,
  ): void {
    const request = new AbortController();
    this.running.add(request);
    generateSessionTitle(ai, key, text, request.signal, stream)
      .then(
        (title) => {
          if (!request.signal.aborted) titled(title);
        },
        (error: unknown) => {
          if (!request.signal.aborted) failed(error);
        },
      )
      .finally(() => this.running.delete(request));
  }

  abortAll(): void {
    for (const request of this.running) request.abort();
    this.running.clear();
  }
}
