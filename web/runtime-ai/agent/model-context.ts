// What one model request carries of a conversation. The store keeps every
// message; the request holds what fits the Player's body limit and the
// model's context window: older images become a short text, and the oldest
// turns are left out first.
import type {
  ImageContent,
  Message,
  Model,
  TextContent,
  ToolResultMessage,
  UserMessage,
  Api,
} from "@earendil-works/pi-ai";

// The Player refuses request bodies above this many bytes.
export const MAX_AI_REQUEST_BODY_BYTES = 2_097_152;
// Room for what the client library adds around the messages (model, options,
// per-message wrappers the estimate does not see).
const BODY_MARGIN_BYTES = 64 * 1024;
const MESSAGE_OVERHEAD_BYTES = 256;
const MESSAGE_OVERHEAD_TOKENS = 8;
// Low, so that token counts err high: tokenizers take about three to four
// bytes of English or CJK text a token, and the keys counted here are not all sent.
const BYTES_PER_TOKEN = 3;
// A viewport screenshot costs a vision model about 1,100 to 2,500 tokens.
const IMAGE_TOKENS = 3_000;
// The newest images of the current turn that are still sent as pixels.
export const KEPT_IMAGES = 2;

export const OMITTED_IMAGE_TEXT =
  "[An image was attached here earlier; it is left out of this request. Take a new screenshot to see the page now.]";
const CLIPPED_TEXT = "\n[… the rest of this text is left out of this request.]";

export interface ContextLimits {
  contextWindow: number;
  maxTokens: number;
  maxBodyBytes: number;
}

export function modelLimits(model: Model<Api>): ContextLimits {
  return { contextWindow: model.contextWindow, maxTokens: model.maxTokens, maxBodyBytes: MAX_AI_REQUEST_BODY_BYTES };
}

interface Cost {
  bytes: number;
  tokens: number;
}

export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

// What the request sends of a message: usage figures, tool results' details and nested calls stay in the page.
function sentPart(message: Message): unknown {
  if (message.role === "assistant") {
    const { usage: _usage, ...sent } = message;
    return sent;
  }
  if (message.role !== "toolResult") return message;
  const { details: _details, nestedCalls: _nested, usage: _usage, ...sent } = message as ToolResultMessage;
  return sent;
}

function messageCost(message: Message): Cost {
  let imageBytes = 0;
  let images = 0;
  let argumentBytes = 0;
  if (Array.isArray(message.content)) {
    for (const part of message.content) {
      if (part.type === "image") {
        images++;
        imageBytes += part.data.length;
      } else if (part.type === "toolCall") {
        // The request carries arguments as JSON text inside JSON: escaped once more.
        argumentBytes += utf8Length(JSON.stringify(JSON.stringify(part.arguments)));
      }
    }
  }
  const serialized = utf8Length(JSON.stringify(sentPart(message))) + argumentBytes;
  return {
    bytes: serialized + MESSAGE_OVERHEAD_BYTES,
    tokens: Math.ceil((serialized - imageBytes) / BYTES_PER_TOKEN) + MESSAGE_OVERHEAD_TOKENS + images * IMAGE_TOKENS,
  };
}

function withoutImages<T extends UserMessage | ToolResultMessage>(message: T, keep: Set<ImageContent>): T {
  if (!Array.isArray(message.content) || !message.content.some((p) => p.type === "image" && !keep.has(p)))
    return message;
  const content = message.content.map((part): TextContent | ImageContent =>
    part.type === "image" && !keep.has(part) ? { type: "text", text: OMITTED_IMAGE_TEXT } : part,
  );
  return { ...message, content };
}

// Images of the current turn, newest last, of which the newest KEPT_IMAGES stay.
function keptImages(turn: readonly Message[]): Set<ImageContent> {
  const images: ImageContent[] = [];
  for (const message of turn) {
    if ((message.role === "user" || message.role === "toolResult") && Array.isArray(message.content))
      for (const part of message.content) if (part.type === "image") images.push(part);
  }
  return new Set(images.slice(-KEPT_IMAGES));
}

function replaceImages(messages: readonly Message[], keep: Set<ImageContent>): Message[] {
  return messages.map((m) => (m.role === "user" || m.role === "toolResult" ? withoutImages(m, keep) : m));
}

// Shortens the text of a message that alone does not fit; its images go first.
// Tool calls keep their arguments, which must stay valid for the model.
function clipMessage(message: Message, budget: Cost): Message {
  let current = message.role === "user" || message.role === "toolResult" ? withoutImages(message, new Set()) : message;
  for (let attempt = 0; attempt < 8; attempt++) {
    const cost = messageCost(current);
    const ratio = Math.min(budget.bytes / cost.bytes, budget.tokens / cost.tokens);
    if (ratio >= 1) return current;
    current = shortenTexts(current, Math.max(0, ratio * 0.9));
  }
  return current;
}

function shortenTexts(message: Message, ratio: number): Message {
  const cut = (text: string) => {
    let length = Math.floor(text.length * ratio);
    if (length >= text.length) return text;
    // Never end on the first half of a surrogate pair.
    const last = text.charCodeAt(length - 1);
    if (last >= 0xd800 && last <= 0xdbff) length--;
    return text.slice(0, length) + CLIPPED_TEXT;
  };
  if (typeof message.content === "string") return { ...message, content: cut(message.content) } as Message;
  const content = message.content.map((part) => {
    if (part.type === "text") return { ...part, text: cut(part.text) };
    if (part.type === "thinking") return { ...part, thinking: cut(part.thinking) };
    return part;
  });
  return { ...message, content } as Message;
}

