// The assistant's cursor overlay in motion: a planned curve (or a short sideways scoot) followed
// with fixed-step damped springs, so the pointer looks hand-moved. Knows nothing of the page:
// points are top-level viewport CSS pixels and every painted style goes to the render callback.
import { distance, type Bounds, type Point } from "./cursor-geometry";
import {
  advanceMotion,
  createCursorState,
  finishAt,
  motionEnd,
  paintCursor,
  startMotion,
  stateBusy,
  type CursorState,
  type CursorStyle,
} from "./cursor-motion";
import { advanceSpring, FRAME_STEP, snapSpring } from "./cursor-spring";

const CANCELLED = "Cursor movement cancelled.";

interface PendingMove {
  resolve(): void;
  reject(reason: unknown): void;
  detach(): void;
}

export type CursorRender = (style: CursorStyle) => void;

export class CursorAnimator {
  private readonly win: Window;
  private readonly render: CursorRender;
  private state: CursorState | null = null;
  private pending: PendingMove | null = null;
  private frame: number | null = null;
  private firstFrame = false;
  private lastFrameAt = 0;
  private snappedAfterHide = false;

  constructor(win: Window, render: CursorRender) {
    this.win = win;
    this.render = render;
  }

  get reduced(): boolean {
    return this.win.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  }

  moveTo(point: Point, bounds: Bounds, signal?: AbortSignal): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      if (signal?.aborted) {
        reject(signal.reason);
        return;
      }
      this.reject(new DOMException(CANCELLED, "AbortError"));
      if (this.state === null) this.state = createCursorState(point);
      const state = this.state;
      state.visibility.target = 1;
      state.thinkStartedAt = null;
      let justSnapped = false;
      if (state.visibility.value <= 0.001 && !this.snappedAfterHide) {
        this.snappedAfterHide = true;
        snapSpring(state.visibility, 1);
        justSnapped = true;
      }
      const reduced = this.reduced;
      if (reduced || justSnapped || distance(state.point, point) <= 0.5) {
        finishAt(state, point);
        if (reduced) snapSpring(state.visibility, 1);
        this.paint();
        if (!reduced) this.schedule();
        resolve();
        return;
      }
      startMotion(state, point, bounds);
      const onAbort = () => {
        this.reject(signal?.reason);
        this.hide();
      };
      signal?.addEventListener("abort", onAbort, { once: true });
      this.pending = { resolve, reject, detach: () => signal?.removeEventListener("abort", onAbort) };
      this.firstFrame = true;
      this.paint();
      this.schedule();
    });
  }

  hide(): void {
    const state = this.state;
    if (state === null) return;
    this.reject(new DOMException(CANCELLED, "AbortError"));
    finishAt(state, state.point);
    state.visibility.target = 0;
    if (this.reduced) {
      snapSpring(state.visibility, 0);
      state.thinkStartedAt = null;
      this.cancelFrame();
      this.paint();
      return;
    }
    this.paint();
    this.schedule();
  }

  reset(): void {
    this.reject(new DOMException(CANCELLED, "AbortError"));
    this.cancelFrame();
    this.state = null;
    this.snappedAfterHide = false;
    this.render({ transform: "", opacity: "0", filter: "blur(5px)" });
  }

  paint(): void {
    if (this.state !== null) this.render(paintCursor(this.state, this.now()));
  }

  schedule(): void {
    if (this.frame !== null || this.state === null) return;
    this.frame = this.win.requestAnimationFrame((time) => this.step(time));
  }

  resolve(): void {
    const pending = this.pending;
    this.pending = null;
    pending?.detach();
    pending?.resolve();
  }

  reject(reason: unknown): void {
    const pending = this.pending;
    this.pending = null;
    pending?.detach();
    pending?.reject(reason);
  }

  private now(): number {
    return this.win.performance.now() / 1000;
  }

  private cancelFrame(): void {
    if (this.frame !== null) this.win.cancelAnimationFrame(this.frame);
    this.frame = null;
  }

  private step(time: number): void {
    this.frame = null;
    const state = this.state;
    if (state === null) return;
    if (this.reduced) {
      finishAt(state, motionEnd(state));
      snapSpring(state.visibility, state.visibility.target);
      state.thinkStartedAt = null;
      this.paint();
      this.resolve();
      return;
    }
    const seconds = time / 1000;
    const dt = this.firstFrame ? FRAME_STEP : Math.max(FRAME_STEP, seconds - this.lastFrameAt);
    this.firstFrame = false;
    this.lastFrameAt = seconds;
    const arrived = advanceMotion(state, dt, this.now());
    advanceSpring(state.visibility, dt);
    advanceSpring(state.stretch, dt);
    advanceSpring(state.scootStretch, dt);
    advanceSpring(state.scootRotation, dt);
    this.paint();
    if (arrived) this.resolve();
    if (stateBusy(state)) this.schedule();
  }
}
