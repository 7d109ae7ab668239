// A page script for the reader suites: mounts DocumentReader in a shadow root with the reader's
// style sheet and a fake manual client whose files and search hits the suite sets. The PDF
// engine is the real one. Also used in the real Player, with the page's real manual client.
import { createRoot, type Root } from "react-dom/client";
import { DocumentReader } from "../../runtime-ai/reader/DocumentReader";
import { manualReaderClient } from "../../runtime-ai/reader/manual-access";
import type { ReaderManualClient, ReaderSearchHit, ReaderSnapshot } from "../../runtime-ai/reader/reader-services";
import { loadPdf, loadPdfRuntime } from "../../runtime-ai/manual/pdf-engine";
import { decodeBase64 } from "../../runtime-ai/manual/manual-client";
// The assistant's own sheet: its theme colours and the reader's rules, as the panel shows them.
import sheet from "../../runtime-ai/styles/player-ai.css?inline";
import { registerLazyParts, shareModules } from "../../runtime-ai/lazy/load";
import { LAZY_PARTS } from "../../runtime-ai/lazy/parts";
import { SHARED_MODULES } from "../../runtime-ai/lazy/react-runtime";

// This page renders React itself: the parts it loads share its copy.
shareModules(SHARED_MODULES);
registerLazyParts(LAZY_PARTS);

export interface FixtureFile {
  mimeType: string;
  /** standard base64 */
  data: string;
}

export interface MountOptions {
  language?: string;
  currentKey?: string | null;
  theme?: "light" | "dark";
  /** Fake manual: path → file. Absent: the page's real manual client. */
  files?: Record<string, FixtureFile>;
  hits?: ReaderSearchHit[];
  offline?: boolean;
  width?: number;
  height?: number;
}

export interface FixtureLog {
  syncs: string[];
  files: string[];
  searches: { query: string; offset: number; limit: number }[];
}

const VERSION = "0123456789abcdef".repeat(4);

function fakeClient(options: MountOptions, log: FixtureLog): ReaderManualClient {
  const files = options.files ?? {};
  const hits = options.hits ?? [];
  const fail = (signal?: AbortSignal) => {
    if (signal?.aborted) throw signal.reason;
  };
  return {
    async manual_sync(currentKey, signal) {
      log.syncs.push(currentKey);
      fail(signal);
      if (currentKey === "") throw new Error("No running app is selected.");
      const sizes: Record<string, number> = {};
      for (const [path, file] of Object.entries(files)) sizes[path] = Math.floor((file.data.length * 3) / 4);
      const snapshot: ReaderSnapshot = {
        version: VERSION,
        archiveSha256: "f".repeat(64),
        files: sizes,
        currentKey,
        offline: options.offline === true,
      };
      if (options.offline === true) snapshot.syncError = "TypeError: Load failed";
      return snapshot;
    },
    async fetchManualFile(_snapshot, path, signal) {
      log.files.push(path);
      fail(signal);
      const file = files[path];
      if (file === undefined) throw "Manual file not found";
      return file;
    },
    async fetchManualText(snapshot, path, signal) {
      const file = await this.fetchManualFile(snapshot, path, signal);
      return new TextDecoder("utf-8", { fatal: true }).decode(decodeBase64(file.data));
    },
    async searchManual(_snapshot, query, offset, limit, signal) {
      log.searches.push({ query, offset, limit });
      fail(signal);
      const results = hits.slice(offset, offset + limit);
      const next = offset + results.length;
      return { total: hits.length, offset, nextOffset: next < hits.length ? next : null, results };
    },
    loadPdf: () => loadPdfRuntime().then(() => loadPdf),
  };
}

let root: Root | null = null;
let host: HTMLElement | null = null;

const fixture = {
  log: { syncs: [], files: [], searches: [] } as FixtureLog,
  /** Mounts (or re-mounts) the reader; answers its shadow root. */
  mount(options: MountOptions = {}): ShadowRoot {
    fixture.unmount();
    fixture.log = { syncs: [], files: [], searches: [] };
    host = document.createElement("div");
    host.setAttribute("data-player-ai", "");
    host.setAttribute("data-player-theme", options.theme ?? "light");
    document.body.append(host);
    const shadow = host.attachShadow({ mode: "open" });
    // After the sheet's own host rule, so that these win: a panel-sized box that takes the pointer.
    const hostCss = `:host {
      display: block !important; position: fixed !important; top: 0 !important; right: 0 !important;
      bottom: auto !important; left: auto !important; pointer-events: auto !important;
      width: ${options.width ?? 480}px !important; height: ${options.height ?? 640}px !important;
      box-sizing: border-box !important; border-left: 1px solid var(--border) !important;
      background: var(--background) !important;
      font: 14px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif !important; }`;
    const style = document.createElement("style");
    style.textContent = sheet + hostCss;
    const panel = document.createElement("div");
    panel.style.height = "100%";
    shadow.append(style, panel);
    const client = options.files === undefined ? manualReaderClient : fakeClient(options, fixture.log);
    root = createRoot(panel);
    root.render(
      <DocumentReader
        language={options.language ?? "en"}
        currentKey={options.currentKey === undefined ? "key-1" : options.currentKey}
        client={client}
      />,
    );
    return shadow;
  },
  unmount() {
    root?.unmount();
    host?.remove();
    root = null;
    host = null;
  },
};

declare global {
  interface Window {
    readerFixture: typeof fixture;
  }
}

window.readerFixture = fixture;
