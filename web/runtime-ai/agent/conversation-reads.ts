// Reads of a stored conversation's messages, for the view and for the model's requests.
import type { AgentMessage } from "@earendil-works/pi-agent-core";
import type { Message } from "@earendil-works/pi-ai";
import type { AssistantSessionStore } from "../sessions/session-store";
import { withEarlierMessages, type modelLimits } from "./model-context";

// Where messages are read from: the store, or the controller's writer, which adds what is not stored yet.
export type MessageReader = Pick<AssistantSessionStore, "readMessages">;

// How many messages of a conversation one read brings: its latest when it opens, then each batch
// before them. A batch starts at a question where it holds one, so that no answer is split.
export const MESSAGE_BATCH = 100;

// Messages of the open conversation from stored position `from` on.
export interface HeldMessages {
  from: number;
  messages: readonly AgentMessage[];
}

// The batch of a conversation's messages that ends before stored position `end`: it starts at its
// first question, unless it holds none, then reaches further back (a few batches at most) for one.
export async function readBatchBefore(
  store: MessageReader,
  key: string,
  id: string,
  end: number,
): Promise<HeldMessages> {
  let from = Math.max(0, end - MESSAGE_BATCH);
  let messages = (await store.readMessages(key, id, from, end)) as AgentMessage[];
  for (let reach = 1; from > 0; reach++) {
    const question = messages.findIndex((m) => m.role === "user");
    if (question >= 0) return { from: from + question, messages: messages.slice(question) };
    if (reach === 4) break;
    const before = Math.max(0, from - MESSAGE_BATCH);
    messages = [...((await store.readMessages(key, id, before, from)) as AgentMessage[]), ...messages];
    from = before;
  }
  return { from, messages };
}

// A run's requests read back, while each is prepared, the stored messages before `base` that
// it may still carry; the agent itself holds only what the view held.
export function earlierForRequests(
  store: MessageReader,
  key: string,
  id: string,
  base: number,
  limits: ReturnType<typeof modelLimits>,
): ((messages: AgentMessage[]) => Promise<AgentMessage[]>) | undefined {
  if (base <= 0) return undefined;
  const read = async (end: number, count: number) => (await store.readMessages(key, id, end - count, end)) as Message[];
  const earlier: Message[] = [];
  return async (messages) =>
    (await withEarlierMessages(messages as Message[], base, limits, read, earlier)) as AgentMessage[];
}
