// The page side of the manual cache: the one caller of the manual bridge
// handler, the synchronisation that streams the runtime's manual archive into
// the Player, and thin wrappers over the native document operations.
import { BRIDGE_HANDLERS } from "../../shared/bridge-handlers";
import { errorText } from "../../shared/error-text";
import type { KeyedBy } from "../../shared/table-keys";
import { isPlainObject, playerBridge } from "../player-calls/player-bridge";

export const MANUAL_ARCHIVE_PATH = "/api/app/manual.tar.zst";
// Largest slice handed to one append: 174,764 base64 characters, well under the native limit.
export const MANUAL_SLICE_BYTES = 131_072;
// No single byte-to-character conversion handles more than this.
const BASE64_PIECE_BYTES = 8_192;

// The manual handler's operations, keyed by the Player's table (tsc fails while they differ).
export type ManualOperation =
  | KeyedBy<"Operation.status", { action: "status" }>
  | KeyedBy<"Operation.begin", { action: "begin"; version: string; archiveSha256: string }>
  | KeyedBy<"Operation.append", { action: "append"; transferId: string; data: string }>
  | KeyedBy<"Operation.commit", { action: "commit"; transferId: string }>
  | KeyedBy<"Operation.cancel", { action: "cancel"; transferId: string }>
  | KeyedBy<"Operation.file", { action: "file"; version: string; path: string }>
  | KeyedBy<
      "Operation.read",
      | { action: "read"; version: string; path: string; startLine: number; lineCount: number }
      | { action: "read"; version: string; path: string; page: number; startLine: number; lineCount: number }
    >
  | KeyedBy<"Operation.search", { action: "search"; version: string; query: string; offset: number; limit: number }>;

export interface ManualIndex {
  version: string;
  archiveSha256: string;
  files: Record<string, number>;
}

export interface ManualSnapshot extends ManualIndex {
  currentKey: string;
  offline: boolean;
  syncError?: string;
}

export interface ManualFileContent {
  mimeType: string;
  data: string;
}

export interface ManualLine {
  line: number;
  text: string;
}

export interface ManualDocumentLines {
  path: string;
  totalLines: number;
  lines: ManualLine[];
}

export interface ManualPdfPage {
  path: string;
  page: number;
  totalPages: number;
  text: string;
  ocrRequired: boolean;
}

export interface ManualSearchHit {
  path: string;
  heading: string;
  page: number | null;
  line: number;
  startLine: number;
  text: string;
}

export interface ManualSearchPage {
  total: number;
  offset: number;
  nextOffset: number | null;
  results: ManualSearchHit[];
}

const INVALID_ANSWER = "Player manual answer is invalid.";
const HEX64 = /^[0-9a-f]{64}$/;
const ENTITY_TAG = /^"([0-9a-f]{64})"$/;

// --- Bridge call ---

export async function callManual(
  currentKey: string,
  operation: ManualOperation,
  signal?: AbortSignal,
): Promise<unknown> {
  signal?.throwIfAborted();
  const bridge = playerBridge();
  if (bridge === null) throw new Error("Player manual bridge is unavailable.");
  const answer = await bridge.callHandler(BRIDGE_HANDLERS.manual, {
    currentKey,
    operation,
  } satisfies KeyedBy<"Command", { currentKey: string; operation: ManualOperation }>);
  // The native call runs to its end; only its answer is dropped.
  signal?.throwIfAborted();
  return answer;
}

// --- Answers checked before use ---

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

function readIndex(value: unknown): ManualIndex {
  if (!isPlainObject(value)) throw new Error(INVALID_ANSWER);
  const { version, archiveSha256, files } = value;
  if (typeof version !== "string" || !HEX64.test(version)) throw new Error(INVALID_ANSWER);
  if (typeof archiveSha256 !== "string" || !HEX64.test(archiveSha256)) throw new Error(INVALID_ANSWER);
  if (!isPlainObject(files) || !Object.values(files).every(isCount)) throw new Error(INVALID_ANSWER);
  return {
    version,
    archiveSha256,
    files: { ...(files as Record<string, number>) },
  };
}

function readTransferId(value: unknown): string {
  if (!isPlainObject(value) || typeof value.transferId !== "string" || value.transferId === "") {
    throw new Error(INVALID_ANSWER);
  }
  return value.transferId;
}

function readFileContent(value: unknown): ManualFileContent {
  if (!isPlainObject(value) || typeof value.mimeType !== "string" || typeof value.data !== "string") {
    throw new Error(INVALID_ANSWER);
  }
  return { mimeType: value.mimeType, data: value.data };
}

