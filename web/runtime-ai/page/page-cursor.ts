// Cursor overlay shown while the page tool acts. Lives in the assistant's
// closed shadow root; the mount creates it together with the host element.
import { CURSOR_ARROW_PNG } from "./cursor-arrow";
import { CursorAnimator } from "./cursor-animator";
import type { Point } from "./cursor-geometry";

export type CursorTargetFunction = () => Point | null | undefined;

const CANCELLED = "Cursor movement cancelled.";
const TARGET_INVISIBLE = "The target became invisible during cursor travel. Take a new DOM snapshot.";
const TARGET_MOVED = "The target moved during cursor travel. Take a new DOM snapshot.";
// A target that ends this close to where the cursor went counts as reached.
const SETTLE_DISTANCE = 2;

// Rules for the shadow root's style sheet (the mount's sheet carries them).
// The last rule keeps the screenshot tool's inline hiding effective: the
// host's own important reset in this sheet would otherwise win over it.
export const PAGE_CURSOR_CSS = `
.player-cursor {
  position: absolute;
  top: 0;
  left: 0;
  width: 24px;
  height: 24px;
  z-index: -1;
  pointer-events: none;
  user-select: none;
  -webkit-user-select: none;
  opacity: 0;
  transform-origin: 12px 12px;
  will-change: transform;
  --player-cursor-glow-color: #339cff;
}
.player-cursor * {
  pointer-events: none;
  user-select: none;
  -webkit-user-select: none;
}
.player-cursor-image-offset {
  transform: translate(12px, -2.5px);
}
.player-cursor-arrow {
  display: block;
  width: 23px;
  height: 24px;
  transform-origin: 0 0;
  transform: rotate(44deg) scale(1);
  filter: drop-shadow(0 0 6px var(--player-cursor-glow-color)) drop-shadow(0 0 15px var(--player-cursor-glow-color));
}
@supports (color: color-mix(in srgb, red 50%, transparent)) {
  .player-cursor-arrow {
    filter: drop-shadow(0 0 6px color-mix(in srgb, var(--player-cursor-glow-color) 90%, transparent))
      drop-shadow(0 0 15px color-mix(in srgb, var(--player-cursor-glow-color) 48%, transparent));
  }
}
:host([style*="visibility: hidden !important"]) {
  visibility: hidden !important;
}
`;

// The arrow is drawn, not loaded from its data URL: a page whose policy refuses data: images
// (img-src without data:) would refuse it, and no policy governs a bitmap decoded by script.
function drawArrow(canvas: HTMLCanvasElement): void {
  const base64 = CURSOR_ARROW_PNG.slice(CURSOR_ARROW_PNG.indexOf(",") + 1);
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  createImageBitmap(new Blob([bytes], { type: "image/png" })).then(
    (bitmap) => {
      canvas.getContext("2d")?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      bitmap.close();
    },
    (failure: unknown) => console.warn("Player AI cursor arrow could not be drawn", failure),
  );
}

function cancelled(): DOMException {
  return new DOMException(CANCELLED, "AbortError");
}

export class PageCursor {
  readonly host: HTMLElement;
  readonly root: ShadowRoot;
  readonly element: HTMLDivElement;
  readonly animator: CursorAnimator;
  private active: AbortController | null = null;

  constructor(host: HTMLElement, root: ShadowRoot) {
    this.host = host;
    this.root = root;
    const doc = host.ownerDocument;
    const element = doc.createElement("div");
    element.className = "player-cursor";
    element.setAttribute("aria-hidden", "true");
    const offset = doc.createElement("div");
    offset.className = "player-cursor-image-offset";
    const arrow = doc.createElement("canvas");
    arrow.className = "player-cursor-arrow";
    arrow.width = 46;
    arrow.height = 48;
    drawArrow(arrow);
    offset.appendChild(arrow);
    element.appendChild(offset);
    root.appendChild(element);
    this.element = element;
    const win = doc.defaultView ?? window;
    this.animator = new CursorAnimator(win, (style) => {
      element.style.transform = style.transform;
      element.style.opacity = style.opacity;
      element.style.filter = style.filter;
    });
  }

  // Travels to the target and re-checks it; resolves with no travel when the
  // target has no visible point (the action then runs without the cursor).
  async moveTo(target: CursorTargetFunction, signal?: AbortSignal): Promise<void> {
    signal?.throwIfAborted();
    let point = target();
    if (!point) {
      this.hide();
      return;
    }
    const travel = new AbortController();
    const follow = () => travel.abort(signal?.reason);
    signal?.addEventListener("abort", follow, { once: true });
    this.active = travel;
    this.element.setAttribute("data-visible", "");
    try {
      for (let attempt = 0; attempt < 2; attempt++) {
        const win = this.host.ownerDocument.defaultView ?? window;
        await this.animator.moveTo(point, { width: win.innerWidth, height: win.innerHeight }, travel.signal);
        travel.signal.throwIfAborted();
        const next = target();
        if (!next) throw new Error(TARGET_INVISIBLE);
        if (Math.hypot(next.x - point.x, next.y - point.y) <= SETTLE_DISTANCE) return;
        point = next;
      }
      throw new Error(TARGET_MOVED);
    } finally {
      signal?.removeEventListener("abort", follow);
      if (this.active === travel) {
        this.active = null;
        if (travel.signal.aborted) this.hide();
      }
    }
  }

  hide(): void {
    this.element.removeAttribute("data-visible");
    this.animator.hide();
  }

  cancel(): void {
    const travel = this.active;
    this.active = null;
    travel?.abort(cancelled());
    this.hide();
  }

  finish(): void {
    this.hide();
  }

  begin(): void {
    this.cancel();
    this.animator.reset();
  }

  dispose(): void {
    this.cancel();
    this.animator.reset();
    this.element.remove();
  }
}
