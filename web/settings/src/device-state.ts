// The device section's own state: the typed address, the search for nearby runtimes, the
// confirmation of a changed device and the connection under way; pure transitions.
import type { DiscoveredRuntime } from "./commands";

export interface DeviceState {
  originInput: string;
  // The last search's answer; none before the first and while one runs.
  discovered: DiscoveredRuntime[] | null;
  searching: boolean;
  deviceVerified: boolean;
  // What the status line names while a connection is made.
  connectingLabel: string | null;
}

export type DeviceEvent =
  | { type: "originEdited"; text: string }
  | { type: "searchStarted" }
  | { type: "searchAnswered"; runtimes: DiscoveredRuntime[] }
  | { type: "searchEnded" }
  | { type: "verifiedChanged"; verified: boolean }
  // A confirmation holds for one connection.
  | { type: "connectStarted"; label: string }
  | { type: "connectEnded" };

export function initialDeviceState(runtimeOrigin: string | null): DeviceState {
  return {
    originInput: runtimeOrigin ?? "",
    discovered: null,
    searching: false,
    deviceVerified: false,
    connectingLabel: null,
  };
}

export function deviceTransition(state: DeviceState, event: DeviceEvent): DeviceState {
  switch (event.type) {
    case "originEdited":
      return { ...state, originInput: event.text };
    case "searchStarted":
      return { ...state, searching: true, discovered: null };
    case "searchAnswered":
      return { ...state, discovered: event.runtimes };
    case "searchEnded":
      return { ...state, searching: false };
    case "verifiedChanged":
      return { ...state, deviceVerified: event.verified };
    case "connectStarted":
      return { ...state, deviceVerified: false, connectingLabel: event.label };
    case "connectEnded":
      return { ...state, connectingLabel: null };
  }
}

// One entry per runtime and origin, in the answer's order.
export function discoveredEntries(
  discovered: DiscoveredRuntime[] | null,
): { runtime: DiscoveredRuntime; origin: string }[] {
  return (discovered ?? []).flatMap((runtime) => runtime.origins.map((origin) => ({ runtime, origin })));
}