function readDocumentLines(value: unknown): ManualDocumentLines {
  if (!isPlainObject(value) || typeof value.path !== "string" || !isCount(value.totalLines)) {
    throw new Error(INVALID_ANSWER);
  }
  const lines = value.lines;
  if (!Array.isArray(lines)) throw new Error(INVALID_ANSWER);
  for (const line of lines) {
    if (!isPlainObject(line) || !isCount(line.line) || typeof line.text !== "string") throw new Error(INVALID_ANSWER);
  }
  return {
    path: value.path,
    totalLines: value.totalLines,
    lines: (lines as ManualLine[]).map(({ line, text }) => ({ line, text })),
  };
}

function readPdfPage(value: unknown): ManualPdfPage {
  if (
    !isPlainObject(value) ||
    typeof value.path !== "string" ||
    !isCount(value.page) ||
    !isCount(value.totalPages) ||
    typeof value.text !== "string" ||
    typeof value.ocrRequired !== "boolean"
  ) {
    throw new Error(INVALID_ANSWER);
  }
  const { path, page, totalPages, text, ocrRequired } = value;
  return { path, page, totalPages, text, ocrRequired };
}

function readSearchHit(value: unknown): ManualSearchHit {
  if (
    !isPlainObject(value) ||
    typeof value.path !== "string" ||
    typeof value.heading !== "string" ||
    !(value.page === null || isCount(value.page)) ||
    !isCount(value.line) ||
    !isCount(value.startLine) ||
    typeof value.text !== "string"
  ) {
    throw new Error(INVALID_ANSWER);
  }
  const { path, heading, page, line, startLine, text } = value;
  return { path, heading, page, line, startLine, text };
}

function readSearchPage(value: unknown): ManualSearchPage {
  if (
    !isPlainObject(value) ||
    !isCount(value.total) ||
    !isCount(value.offset) ||
    !(value.nextOffset === null || isCount(value.nextOffset)) ||
    !Array.isArray(value.results)
  ) {
    throw new Error(INVALID_ANSWER);
  }
  return {
    total: value.total,
    offset: value.offset,
    nextOffset: value.nextOffset,
    results: value.results.map(readSearchHit),
  };
}

// --- Base64 ---

export function encodeBase64(bytes: Uint8Array): string {
  // The engine's own encoder where it has one: the same text, without the byte-to-character string.
  const native = (bytes as { toBase64?: () => string }).toBase64;
  if (typeof native === "function") return native.call(bytes);
  let binary = "";
  for (let i = 0; i < bytes.length; i += BASE64_PIECE_BYTES) {
    // apply, not a spread: WebKit iterates a spread typed array about 30 times slower.
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_PIECE_BYTES) as unknown as number[]);
  }
  return btoa(binary);
}

