// A conversation store in memory that holds each key's conversations with their messages, as
// records of the earlier layout did: tests give and read whole states. Like the real store, a
// read or a write clones only what it reads or writes.
import { emptySessionState, type WholeSessionState } from "../../runtime-ai/sessions/session-state";
import type { AssistantSessionStore, SessionChange } from "../../runtime-ai/sessions/session-store";

export function applyChange(whole: WholeSessionState | undefined, change: SessionChange): WholeSessionState {
  const before = new Map((whole?.sessions ?? []).map((s) => [s.id, s.messages]));
  return {
    version: 1,
    activeSessionId: change.state.activeSessionId,
    sessions: change.state.sessions.map(({ messageCount, ...session }) => {
      let messages = before.get(session.id) ?? [];
      const written = change.messages;
      if (written?.sessionId === session.id) {
        // As the real store: from the first position it lacks or the first changed, whichever comes first.
        const start = Math.min(written.rewrite ?? written.from, messages.length);
        if (start >= written.from) {
          messages = [...messages];
          messages.splice(
            start,
            written.from + written.list.length - start,
            ...written.list.slice(start - written.from),
          );
        }
      } else if (messages.length > messageCount) messages = messages.slice(0, messageCount);
      return { ...session, messages };
    }),
  };
}

export function memorySessionStore(states: Map<string, WholeSessionState>): AssistantSessionStore {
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
      const messages = states.get(key.trim())?.sessions.find((s) => s.id === id)?.messages ?? [];
      if (to > messages.length) throw new Error("Player AI conversation is incomplete.");
      return structuredClone(messages.slice(Math.max(0, from), to));
    },
    write: async (key, change) => {
      const copy = structuredClone(change);
      states.set(key.trim(), applyChange(states.get(key.trim()), copy));
      return "stored";
    },
  };
}
