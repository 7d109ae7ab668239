// Where the conversation log keeps what the user reads while its window of messages moves: the
// rules as pure functions of positions, and LogAnchor, a thin class that reads those positions from
// the log's box and list and applies what the rules answer (as page/cursor-animator.ts does for the
// cursor). The stickiness to the end is StickyScroll's (conversation-scroll.ts).
import { nearEnd, nearStart, StickyScroll } from "./conversation-scroll";

// How long a request for another batch blocks the next while the window has not moved.
export const ASK_WAIT_MS = 2000;
// A mark that moved less than this stays where it is.
export const MARK_SLACK_PX = 0.5;

// An element and where it was in the scrolled content.
export interface Mark<E> {
  element: E;
  top: number;
}

// The mark of a request for another batch: the message that stays as the window moves (the first
// shown when earlier ones are asked for, the last when later ones are), in the window it was asked in.
export interface Asked<E> extends Mark<E> {
  windowKey: string;
  at: number;
}

// One batch at a time: a request whose window has not moved yet blocks the next for a while; one
// that moved nothing (the list changed meanwhile) is not waited for.
export function askPending(asked: Pick<Asked<unknown>, "windowKey" | "at"> | null, windowKey: string, now: number) {
  return asked !== null && (asked.windowKey !== windowKey || now - asked.at < ASK_WAIT_MS);
}

// Which batch to ask for: the one before within a screen of the start, else the one after within a
// screen of the end, each only where there is one. Where the box is is read only when it matters.
export function batchToAsk(
  can: { earlier: boolean; later: boolean },
  near: { start(): boolean; end(): boolean },
): "earlier" | "later" | null {
  if (can.earlier && near.start()) return "earlier";
  if (can.later && near.end()) return "later";
  return null;
}

// How far to scroll so that a mark now at `top` is back where it was.
export function correction(mark: Pick<Mark<unknown>, "top">, top: number): number {
  const moved = top - mark.top;
  return Math.abs(moved) < MARK_SLACK_PX ? 0 : moved;
}

// What the log does once a render is committed:
//   "jump": the latest messages the jump button asked for are in: to the end;
//   "wait": they are not in yet;
//   "none": no request is under way, or its window has not moved;
//   "drop": the window moved without the marked message;
//   "follow": it moved while the log follows its end: to the end, the mark measured anew;
//   "hold": it moved: the marked message back where it was, so that the user reads the same lines.
export type CommitStep = "jump" | "wait" | "none" | "drop" | "follow" | "hold";

export function afterCommit(input: {
  jumpPending: boolean;
  live: boolean;
  asked: { sameWindow: boolean; connected: boolean } | null;
  following: boolean;
}): CommitStep {
  const { jumpPending, live, asked, following } = input;
  if (jumpPending) return live ? "jump" : "wait";
  if (asked === null || (asked.sameWindow && asked.connected)) return "none";
  if (!asked.connected) return "drop";
  return following ? "follow" : "hold";
}

// Content that changed height by `moved` lies above the view when its bottom, before the change,
// was at or above the view's top: what the user reads moves by as much.
export function aboveView(bottom: number, moved: number, viewTop: number): boolean {
  return bottom - moved <= viewTop;
}

// Where an element is in the box's scrolled content.
function contentTop(box: HTMLElement, element: HTMLElement): number {
  return element.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
}

// The requests the log makes of its owner, read when they are needed (the latest props).
export interface LogWindow {
  windowKey: string;
  // Shows the batch before the window; null when there is none. `keepEnd`: the log follows its end.
  onShowEarlier: ((keepEnd: boolean) => void) | null;
  // Shows the batch after the window; null when it reaches the latest message.
  onShowLater: (() => void) | null;
}

// The log's scroll state over its box (the scrolled element) and list (the messages' parent).
// Methods that can change whether the box is at its end answer that.
export class LogAnchor {
  readonly sticky = new StickyScroll();
  // The request for another batch under way.
  private asked: Asked<HTMLElement> | null = null;
  // The marked message once the window has moved: the new messages change height as their
  // Markdown comes, and the lines the user reads stay where they are.
  private reading: Mark<HTMLElement> | null = null;
  // Whether the list showed anything at the last commit.
  private wasFilled = false;
  // The jump button asked for the latest messages: the end is taken once they are in.
  private jumpPending = false;

  constructor(private readonly window: () => LogWindow) {}