// A unit that is kept or left out whole: a user message, or an assistant
// reply with the tool results that follow it.
function blocks(messages: readonly Message[]): Message[][] {
  const result: Message[][] = [];
  for (const message of messages) {
    const last = result.at(-1);
    if (message.role === "toolResult" && last !== undefined && last[0]!.role !== "user") last.push(message);
    else result.push([message]);
  }
  return result;
}

// Turns of the history: each begins at a user message (a start without one is a turn of its own).
function turns(messages: readonly Message[]): Message[][] {
  const result: Message[][] = [];
  for (const message of messages) {
    if (message.role === "user" || result.length === 0) result.push([message]);
    else result.at(-1)!.push(message);
  }
  return result;
}

function total(messages: readonly Message[]): Cost {
  let bytes = 0;
  let tokens = 0;
  for (const message of messages) {
    const cost = messageCost(message);
    bytes += cost.bytes;
    tokens += cost.tokens;
  }
  return { bytes, tokens };
}

function fits(cost: Cost, budget: Cost): boolean {
  return cost.bytes <= budget.bytes && cost.tokens <= budget.tokens;
}

function budgetFor(limits: ContextLimits, system: Cost): Cost {
  // A model whose output limit is its whole window still keeps three quarters for input.
  const reserve = Math.min(limits.maxTokens, Math.floor(limits.contextWindow / 4));
  return {
    bytes: limits.maxBodyBytes - BODY_MARGIN_BYTES - system.bytes,
    tokens: Math.floor((limits.contextWindow - reserve) * 0.9) - system.tokens,
  };
}

// The messages of one request: the leading system message whole, the newest
// user message whole (cut only when it alone exceeds the limits), the newest
// reply of the current turn with its results, then older steps and turns,
// newest first, as long as they fit.
export function fitModelContext(messages: readonly Message[], limits: ContextLimits): Message[] {
  let head = 0;
  while (head < messages.length && messages[head]!.role === "system") head++;
  const system = messages.slice(0, head);
  const rest = messages.slice(head);

  let userAt = -1;
  for (let i = rest.length - 1; i >= 0; i--)
    if (rest[i]!.role === "user") {
      userAt = i;
      break;
    }
  const currentTurn = rest.slice(Math.max(userAt, 0));
  const prepared = replaceImages(rest, keptImages(currentTurn));
  const history = userAt > 0 ? prepared.slice(0, userAt) : [];
  const current = prepared.slice(Math.max(userAt, 0));

  const budget = budgetFor(limits, total(system));
  let used: Cost = { bytes: 0, tokens: 0 };
  const take = (cost: Cost) => {
    used = { bytes: used.bytes + cost.bytes, tokens: used.tokens + cost.tokens };
  };
  const room = (): Cost => ({ bytes: budget.bytes - used.bytes, tokens: budget.tokens - used.tokens });

  const kept: Message[] = [];
  let steps = blocks(current);
  if (userAt >= 0) {
    const user = clipMessage(current[0]!, budget);
    take(messageCost(user));
    kept.push(user);
    steps = steps.slice(1);
  }
  const keptSteps: Message[][] = [];
  for (let i = steps.length - 1; i >= 0; i--) {
    let step = steps[i]!;
    const cost = total(step);
    if (!fits(cost, room())) {
      // The newest step goes whole or clipped: the model continues from it.
      if (i !== steps.length - 1) break;
      const share: Cost = { bytes: room().bytes / step.length, tokens: room().tokens / step.length };
      step = step.map((m) => clipMessage(m, share));
      if (!fits(total(step), room())) break;
    }
    take(total(step));
    keptSteps.unshift(step);
  }
  kept.push(...keptSteps.flat());

  // Earlier turns only behind a whole current one: no gap between what is sent.
  const keptTurns: Message[][] = [];
  const earlier = keptSteps.length === steps.length ? turns(history) : [];
  for (let i = earlier.length - 1; i >= 0; i--) {
    const cost = total(earlier[i]!);
    if (!fits(cost, room())) break;
    take(cost);
    keptTurns.unshift(earlier[i]!);
  }
  return [...system, ...keptTurns.flat(), ...kept];
}

// Reads the `count` stored messages before position `end` (fewer at the start).
export type ReadEarlier = (end: number, count: number) => Promise<Message[]>;

// The first batch read back; each later one twice the one before, so that a long reach takes few reads.
export const EARLIER_BATCH = 100;

// A request's messages for a conversation held from stored position `position` on: the earlier
// messages it may still carry are read back from the store, newest first, until one is left out
// by fitModelContext or the conversation's start is reached. Each read is its own task; what is
// read back is bounded by the limits, not by the conversation's length. `earlier` keeps what was
// read for the next request of the same run.
export async function withEarlierMessages(
  messages: readonly Message[],
  position: number,
  limits: ContextLimits,
  read: ReadEarlier,
  earlier: Message[] = [],
): Promise<Message[]> {
  let head = 0;
  while (head < messages.length && messages[head]!.role === "system") head++;
  const system = messages.slice(0, head);
  const rest = messages.slice(head);
  let count = EARLIER_BATCH;
  for (;;) {
    const start = position - earlier.length;
    const candidate = [...system, ...earlier, ...rest];
    if (start <= 0 || fitModelContext(candidate, limits).length < candidate.length) return candidate;
    const batch = await read(start, Math.min(count, start));
    if (batch.length === 0) return candidate;
    earlier.unshift(...batch);
    count *= 2;
  }
}
