// A message as the store keeps it: its record, with the pixels of its screenshots apart.
import type { StoredMessage } from "./session-state";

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
