// The assistant's only road to the Player: the page bridge object that the
// page-bridge script installs, plus the names, checks and ids shared by the
// mount and the model transport.
import { BRIDGE_HANDLERS } from "../../shared/bridge-handlers";
import { errorText } from "../../shared/error-text";
import { keyList, type KeyedBy } from "../../shared/table-keys";

export const TRANSPORT_EVENT = "quinletPlayerAiTransportEvent";
export const PLATFORM_READY_EVENT = "quinletPlayerPlatformReady";

const BRIDGE_UNAVAILABLE = "Player bridge is unavailable.";
const QUINLET_BRIDGE_UNAVAILABLE = "Quinlet Player bridge is unavailable.";

// What the AI transport handler reads, keyed by the Player's table: tsc fails while they differ.
type AiTransportCommand = KeyedBy<
  "PlayerAiTransportCommand",
  { action: "start" | "cancel"; currentKey: string; requestId: string; body?: string }
>;

export interface PlayerBridge {
  callHandler(handlerName: string, ...args: unknown[]): Promise<unknown>;
}

interface BridgeObject {
  call(handlerName: string, ...args: unknown[]): Promise<unknown>;
}

// Looked up on every use: the bridge belongs to the document, not to us.
export function playerBridge(): PlayerBridge | null {
  const candidate = (window as unknown as { quinletPlayer?: unknown }).quinletPlayer;
  if (candidate === undefined || candidate === null) return null;
  const bridge = candidate as BridgeObject;
  return {
    callHandler(handlerName: string, ...args: unknown[]): Promise<unknown> {
      try {
        return Promise.resolve(bridge.call(handlerName, ...args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}

export function callPlayerBridge(handlerName: string, ...args: unknown[]): Promise<unknown> {
  const bridge = playerBridge();
  if (bridge === null) return Promise.reject(new Error(QUINLET_BRIDGE_UNAVAILABLE));
  return bridge.callHandler(handlerName, ...args);
}

export async function openPlayerSettings(): Promise<void> {
  const bridge = playerBridge();
  if (bridge === null) throw new Error(BRIDGE_UNAVAILABLE);
  await bridge.callHandler(BRIDGE_HANDLERS.openSettings);
}

export async function startNativeRequest(requestId: string, currentKey: string, body: string): Promise<void> {
  const bridge = playerBridge();
  if (bridge === null) throw new Error(BRIDGE_UNAVAILABLE);
  await bridge.callHandler(BRIDGE_HANDLERS.aiTransport, {
    action: "start",
    currentKey,
    requestId,
    body,
  } satisfies AiTransportCommand);
}

// Fire and forget: nothing waits on a cancel, and a failed one only warns.
export function cancelNativeRequest(requestId: string, currentKey: string): void {
  const bridge = playerBridge();
  if (bridge === null) return;
  bridge
    .callHandler(BRIDGE_HANDLERS.aiTransport, { action: "cancel", currentKey, requestId } satisfies AiTransportCommand)
    .catch((error: unknown) => console.warn("Failed to cancel Player AI native request.", error));
}

export function randomUuidV4(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function onPlatformReady(handler: () => void): () => void {
  const listener = () => handler();
  window.addEventListener(PLATFORM_READY_EVENT, listener);
  return () => window.removeEventListener(PLATFORM_READY_EVENT, listener);
}

// --- Text checks shared by the settings snapshot and the transport events ---

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A text, possibly empty; answered unchanged.
export function requireBridgeString(value: unknown, name: string): string {
  if (typeof value !== "string") throw new Error(`Player bridge ${name} must be a string.`);
  return value;
}

// A text that is not blank; answered trimmed.
export function requireBridgeText(value: unknown, name: string): string {
  const trimmed = requireBridgeString(value, name).trim();
  if (trimmed === "") throw new Error(`Player bridge ${name} is required.`);
  return trimmed;
}

// --- Transport events ---

// The page event's types, keyed by the Player's writer (tsc fails while they differ).
export type PlayerAiTransportEvent =
  | KeyedBy<
      "PlayerAiTransportEvent.response",
      {
        requestId: string;
        type: "response";
        status: number;
        headers: Record<string, string>;
      }
    >
  | KeyedBy<"PlayerAiTransportEvent.chunk", { requestId: string; type: "chunk"; chunk: string }>
  | KeyedBy<"PlayerAiTransportEvent.end", { requestId: string; type: "end" }>
  | KeyedBy<"PlayerAiTransportEvent.error", { requestId: string; type: "error"; message: string }>;

// The members each type may carry, checked at run time: each list is its record's keys, all of them.
const ALLOWED_MEMBERS: Record<PlayerAiTransportEvent["type"], readonly string[]> = {
  response: keyList<"PlayerAiTransportEvent.response">()("requestId", "type", "status", "headers"),
  chunk: keyList<"PlayerAiTransportEvent.chunk">()("requestId", "type", "chunk"),
  end: keyList<"PlayerAiTransportEvent.end">()("requestId", "type"),
  error: keyList<"PlayerAiTransportEvent.error">()("requestId", "type", "message"),
};

export function validateTransportEvent(detail: unknown): PlayerAiTransportEvent {
  if (!isPlainObject(detail)) throw new Error("Player AI transport event must be an object.");
  const requestId = requireBridgeText(detail.requestId, "transport requestId");
  const type = detail.type;
  if (type !== "response" && type !== "chunk" && type !== "end" && type !== "error") {
    throw new Error("Player AI transport event type is invalid.");
  }
  const allowed = ALLOWED_MEMBERS[type];
  for (const member of Object.keys(detail)) {
    if (!allowed.includes(member)) throw new Error(`Player AI transport event contains unknown field ${member}.`);
  }
  switch (type) {
    case "response": {
      const status = detail.status;
      if (typeof status !== "number" || !Number.isInteger(status) || status < 200 || status > 599) {
        throw new Error("Player AI transport response status is invalid.");
      }
      const headers = detail.headers;
      if (!isPlainObject(headers) || Object.values(headers).some((v) => typeof v !== "string")) {
        throw new Error("Player AI transport response headers are invalid.");
      }
      return {
        requestId,
        type,
        status,
        headers: { ...(headers as Record<string, string>) },
      };
    }
    case "chunk":
      return {
        requestId,
        type,
        chunk: requireBridgeString(detail.chunk, "transport chunk"),
      };
    case "end":
      return { requestId, type };
    case "error":
      return {
        requestId,
        type,
        message: requireBridgeText(detail.message, "transport message"),
      };
  }
}

export function subscribeTransportEvents(handler: (event: PlayerAiTransportEvent) => void): () => void {
  const listener = (raw: Event) => {
    const detail: unknown = (raw as CustomEvent).detail;
    try {
      handler(validateTransportEvent(detail));
    } catch (failure) {
      const id = isPlainObject(detail) && typeof detail.requestId === "string" ? detail.requestId.trim() : "";
      if (id === "") {
        console.error("Player AI emitted an invalid transport event.", failure);
        return;
      }
      try {
        handler({ requestId: id, type: "error", message: errorText(failure) });
      } catch (second) {
        console.error("Player AI emitted an invalid transport event.", second);
      }
    }
  };
  window.addEventListener(TRANSPORT_EVENT, listener);
  return () => window.removeEventListener(TRANSPORT_EVENT, listener);
}
