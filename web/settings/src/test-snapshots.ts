// The Player's state answers that the settings tests hand the page.
import type { PlayerStateSnapshot } from "./commands";

export function playerSnapshot(
  view: PlayerStateSnapshot["view"],
  runtimeOrigin: string | null,
  error: string | null = null,
): PlayerStateSnapshot {
  return {
    config: { schemaVersion: 3, runtimeOrigin, runtimeIdentity: null, language: "en", theme: "system", ai: null },
    hasApiKey: false,
    secureStorageAvailable: true,
    secureStorageError: null,
    view,
    error,
  };
}
