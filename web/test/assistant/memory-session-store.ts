// A conversation store in memory that holds each key's conversations with their messages, as
// records of the earlier layout did: tests give and read whole states.
import { emptySessionState, type WholeSessionState } from "../../runtime-ai/sessions/session-state";
import type { AssistantSessionStore, SessionChange } from "../../runtime-ai/sessions/session-store";

export function applyChange(whole: WholeSessionState | undefined, change: SessionChange): WholeSessionState {
  const before = new Map((whole?.sessions ?? []).map((s) => [s.id, s.messages]));
  return {
    version: 1,
    activeSessionId: change.state.activeSessionId,
    sessions: change.state.sessions.map(({ messageCount, ...session }) => {
      const messages = [...(before.get(session.id) ?? [])];
      if (change.messages?.sessionId === session.id)
        messages.splice(change.messages.from, Infinity, ...change.messages.list);
      return { ...session, messages: messages.slice(0, messageCount) };
    }),
  };
}

export function memorySessionStore(states: Map<string, WholeSessionState>): AssistantSessionStore {
  return {
    read: async (key) => {
      const whole = states.get(key.trim());
      if (whole === undefined) return emptySessionState();
      return structuredClone({
        ...whole,
        sessions: whole.sessions.map(({ messages, ...s }) => ({
          ...s,
          unread: s.unread === true,
          messageCount: messages.length,
        })),
      });
    },
    readMessages: async (key, id, count) =>
      structuredClone(
        states
          .get(key.trim())
          ?.sessions.find((s) => s.id === id)
          ?.messages.slice(0, count) ?? [],
      ),
    write: async (key, change) => {
      states.set(key.trim(), structuredClone(applyChange(states.get(key.trim()), change)));
      return "stored";
    },
  };
}
