// The mount: decides whether this document gets the assistant, keeps the
// host, the settings snapshot and the deployment key fresh on every
// platform-ready event, and removes everything at pagehide.
import { onPlatformReady } from "../bridge/player-bridge";
import { readDeploymentKey } from "./deployment";
import { createAssistantHost } from "./host";
import { readSettingsSnapshot, type PlayerSettingsSnapshot } from "./settings-snapshot";

export type PanelLanguage = "zh" | "en";

export interface PanelInputs<Cursor> {
  host: HTMLElement;
  cursor: Cursor;
  currentKey: string | null;
  snapshot: PlayerSettingsSnapshot;
  language: PanelLanguage;
  initializationError?: string;
}

// What the mount needs from the UI side; main.tsx gives React and the cursor.
export interface MountParts<Cursor, Root> {
  sheets: readonly string[];
  createCursor(host: HTMLElement, shadow: ShadowRoot): Cursor;
  disposeCursor(cursor: Cursor): void;
  createRoot(container: HTMLElement): Root;
  render(root: Root, inputs: PanelInputs<Cursor>): void;
  unmount(root: Root): void;
}

type MountWindow = Window & {
  __playerAiMounted?: boolean;
  quinletPlayer?: unknown;
};

export function shouldMount(win: MountWindow): boolean {
  let topLevel = false;
  try {
    topLevel = win.top === win;
  } catch {
    topLevel = false;
  }
  const protocol = win.location.protocol;
  return (
    topLevel &&
    win.quinletPlayer !== undefined &&
    win.quinletPlayer !== null &&
    !win.__playerAiMounted &&
    (protocol === "http:" || protocol === "https:")
  );
}

export function resolveLanguage(setting: PlayerSettingsSnapshot["language"], browserLanguage: string): PanelLanguage {
  if (setting !== "system") return setting;
  return browserLanguage.toLowerCase().startsWith("zh") ? "zh" : "en";
}

function errorText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

export function mountAssistant<Cursor, Root>(parts: MountParts<Cursor, Root>, win: MountWindow = window): boolean {
  if (!shouldMount(win)) return false;
  win.__playerAiMounted = true;

  const doc = win.document;
  let host: HTMLElement | null = null;
  let root: Root | null = null;
  let cursor: Cursor | null = null;
  let currentKey: string | null = null;
  let lastSnapshot: PlayerSettingsSnapshot | null = null;
  let running = false;
  let rerunRequested = false;
  let disposed = false;

  async function run(): Promise<void> {
    const snapshot = await readSettingsSnapshot();
    if (snapshot === null || disposed) return;
    lastSnapshot = snapshot;
    if (host === null) {
      const made = createAssistantHost(doc, parts.sheets);
      host = made.host;
      cursor = parts.createCursor(made.host, made.shadow);
      root = parts.createRoot(made.container);
    }
    currentKey = await readDeploymentKey(win.location);
    if (disposed) return;
    const language = resolveLanguage(snapshot.language, win.navigator.language ?? "");
    parts.render(root!, {
      host,
      cursor: cursor!,
      currentKey,
      snapshot,
      language,
    });
  }

  function showFailure(error: unknown): void {
    console.error("Player AI initialization failed.", error);
    if (disposed || host === null || root === null || lastSnapshot === null) return;
    currentKey = null;
    parts.render(root, {
      host,
      cursor: cursor!,
      currentKey: null,
      snapshot: lastSnapshot,
      language: (win.navigator.language ?? "").startsWith("zh") ? "zh" : "en",
      initializationError: errorText(error),
    });
  }

  async function refreshAssistant(): Promise<void> {
    if (disposed) return;
    if (running) {
      rerunRequested = true;
      return;
    }
    running = true;
    try {
      await run();
    } catch (error) {
      showFailure(error);
    } finally {
      running = false;
      if (rerunRequested) {
        rerunRequested = false;
        void refreshAssistant();
      }
    }
  }

  const unsubscribe = onPlatformReady(() => void refreshAssistant());
  if (doc.readyState === "loading") {
    doc.addEventListener("DOMContentLoaded", () => void refreshAssistant(), {
      once: true,
    });
  } else {
    void refreshAssistant();
  }

  win.addEventListener(
    "pagehide",
    () => {
      disposed = true;
      unsubscribe();
      if (root !== null) parts.unmount(root);
      if (cursor !== null) parts.disposeCursor(cursor);
      host?.remove();
      root = null;
      cursor = null;
      host = null;
    },
    { once: true },
  );
  return true;
}
