// The message list's stickiness: it follows the end until the user scrolls
// away, and follows again once they come back to it.
export const END_SLACK_PX = 8;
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

export function pinToEnd(box: ScrollBox): void {
  box.scrollTop = Math.max(0, box.scrollHeight - box.clientHeight);
}

export class StickyScroll {
  sticky = true;
  private lastTop = 0;

  // One scroll event: answers whether the box is at its end afterwards.
  onScroll(box: ScrollBox): boolean {
    if (this.sticky && !(box.scrollTop < this.lastTop - UPWARD_MOVE_PX)) pinToEnd(box);
    this.lastTop = box.scrollTop;
    const end = isAtEnd(box);
    this.sticky = end;
    return end;
  }

  // The box changed size but is pinned a frame later: a clamp of its position meanwhile is not the
  // user scrolling away.
  holdPosition(box: ScrollBox): void {
    this.lastTop = box.scrollTop;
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
