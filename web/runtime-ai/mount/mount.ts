// The mount: decides whether this document gets the assistant, keeps the
// host, the settings snapshot and the deployment key fresh on every
// platform-ready event, and removes everything at pagehide.
import { errorText } from "../../shared/error-text";
import { languageTag } from "../../shared/language-tag";
import { onPlatformReady } from "../player-calls/player-bridge";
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
  // The first render comes with the settings answer, before the deployment
  // key is known (currentKey is null meanwhile); the launcher shows, and what
  // needs the key waits for the next render.
  deploymentPending?: boolean;
}

// What the mount needs from the UI side; main.ts gives the launcher and the cursor.
export interface MountParts<Cursor, View> {
  sheets: readonly string[];
  createCursor(host: HTMLElement, shadow: ShadowRoot): Cursor;
  disposeCursor(cursor: Cursor): void;
  createView(container: HTMLElement): View;
  render(view: View, inputs: PanelInputs<Cursor>): void;
  unmount(view: View): void;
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

export function mountAssistant<Cursor, View>(parts: MountParts<Cursor, View>, win: MountWindow = window): boolean {
  if (!shouldMount(win)) return false;
  win.__playerAiMounted = true;

  const doc = win.document;
  let host: HTMLElement | null = null;
  let view: View | null = null;
  let cursor: Cursor | null = null;
  let currentKey: string | null = null;
  let lastSnapshot: PlayerSettingsSnapshot | null = null;
  let running = false;
  let rerunRequested = false;
  let disposed = false;

  // The host carries the language of the texts it shows, for the launcher, the panel and their popups
  // alike: a screen reader reads them in that language's voice.
  function show(inputs: PanelInputs<Cursor>): void {
    inputs.host.setAttribute("lang", languageTag(inputs.language));
    parts.render(view!, inputs);
  }

  async function run(): Promise<void> {
    const snapshot = await readSettingsSnapshot();
    if (snapshot === null || disposed) return;
    lastSnapshot = snapshot;
    const language = resolveLanguage(snapshot.language, win.navigator.language ?? "");
    if (host === null) {
      const made = createAssistantHost(doc, parts.sheets);
      host = made.host;
      cursor = parts.createCursor(made.host, made.shadow);
      view = parts.createView(made.container);
      // The launcher is wanted as soon as the settings are known.
      show({ host, cursor, currentKey: null, snapshot, language, deploymentPending: true });
    }
    currentKey = await readDeploymentKey(win.location);
    if (disposed) return;
    show({
      host,
      cursor: cursor!,
      currentKey,
      snapshot,
      language,
    });
  }

  function showFailure(error: unknown): void {
    console.error("Player AI initialization failed.", error);
    if (disposed || host === null || view === null || lastSnapshot === null) return;
    currentKey = null;
    show({
      host,
      cursor: cursor!,
      currentKey: null,
      snapshot: lastSnapshot,
      language: resolveLanguage(lastSnapshot.language, win.navigator.language ?? ""),
      initializationError: errorText(error, { withName: true }),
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
      if (view !== null) parts.unmount(view);
      if (cursor !== null) parts.disposeCursor(cursor);
      host?.remove();
      view = null;
      cursor = null;
      host = null;
    },
    { once: true },
  );
  return true;
}
