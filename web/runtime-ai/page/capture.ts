// Screenshot of the live application for the model: the Player captures the
// webview while the assistant's host element is hidden.
import { BRIDGE_HANDLERS } from "../../shared/bridge-handlers";
import { callPlayerBridge } from "../player-calls/player-bridge";

export const CAPTURE_TIMEOUT_MS = 10000;

const TIMED_OUT = "Screenshot timed out.";
const CANCELLED = "Screenshot cancelled.";
const PAGE_CHANGED = "The page changed during capture. Take a new screenshot.";
const NOT_PNG = "Native screenshot is not a PNG.";
const EMPTY = "Native screenshot is empty.";

export interface ScreenshotCapture {
  data: string;
  mimeType: "image/png";
  url: string;
  viewport: { width: number; height: number };
  pixels: { width: number; height: number };
}

export type CaptureFunction = () => Promise<unknown>;

const bridgeCapture: CaptureFunction = () => callPlayerBridge(BRIDGE_HANDLERS.capture);

// Width and height from the PNG header (IHDR follows the 8-byte signature).
export function readPngSize(base64: string): { width: number; height: number } {
  let head: string;
  try {
    head = atob(base64.slice(0, 32));
  } catch {
    throw new Error(NOT_PNG);
  }
  if (head.length < 24 || head.charCodeAt(0) !== 137 || head.slice(1, 4) !== "PNG") throw new Error(NOT_PNG);
  const u32 = (at: number) =>
    ((head.charCodeAt(at) << 24) >>> 0) +
    (head.charCodeAt(at + 1) << 16) +
    (head.charCodeAt(at + 2) << 8) +
    head.charCodeAt(at + 3);
  const width = u32(16);
  const height = u32(20);
  if (width === 0 || height === 0) throw new Error(EMPTY);
  return { width, height };
}

function twoFrames(win: Window): Promise<void> {
  return new Promise((resolve) => win.requestAnimationFrame(() => win.requestAnimationFrame(() => resolve())));
}

export async function captureViewport(
  host: HTMLElement,
  signal?: AbortSignal,
  capture: CaptureFunction = bridgeCapture,
): Promise<ScreenshotCapture> {
  signal?.throwIfAborted();
  const win = host.ownerDocument.defaultView ?? window;
  const style = host.style;
  const previousValue = style.getPropertyValue("visibility");
  const previousPriority = style.getPropertyPriority("visibility");
  const url = win.location.href;
  const viewport = { width: win.innerWidth, height: win.innerHeight };
  let restored = false;
  // Runs as soon as the first outcome is known, so a stop shows the assistant at once.
  const restore = () => {
    if (restored) return;
    restored = true;
    if (previousValue === "") style.removeProperty("visibility");
    else style.setProperty("visibility", previousValue, previousPriority);
  };
  style.setProperty("visibility", "hidden", "important");
  let over = false;
  let timer: number | undefined;
  let onAbort: (() => void) | undefined;
  try {
    return await new Promise<ScreenshotCapture>((resolve, reject) => {
      const settle = (finish: () => void) => {
        if (over) return;
        over = true;
        restore();
        finish();
      };
      timer = win.setTimeout(() => settle(() => reject(new Error(TIMED_OUT))), CAPTURE_TIMEOUT_MS);
      onAbort = () => settle(() => reject(signal?.reason ?? new DOMException(CANCELLED, "AbortError")));
      signal?.addEventListener("abort", onAbort, { once: true });
      const shoot = async (): Promise<ScreenshotCapture> => {
        await twoFrames(win);
        if (over) throw new Error(CANCELLED);
        signal?.throwIfAborted();
        const answer = await capture();
        if (win.location.href !== url || win.innerWidth !== viewport.width || win.innerHeight !== viewport.height) {
          throw new Error(PAGE_CHANGED);
        }
        const data = (answer as { data?: unknown } | null)?.data;
        if (typeof data !== "string") throw new Error(NOT_PNG);
        return { data, mimeType: "image/png", url, viewport, pixels: readPngSize(data) };
      };
      shoot().then(
        (value) => settle(() => resolve(value)),
        (error: unknown) => settle(() => reject(error)),
      );
    });
  } finally {
    over = true;
    win.clearTimeout(timer);
    if (onAbort !== undefined) signal?.removeEventListener("abort", onAbort);
    restore();
  }
}

export function screenshotToolResult(capture: ScreenshotCapture) {
  const text = [
    `Page: ${JSON.stringify(capture.url)}`,
    `Viewport: ${capture.viewport.width}×${capture.viewport.height}`,
    `Image: ${capture.pixels.width}×${capture.pixels.height} PNG`,
  ].join("\n");
  return {
    content: [
      { type: "text" as const, text },
      { type: "image" as const, data: capture.data, mimeType: capture.mimeType },
    ],
    details: { mimeType: capture.mimeType, url: capture.url, viewport: capture.viewport, pixels: capture.pixels },
  };
}
