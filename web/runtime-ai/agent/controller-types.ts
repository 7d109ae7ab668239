// What the assistant's controller shows and is told: its view, the moments of a run, what a
// configuration holds. Types only; the controller (assistant-controller.ts) says what each means.
import type { AgentMessage } from "@earendil-works/pi-agent-core";
import type { PlayerAiSettings } from "../mount/settings-snapshot";
import type { PageCursor } from "../page/page-cursor";
import type { AssistantSessionState, MoveProgress } from "../sessions/session-state";

// The part of PageCursor the run uses.
export type RunCursor = Pick<PageCursor, "begin" | "finish" | "cancel">;

export interface AssistantConfiguration {
  deploymentKey: string | null;
  ai: PlayerAiSettings | null;
  cursor: RunCursor;
  host: HTMLElement;
}

// Moments of a run, told synchronously; the page's focus needs them before the next frame.
export interface RunWatcher {
  runStarted?(): void;
  pageBatchStarted?(): void;
  // An action of the batch was dispatched (it may have moved the focus into the page).
  pageActed?(): void;
  pageBatchEnded?(): void;
  runEnded?(): void;
}

// What the panel says of its storage: "full", older screenshots' images were removed to make room;
// "image", a screenshot was stored without its image; "failed", messages could not be stored (they
// stay on the page and are written again, with the next change or by themselves); "changeFailed", the same for a change
// without messages (a rename, a deletion); "moveStopped", storage refused the move of earlier
// conversations part-way (what has moved is listed; the rest moves at a later read).
export type StorageNote = "full" | "image" | "failed" | "changeFailed" | "moveStopped";

export interface AssistantView {
  loaded: boolean;
  busy: boolean;
  errorText: string | null;
  state: AssistantSessionState;
  messages: readonly AgentMessage[];
  hasEarlierMessages: boolean;
  generation: number;
  scrollRequests: number;
  composerClears: number;
  canSend: boolean;
  storageNotes: readonly StorageNote[];
  unreadable: number;
  listSetAside: boolean;
  keptUnreadable: number;
  moving: MoveProgress | null;
  readFailed: boolean;
  escapeArmed: boolean;
}
