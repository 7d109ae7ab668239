// Reading elements across frames and shadow roots. Elements may live in
// same-origin frames, so every type test goes by tag name rather than
// instanceof (each frame has its own constructors).
import { isHtml } from "./accessible-name";
import type { Point } from "./cursor-geometry";

// A frame's window with its own constructors.
export type FrameWindow = Window & typeof globalThis;

export function windowOf(element: Element): FrameWindow {
  const win = element.ownerDocument.defaultView as FrameWindow | null;
  if (win === null) throw new Error("The element's frame is gone.");
  return win;
}

export function inputType(element: Element): string | null {
  return isHtml(element, "input") ? (element as HTMLInputElement).type : null;
}

// The parent in the composed tree: shadow roots lead to their host.
export function composedParent(node: Element): Element | null {
  if (node.parentElement !== null) return node.parentElement;
  const parent = node.parentNode;
  return parent !== null && (parent as ShadowRoot).host !== undefined ? (parent as ShadowRoot).host : null;
}

export function centre(rect: DOMRect): Point {
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
}

// The frame's document, "cross-origin" when reading it throws, null when there is none.
export function frameDocument(frame: HTMLIFrameElement): Document | null | "cross-origin" {
  try {
    const win = frame.contentWindow;
    if (win === null) return null;
    const doc = win.document;
    return doc.documentElement === null ? null : doc;
  } catch {
    return "cross-origin";
  }
}

// The point in top-level viewport CSS pixels where the cursor should land,
// or null when the element cannot be seen there.
export function cursorTargetPoint(element: Element, topDocument: Document, point?: Point | null): Point | null {
  if (!element.isConnected) return null;
  const rect = element.getBoundingClientRect();
  if (rect.width === 0 || rect.height === 0) return null;
  let { x, y } = point ?? centre(rect);
  let current = element;
  for (;;) {
    const doc = current.ownerDocument;
    const win = doc.defaultView;
    if (win === null) return null;
    for (let node: Element | null = current; node !== null; node = composedParent(node)) {
      const style = win.getComputedStyle(node);
      if (style.display === "none" || style.visibility === "hidden" || style.visibility === "collapse") return null;
      if (node === current) continue;
      const clips = (overflow: string) => overflow !== "visible";
      if (clips(style.overflowX) || clips(style.overflowY)) {
        const box = node.getBoundingClientRect();
        if (clips(style.overflowX) && !(box.left <= x && x < box.right)) return null;
        if (clips(style.overflowY) && !(box.top <= y && y < box.bottom)) return null;
      }
    }
    if (!(x >= 0 && x < win.innerWidth && y >= 0 && y < win.innerHeight)) return null;
    if (doc === topDocument) return { x, y };
    const frame = win.frameElement as HTMLElement | null;
    if (frame === null || !frame.isConnected || frame.offsetWidth === 0 || frame.offsetHeight === 0) return null;
    const box = frame.getBoundingClientRect();
    x = box.left + ((frame.clientLeft + x) * box.width) / frame.offsetWidth;
    y = box.top + ((frame.clientTop + y) * box.height) / frame.offsetHeight;
    current = frame;
  }
}
