// A conversation store in memory that holds each key's conversations with their messages, as
// records of the earlier layout did: tests give and read whole states. It answers as the real store
// does: a message at a position it lacks (a hole in `messages`) or cannot read comes back as a gap,
// a conversation's length is what it holds, a write stores exactly the positions it is given and
// counts a conversation it does not write as no more than it counted before. Like the real store,
// a read or a write clones only what it reads or writes.
import {
  emptySessionState,
  gapMessage,
  isStoredMessage,
  type StoredMessage,
  type WholeSessionState,
} from "../../runtime-ai/sessions/session-state";
import type { AssistantSessionStore, SessionChange } from "../../runtime-ai/sessions/session-store";

export function applyChange(whole: WholeSessionState | undefined, change: SessionChange): WholeSessionState {
  const before = new Map((whole?.sessions ?? []).map((s) => [s.id, s]));
  const removed = new Set(change.removed ?? []);
  return {
    version: 1,
    activeSessionId: change.state.activeSessionId,
    sessions: change.state.sessions.map(({ messageCount: _count, ...session }) => {
      const messages = removed.has(session.id) ? [] : [...(before.get(session.id)?.messages ?? [])];
      for (const written of change.messages ?? []) {
        if (written.sessionId !== session.id) continue;
        for (const [position, message] of written.at) messages[position] = message;
      }
      return { ...session, messages };
    }),
  };
}

export function memorySessionStore(states: Map<string, WholeSessionState>): AssistantSessionStore {
  const messagesOf = (key: string, id: string): (StoredMessage | undefined)[] =>
    states.get(key.trim())?.sessions.find((s) => s.id === id)?.messages ?? [];
  return {
    read: async (key) => {
      const whole = states.get(key.trim());
      const state =
        whole === undefined
          ? emptySessionState()
          : structuredClone({
              ...whole,
              sessions: whole.sessions.map(({ messages, ...s }) => ({
                ...s,
                unread: s.unread === true,
                messageCount: messages.length,
              })),
            });
      return { state, unreadable: 0, setAside: false, moving: null };
    },
    readMessages: async (key, id, from, to) => {
      const messages = messagesOf(key, id);
      const read: StoredMessage[] = [];
      for (let position = Math.max(0, from); position < to; position++) {
        const message = messages[position];
        read.push(isStoredMessage(message) ? structuredClone(message) : gapMessage(read.at(-1)?.timestamp ?? 0));
      }
      return read;
    },
    readLength: async (key, id) => {
      const messages = messagesOf(key, id);
      let length = messages.length;
      while (length > 0 && messages[length - 1] === undefined) length -= 1;
      return length;
    },
    write: async (key, change) => {
      const copy = structuredClone(change);
      states.set(key.trim(), applyChange(states.get(key.trim()), copy));
      return { stored: true, removedImages: 0, withoutImages: false };
    },
    writeNow: (key, change) => {
      states.set(key.trim(), applyChange(states.get(key.trim()), structuredClone(change)));
      return Promise.resolve();
    },
  };
}