export function decodeBase64(data: string): Uint8Array<ArrayBuffer> {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// --- Synchronisation ---

function snapshotOf(index: ManualIndex, currentKey: string, syncError?: string): ManualSnapshot {
  const snapshot: ManualSnapshot = {
    ...index,
    currentKey,
    offline: syncError !== undefined,
  };
  if (syncError !== undefined) snapshot.syncError = syncError;
  return snapshot;
}

// Settles when the most recently queued synchronisation has settled, whatever its outcome.
let queueTail: Promise<unknown> = Promise.resolve();

export function manual_sync(currentKey: string, signal?: AbortSignal): Promise<ManualSnapshot> {
  const run = queueTail.then(() => synchronise(currentKey, signal));
  queueTail = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

async function synchronise(currentKey: string, signal?: AbortSignal): Promise<ManualSnapshot> {
  if (currentKey === "") throw new Error("No running app is selected.");
  const status = await callManual(currentKey, { action: "status" }, signal);
  const cached = status === null ? null : readIndex(status);

  const headers: Record<string, string> = {};
  if (cached !== null) headers["If-None-Match"] = `"${cached.version}"`;
  let response: Response;
  try {
    // The page's own origin, whatever a base element says; no copy in the browser's HTTP cache.
    response = await fetch(new URL(MANUAL_ARCHIVE_PATH, window.location.origin).href, {
      credentials: "include",
      cache: "no-store",
      headers,
      signal,
    });
  } catch (error) {
    if (signal?.aborted) throw signal.reason;
    if (cached !== null && error instanceof TypeError)
      return snapshotOf(cached, currentKey, errorText(error, { withName: true }));
    throw error;
  }

  const status304 = response.status === 304;
  if (!status304 && (response.status < 200 || response.status > 299)) {
    throw new Error(`Manual download failed: HTTP ${response.status}`);
  }
  if (response.headers.get("x-quinlet-current-key") !== currentKey) {
    throw new Error("Runtime deployment changed; reopen the current app.");
  }
  const version = ENTITY_TAG.exec(response.headers.get("etag") ?? "")?.[1];
  const archiveSha256 = response.headers.get("x-manual-sha256") ?? "";
  if (version === undefined || !HEX64.test(archiveSha256)) {
    throw new Error("Runtime did not provide a valid manual version/digest.");
  }
  if (status304) {
    if (cached === null || cached.version !== version || cached.archiveSha256 !== archiveSha256) {
      throw new Error("Runtime cache validator does not match local documents.");
    }
    return snapshotOf(cached, currentKey);
  }
  if (response.body === null) throw new Error("Manual download body is missing.");
  return download(currentKey, response.body, version, archiveSha256, signal);
}

// The same promise, marked as handled: its failure surfaces where it is awaited,
// and only there, even when that happens after a body read.
function quietly<T>(promise: Promise<T>): Promise<T> {
  promise.catch(() => undefined);
  return promise;
}

async function download(
  currentKey: string,
  body: ReadableStream<Uint8Array>,
  version: string,
  archiveSha256: string,
  signal?: AbortSignal,
): Promise<ManualSnapshot> {
  const reader = body.getReader();
  let transferId: string | null = null;
  let appending: Promise<unknown> | null = null;
  try {
    // Sent even after an abort, so that the clean-up below knows what to cancel.
    transferId = readTransferId(await callManual(currentKey, { action: "begin", version, archiveSha256 }));
    signal?.throwIfAborted();
    // One append at a time, in stream order; the next chunk is read and its slice encoded
    // while the Player still writes the previous one.
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (let offset = 0; offset < value.length; offset += MANUAL_SLICE_BYTES) {
        const data = encodeBase64(value.subarray(offset, offset + MANUAL_SLICE_BYTES));
        if (appending !== null) await appending;
        appending = quietly(callManual(currentKey, { action: "append", transferId, data }, signal));
      }
    }
    if (appending !== null) await appending;
    appending = null;
    signal?.throwIfAborted();
    const committed = await callManual(currentKey, { action: "commit", transferId }, signal);
    transferId = null;
    return snapshotOf(readIndex(committed), currentKey);
  } catch (error) {
    if (signal?.aborted) throw signal.reason;
    throw error;
  } finally {
    // An append still under way ends before the clean-up starts.
    if (appending !== null) await appending.catch(() => undefined);
    try {
      await reader.cancel();
    } catch (error) {
      console.warn("Manual response cleanup failed", error);
    }
    reader.releaseLock();
    if (transferId !== null) {
      try {
        await callManual(currentKey, { action: "cancel", transferId });
      } catch (error) {
        console.warn("Manual download cleanup failed", error);
      }
    }
  }
}

// --- Document operations on a snapshot ---

export async function fetchManualFile(
  snapshot: ManualSnapshot,
  path: string,
  signal?: AbortSignal,
): Promise<ManualFileContent> {
  const answer = await callManual(snapshot.currentKey, { action: "file", version: snapshot.version, path }, signal);
  return readFileContent(answer);
}

export async function fetchManualText(snapshot: ManualSnapshot, path: string, signal?: AbortSignal): Promise<string> {
  const file = await fetchManualFile(snapshot, path, signal);
  // Strict: an invalid sequence fails; the default keeps a leading byte-order mark out of the text.
  return new TextDecoder("utf-8", { fatal: true }).decode(decodeBase64(file.data));
}

export async function readManualLines(
  snapshot: ManualSnapshot,
  path: string,
  startLine: number,
  lineCount: number,
  signal?: AbortSignal,
): Promise<ManualDocumentLines> {
  const answer = await callManual(
    snapshot.currentKey,
    { action: "read", version: snapshot.version, path, startLine, lineCount },
    signal,
  );
  return readDocumentLines(answer);
}

export async function readManualPdfPage(
  snapshot: ManualSnapshot,
  path: string,
  page: number,
  signal?: AbortSignal,
): Promise<ManualPdfPage> {
  // The page selects the text; the line window is fixed.
  const answer = await callManual(
    snapshot.currentKey,
    {
      action: "read",
      version: snapshot.version,
      path,
      page,
      startLine: 1,
      lineCount: 100,
    },
    signal,
  );
  return readPdfPage(answer);
}

export async function searchManual(
  snapshot: ManualSnapshot,
  query: string,
  offset: number,
  limit: number,
  signal?: AbortSignal,
): Promise<ManualSearchPage> {
  const answer = await callManual(
    snapshot.currentKey,
    { action: "search", version: snapshot.version, query, offset, limit },
    signal,
  );
  return readSearchPage(answer);
}
