// A message as the store keeps it: its record, with the pixels of its screenshots apart.
import { isNonEmptyText, isObject, type StoredMessage } from "./session-state";

// What a message's image becomes once its pixels were dropped to make room (or never stored).
export const DROPPED_IMAGE_TEXT = "(A screenshot was here; its image is no longer stored.)";

// A message as stored: its images' data left empty, their block positions listed.
export interface MessageRecord {
  message: StoredMessage;
  images: number[];
}

export function isImageBlock(block: unknown): block is { type: "image"; data: string } {
  const b = block as { type?: unknown; data?: unknown } | null;
  return typeof b === "object" && b !== null && b.type === "image" && typeof b.data === "string" && b.data !== "";
}

// Splits a message into its record and its images' data (by block position). A record of the
// earlier layout may hold anything: what is no message is stored as it is (it reads back as a gap).
export function splitImages(message: unknown): { record: MessageRecord; images: [number, string][] } {
  const content = (message as { content?: unknown } | null)?.content;
  if (!Array.isArray(content) || !content.some(isImageBlock))
    return { record: { message: message as StoredMessage, images: [] }, images: [] };
  const images: [number, string][] = [];
  const stripped = content.map((block: unknown, i: number) => {
    if (!isImageBlock(block)) return block;
    images.push([i, block.data]);
    return { ...block, data: "" };
  });
  const record = { message: { ...(message as StoredMessage), content: stripped }, images: images.map(([i]) => i) };
  return { record, images };
}

// Whether a message holds a screenshot's pixels.
export function holdsPixels(message: StoredMessage): boolean {
  return Array.isArray(message.content) && message.content.some(isImageBlock);
}

const USAGE_COUNTS = ["input", "output", "cacheRead", "cacheWrite", "totalTokens"] as const;
const COST_COUNTS = ["input", "output", "cacheRead", "cacheWrite", "total"] as const;

// A reply's usage with every count it must have a finite number (0 where it is not one); the same
// object when it is sound.
function readableUsage(value: unknown): unknown {
  const usage = isObject(value) ? value : {};
  const cost = isObject(usage.cost) ? usage.cost : {};
  const sound = (counts: readonly string[], of: Record<string, unknown>) =>
    counts.every((name) => typeof of[name] === "number" && Number.isFinite(of[name]));
  if (isObject(value) && sound(USAGE_COUNTS, usage) && isObject(usage.cost) && sound(COST_COUNTS, cost)) return value;
  const counted = (counts: readonly string[], of: Record<string, unknown>) =>
    Object.fromEntries(counts.map((name) => [name, Number.isFinite(of[name]) ? (of[name] as number) : 0]));
  return { ...usage, ...counted(USAGE_COUNTS, usage), cost: { ...cost, ...counted(COST_COUNTS, cost) } };
}

// A content part as the panel and the model can use it, or null when nothing of it can be: a text
// must have its text, a screenshot its pixels (else it reads as the dropped-image text), a tool
// call its id and name (arguments that are no object read as none). Parts of a kind the role does
// not have are left out.
function readablePart(part: unknown, role: string): unknown {
  if (!isObject(part)) return null;
  switch (part.type) {
    case "text":
      return typeof part.text === "string" ? part : null;
    case "image":
      if (role === "assistant") return null;
      return isNonEmptyText(part.data) && isNonEmptyText(part.mimeType)
        ? part
        : { type: "text", text: DROPPED_IMAGE_TEXT };
    case "thinking":
      return role === "assistant" && typeof part.thinking === "string" ? part : null;
    case "toolCall":
      if (role !== "assistant" || !isNonEmptyText(part.id) || !isNonEmptyText(part.name)) return null;
      return isObject(part.arguments) ? part : { ...part, arguments: {} };
    default:
      return null;
  }
}

// A stored message read as far as it is sound, so that one damaged record does not fail the
// conversation's next request: parts that cannot be used are left out or repaired, a reply's usage
// and stop reason made whole. The record itself is never written over: it stays as it is stored.
export function readableMessage(message: StoredMessage): StoredMessage {
  let read = message;
  const content = message.content;
  if (Array.isArray(content)) {
    const parts = content.map((part: unknown) => readablePart(part, message.role));
    if (parts.some((part, i) => part === null || part !== content[i]))
      read = { ...read, content: parts.filter((part) => part !== null) };
  }
  if (message.role !== "assistant") return read;
  const usage = readableUsage(message.usage);
  if (usage !== message.usage) read = { ...read, usage };
  if (typeof message.stopReason !== "string") read = { ...read, stopReason: "stop" };
  for (const name of ["api", "provider", "model"])
    if (typeof message[name] !== "string") read = { ...read, [name]: "" };
  return read;
}
