// The message list's stickiness: it follows the end until the user scrolls
// away, and follows again once they come back to it.
export const END_SLACK_PX = 8;
// How long a scroll after the user's own input is still taken as theirs: wheel,
// touch and keyboard scrolling go on smoothly for a while after the event.
export const INPUT_SCROLL_MS = 1000;
export const UPWARD_MOVE_PX = 0.5;

export interface ScrollBox {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export function isAtEnd(box: ScrollBox): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= END_SLACK_PX;
}

// Within a screen of the start: earlier messages are shown from here on.
export function nearStart(box: ScrollBox): boolean {
  return box.scrollTop <= box.clientHeight;
}

// Within a screen of the end: later messages are shown from here on.
export function nearEnd(box: ScrollBox): boolean {
  return box.scrollHeight - box.scrollTop - box.clientHeight <= box.clientHeight;
}

export function pinToEnd(box: ScrollBox): void {
  box.scrollTop = Math.max(0, box.scrollHeight - box.clientHeight);
}

// Only the user leaves the end, by moving up. A scroll event says nothing of its
// cause: when the content shrinks the engine clamps the position, and the event
// may come after the content grew again, so that it looks like a move up. The
// user's own input (wheel, touch, keys, a pointer held in the box) tells them
// apart. While the box does not hold the latest messages (`live`), its end is
// not the conversation's, and it is never followed.
export class StickyScroll {
  sticky = true;
  private live = true;
  private lastTop = 0;
  private inputUntil = -Infinity;
  private pointerHeld = false;

  setLive(live: boolean): void {
    this.live = live;
    if (!live) this.sticky = false;
  }

  atEnd(box: ScrollBox): boolean {
    return this.live && isAtEnd(box);
  }

  userInput(now: number): void {
    this.inputUntil = now + INPUT_SCROLL_MS;
  }

  // A pointer pressed in the box (its scroll bar, a selection) scrolls it until released.
  userPointer(held: boolean, now: number): void {
    this.pointerHeld = held;
    this.userInput(now);
  }

  // Whether a scroll now is the user's own.
  byUser(now: number): boolean {
    return this.pointerHeld || now <= this.inputUntil;
  }

  // One scroll event: answers whether the box is at its end afterwards.
  onScroll(box: ScrollBox, now: number): boolean {
    const byUser = this.byUser(now);
    if (this.sticky && !(byUser && box.scrollTop < this.lastTop - UPWARD_MOVE_PX)) pinToEnd(box);
    this.lastTop = box.scrollTop;
    const end = this.atEnd(box);
    this.sticky = end;
    return end;
  }

  onResize(box: ScrollBox): void {
    if (this.sticky) {
      pinToEnd(box);
      this.lastTop = box.scrollTop;
    }
  }

  jump(box: ScrollBox): void {
    pinToEnd(box);
    this.lastTop = box.scrollTop;
    this.sticky = true;
  }
}