  // Asks for the batch before or after the window when the box is near its start or end.
  askIfNear(box: HTMLElement, list: HTMLElement, now: number): void {
    if (this.jumpPending) return;
    const { onShowEarlier, onShowLater, windowKey } = this.window();
    if (askPending(this.asked, windowKey, now)) return;
    this.asked = null;
    const first = list.firstElementChild;
    const last = list.lastElementChild;
    const ask = batchToAsk(
      {
        earlier: onShowEarlier !== null && first instanceof HTMLElement,
        later: onShowLater !== null && last instanceof HTMLElement,
      },
      { start: () => nearStart(box), end: () => nearEnd(box) },
    );
    const element = ask === "earlier" ? first : ask === "later" ? last : null;
    if (!(element instanceof HTMLElement)) return;
    this.asked = { element, top: contentTop(box, element), windowKey, at: now };
    if (ask === "earlier") onShowEarlier!(this.sticky.sticky);
    else onShowLater!();
  }

  // A render was committed, before it is painted: answers true when the box is now at its end
  // (the jump came), else nothing changed of that.
  committed(box: HTMLElement, list: HTMLElement | null, live: boolean): boolean {
    // A conversation's messages come in a commit after the log's own: a log that follows its end
    // shows them at the end in the first frame that has them.
    const filled = (list?.childElementCount ?? 0) > 0;
    if (filled && !this.wasFilled && this.sticky.sticky) this.sticky.onResize(box);
    this.wasFilled = filled;
    const held = this.asked;
    const step = afterCommit({
      jumpPending: this.jumpPending,
      live,
      asked:
        held === null
          ? null
          : { sameWindow: held.windowKey === this.window().windowKey, connected: held.element.isConnected },
      following: this.sticky.sticky,
    });
    switch (step) {
      case "jump":
        this.jumpPending = false;
        this.asked = null;
        this.reading = null;
        this.sticky.jump(box);
        return true;
      case "wait":
      case "none":
        return false;
      case "drop":
        this.asked = null;
        return false;
      case "follow":
        this.asked = null;
        this.sticky.onResize(box);
        held!.top = contentTop(box, held!.element);
        this.reading = held;
        return false;
      case "hold":
        this.asked = null;
        this.keepInPlace(box, held!);
        this.reading = held;
        return false;
    }
  }

  // The box or its content changed size (on the frame after): answers whether it is at its end.
  resized(box: HTMLElement, list: HTMLElement, now: number): boolean {
    const held = this.reading;
    if (held !== null && !this.sticky.sticky && held.element.isConnected) this.keepInPlace(box, held);
    this.sticky.onResize(box);
    const atEnd = this.sticky.atEnd(box);
    this.askIfNear(box, list, now);
    return atEnd;
  }

  // Content at `target` changed height by `moved`: unless the log follows its end, what lies above
  // the view moves what the user reads by as much.
  farResized(box: HTMLElement, target: EventTarget | null, moved: number): void {
    if (this.sticky.sticky || !(target instanceof HTMLElement)) return;
    if (!aboveView(target.getBoundingClientRect().bottom, moved, box.getBoundingClientRect().top)) return;
    box.scrollTop += moved;
    const held = this.reading;
    if (held !== null && held.element.compareDocumentPosition(target) & Node.DOCUMENT_POSITION_PRECEDING)
      held.top += moved;
  }

  // The owner asked for the end (a sent question, an opened conversation): answers whether it is at its end.
  toEnd(box: HTMLElement, list: HTMLElement, now: number): boolean {
    this.sticky.jump(box);
    this.reading = null;
    const atEnd = this.sticky.atEnd(box);
    this.askIfNear(box, list, now);
    return atEnd;
  }

  // The jump button: the end now, or once the latest messages are in (`showLatest` brings them).
  // Answers whether the box is at its end, or null while the latest are on their way.
  jump(box: HTMLElement, live: boolean, showLatest: () => void): boolean | null {
    if (!live) {
      this.jumpPending = true;
      showLatest();
      return null;
    }
    this.sticky.jump(box);
    return this.sticky.atEnd(box);
  }

  private keepInPlace(box: HTMLElement, held: Mark<HTMLElement>): void {
    const moved = correction(held, contentTop(box, held.element));
    if (moved === 0) return;
    box.scrollTop += moved;
    held.top += moved;
  }
}
