// What the settings root shows and how each step of the connection flow changes it: pure
// transitions, run by ConnectionController (connection-controller.ts) and read by App.
//
// Every attempt, cancel and detach moves `attempt` on; the answers of an attempt carry its
// number, and a transition given a number that is no longer current changes nothing.
import { errorText } from "../../shared/error-text";
import type { PlayerStateSnapshot } from "./commands";

export type AppView = "loading" | "connecting" | "welcome" | "error" | "settings";
// "startup": the status page's flow; "settings": from the device section, which shows the
// failure itself; "automatic": a retry of the error view, which stays on screen meanwhile.
export type ConnectMode = "startup" | "settings" | "automatic";

export interface ConnectionState {
  view: AppView;
  snapshot: PlayerStateSnapshot | null;
  // The detail of the last failure, for the diagnostics panel.
  diagnostic: string | null;
  // The error view retries the last attempt by itself.
  retryable: boolean;
  identityChanged: boolean;
  // Moves on after each failed attempt of the status page, so that the retry timer re-arms.
  retryCount: number;
  attempt: number;
  // The one automatic connect of a page load has begun.
  autoConnectDone: boolean;
}

export const initialConnectionState: ConnectionState = {
  view: "loading",
  snapshot: null,
  diagnostic: null,
  retryable: false,
  identityChanged: false,
  retryCount: 0,
  attempt: 0,
  autoConnectDone: false,
};

export type ConnectionEvent =
  // The start-up state answer.
  | { type: "loaded"; snapshot: PlayerStateSnapshot }
  | { type: "loadFailed"; diagnostic: string }
  // The root went away: running attempts are dropped.
  | { type: "detached" }
  | { type: "attemptStarted"; mode: ConnectMode }
  | { type: "attemptFailed"; attempt: number; mode: ConnectMode; retryable: boolean; identityChanged: boolean }
  | { type: "attemptReloaded"; attempt: number; snapshot: PlayerStateSnapshot }
  | { type: "attemptReloadFailed"; attempt: number }
  | { type: "attemptEnded"; attempt: number; mode: ConnectMode; detail: string }
  // The status page's Settings button: the running attempt is dropped, no retry follows.
  | { type: "cancelRequested" }
  | { type: "settingsOpened"; snapshot: PlayerStateSnapshot | null }
  | { type: "failed"; diagnostic: string }
  | { type: "saved"; snapshot: PlayerStateSnapshot }
  // The device section saved an address and connects to it.
  | { type: "deviceSaved"; snapshot: PlayerStateSnapshot }
  | { type: "welcomeShown" };

// A stored origin with the Player's settings view is the page's welcome.
function viewOf(snapshot: PlayerStateSnapshot): AppView {
  const origin = snapshot.config.runtimeOrigin;
  return snapshot.view === "settings" && (origin === null || origin === "") ? "welcome" : snapshot.view;
}

export function connectionTransition(state: ConnectionState, event: ConnectionEvent): ConnectionState {
  switch (event.type) {
    case "loaded": {
      const autoConnect = event.snapshot.view === "connecting" && !state.autoConnectDone;
      return {
        ...state,
        snapshot: event.snapshot,
        diagnostic: event.snapshot.error,
        view: viewOf(event.snapshot),
        autoConnectDone: state.autoConnectDone || autoConnect,
      };
    }
    case "loadFailed":
    case "failed":
      return { ...state, diagnostic: event.diagnostic, view: "error" };
    case "detached":
      return { ...state, attempt: state.attempt + 1 };
    case "attemptStarted":
      if (event.mode === "automatic") return { ...state, attempt: state.attempt + 1 };
      return {
        ...state,
        attempt: state.attempt + 1,
        view: event.mode === "settings" ? "settings" : "connecting",
        diagnostic: null,
      };
    case "attemptFailed":
      if (event.attempt !== state.attempt) return state;
      return {
        ...state,
        retryable: event.mode !== "settings" && event.retryable,
        identityChanged: event.identityChanged,
        view: event.mode === "settings" ? "settings" : "error",
      };
    case "attemptReloaded":
      return event.attempt === state.attempt ? { ...state, snapshot: event.snapshot } : state;
    case "attemptReloadFailed":
      return event.attempt === state.attempt ? { ...state, retryable: false } : state;
    case "attemptEnded":
      if (event.attempt !== state.attempt) return state;
      return {
        ...state,
        diagnostic: event.detail,
        retryCount: event.mode === "settings" ? state.retryCount : state.retryCount + 1,
      };
    case "cancelRequested":
      return { ...state, attempt: state.attempt + 1, retryable: false };
    case "settingsOpened":
      return { ...state, snapshot: event.snapshot ?? state.snapshot, view: "settings" };
    case "saved":
      return { ...state, snapshot: event.snapshot };
    case "deviceSaved":
      return { ...state, snapshot: event.snapshot, identityChanged: false };
    case "welcomeShown":
      return { ...state, view: "welcome" };
  }
}

// The error view waits for this long before it retries a retryable failure.
export const RETRY_DELAY_MS = 5000;

export function retryDue(state: ConnectionState): boolean {
  return state.view === "error" && state.retryable;
}

// A change of any of these restarts the retry timer.
export function retryTimerKey(state: ConnectionState): string {
  return `${state.view} ${state.retryable} ${state.retryCount}`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

// What a rejected connect or retry tells: a RuntimeConnectionError carries its flags; a text or
// another value is a failure without them.
export function connectionFailure(
  error: unknown,
  fallback: string,
): { detail: string; retryable: boolean; identityChanged: boolean } {
  const detail = isObject(error) && typeof error.detail === "string" ? error.detail : errorText(error, { fallback });
  return {
    detail,
    retryable: isObject(error) && error.retryable === true,
    identityChanged: isObject(error) && error.identityChanged === true,
  };
}
