// The scrolling message area. It stays at its end while the user has not
// scrolled away (by their own input: see StickyScroll); the jump button shows
// whenever it is not at its end. It shows a window of the messages: within a
// screen of its start it asks for the batch before, within a screen of its
// end for the batch after, and keeps what the user reads where it was when
// they come and others go.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { nearEnd, nearStart, StickyScroll } from "./conversation-scroll";
import { farResizeEvent } from "./far-content";
import { JumpToLatestButton } from "./JumpToLatestButton";

export interface ConversationLogProps {
  children: ReactNode;
  scrollRequests: number;
  jumpLabel: string;
  // Changes whenever the window of shown messages moves.
  windowKey: string;
  // Whether the window reaches the latest message.
  live: boolean;
  // Shows the batch before the window; null when there is none. `keepEnd`: the log follows its end.
  onShowEarlier: ((keepEnd: boolean) => void) | null;
  // Shows the batch after the window; null when it reaches the latest message.
  onShowLater: (() => void) | null;
  // Shows the latest messages.
  onShowLatest: () => void;
  // The user scrolls the log (each scroll event of theirs).
  onUserScroll?: () => void;
}

export function ConversationLog({
  children,
  scrollRequests,
  jumpLabel,
  windowKey,
  live,
  onShowEarlier,
  onShowLater,
  onShowLatest,
  onUserScroll,
}: ConversationLogProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const sticky = useRef(new StickyScroll());
  const [atEnd, setAtEnd] = useState(true);
  // A message that stays as the window moves (the first shown when earlier ones are asked for, the
  // last when later ones are), where it was in the scrolled content.
  const anchor = useRef<{ element: HTMLElement; top: number; windowKey: string; at: number } | null>(null);
  // That message once the window has moved: the new messages change height as their Markdown comes,
  // and the lines the user reads stay where they are.
  const reading = useRef<{ element: HTMLElement; top: number } | null>(null);
  // Whether the log showed anything at its last commit.
  const wasFilled = useRef(false);
  // The jump button asked for the latest messages: the end is taken once they are in.
  const jumpPending = useRef(false);
  // The observer's and the frames' callbacks read the latest props.
  const latest = useRef({ onShowEarlier, onShowLater, windowKey });
  latest.current = { onShowEarlier, onShowLater, windowKey };

  // One batch at a time: the next is asked for once this one is in place.
  const askIfNear = () => {
    const box = scroller.current;
    const list = content.current;
    if (box === null || list === null || jumpPending.current) return;
    const { onShowEarlier, onShowLater, windowKey } = latest.current;
    // A request that moved nothing (the list changed meanwhile) is not waited for.
    const now = performance.now();
    if (anchor.current !== null && (anchor.current.windowKey !== windowKey || now - anchor.current.at < 2000)) return;
    anchor.current = null;
    const first = list.firstElementChild;
    const last = list.lastElementChild;
    if (onShowEarlier !== null && nearStart(box) && first instanceof HTMLElement) {
      anchor.current = { element: first, top: contentTop(box, first), windowKey, at: now };
      onShowEarlier(sticky.current.sticky);
    } else if (onShowLater !== null && nearEnd(box) && last instanceof HTMLElement) {
      anchor.current = { element: last, top: contentTop(box, last), windowKey, at: now };
      onShowLater();
    }
  };

  useLayoutEffect(() => {
    const box = scroller.current;
    sticky.current.setLive(live);
    if (box === null) return;
    // A conversation's messages come in a commit after the log's own: a log that follows its end
    // shows them at the end in the first frame that has them.
    const filled = (content.current?.childElementCount ?? 0) > 0;
    if (filled && !wasFilled.current && sticky.current.sticky) sticky.current.onResize(box);
    wasFilled.current = filled;
    if (jumpPending.current) {
      if (!live) return;
      jumpPending.current = false;
      anchor.current = null;
      reading.current = null;
      sticky.current.jump(box);
      setAtEnd(true);
      return;
    }
    const held = anchor.current;
    if (held === null || (held.windowKey === windowKey && held.element.isConnected)) return;
    anchor.current = null;
    if (!held.element.isConnected) return;
    // Before the frame is painted: the user sees the same lines, or the end while it is followed.
    if (sticky.current.sticky) {
      sticky.current.onResize(box);
      held.top = contentTop(box, held.element);
    } else keepInPlace(box, held);
    reading.current = held;
  });

  const keepInPlace = (box: HTMLElement, held: { element: HTMLElement; top: number }) => {
    const moved = contentTop(box, held.element) - held.top;
    if (Math.abs(moved) < 0.5) return;
    box.scrollTop += moved;
    held.top += moved;
  };

  useLayoutEffect(() => {
    const box = scroller.current;
    if (box === null || content.current === null) return;
    // Scrolling inside the observer's delivery lays out blocks the engine skipped off screen, and
    // the size change that follows reaches the page as a "ResizeObserver loop" error: the box is
    // pinned on the next frame instead.
    let frame = 0;
    const observer = new ResizeObserver(() => {
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const held = reading.current;
        if (held !== null && !sticky.current.sticky && held.element.isConnected) keepInPlace(box, held);
        sticky.current.onResize(box);
        setAtEnd(sticky.current.atEnd(box));
        askIfNear();
      });
    });
    observer.observe(box);
    observer.observe(content.current);
    // A pointer pressed in the box may be let go anywhere; keys scroll the box last clicked even when the
    // focus is outside it.
    const released = () => sticky.current.userPointer(false, performance.now());
    const key = (event: KeyboardEvent) => {
      if (SCROLL_KEYS.has(event.key) && !isEditable(event.composedPath()[0]))
        sticky.current.userInput(performance.now());
    };
    // Content above the view that changed height moves what the user reads by as much.
    const farResized = (event: Event) => {
      const moved = (event as CustomEvent<number>).detail;
      const target = event.target;
      if (sticky.current.sticky || !(target instanceof HTMLElement)) return;
      if (target.getBoundingClientRect().bottom - moved > box.getBoundingClientRect().top) return;
      box.scrollTop += moved;
      const held = reading.current;
      if (held !== null && held.element.compareDocumentPosition(target) & Node.DOCUMENT_POSITION_PRECEDING)
        held.top += moved;
    };
    box.addEventListener(farResizeEvent, farResized);
    const view = box.ownerDocument.defaultView;
    view?.addEventListener("pointerup", released, true);
    view?.addEventListener("pointercancel", released, true);
    view?.addEventListener("keydown", key, true);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
      box.removeEventListener(farResizeEvent, farResized);
      view?.removeEventListener("pointerup", released, true);
      view?.removeEventListener("pointercancel", released, true);
      view?.removeEventListener("keydown", key, true);
    };
  }, []);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const box = scroller.current;
      if (box === null) return;
      sticky.current.jump(box);
      reading.current = null;
      setAtEnd(sticky.current.atEnd(box));
      askIfNear();
    });
    return () => cancelAnimationFrame(frame);
  }, [scrollRequests]);

  const userInput = () => sticky.current.userInput(performance.now());

  const jump = () => {
    const box = scroller.current;
    if (box === null) return;
    if (!live) {
      jumpPending.current = true;
      onShowLatest();
      return;
    }
    sticky.current.jump(box);
    setAtEnd(sticky.current.atEnd(box));
  };

  return (
    <>
      <div
        ref={scroller}
        role="log"
        className="player-scroll h-full overflow-x-hidden overflow-y-scroll [overflow-anchor:none]"
        onScroll={(event) => {
          const now = performance.now();
          if (sticky.current.byUser(now)) onUserScroll?.();
          setAtEnd(sticky.current.onScroll(event.currentTarget, now));
          askIfNear();
        }}
        onWheel={userInput}
        onTouchStart={userInput}
        onTouchMove={userInput}
        onFocus={userInput}
        onPointerDown={() => sticky.current.userPointer(true, performance.now())}
      >
        {/* 48 rem within its 12 px insets: the header's and the composer's column. */}
        <div
          ref={content}
          className="mx-auto flex max-w-[49.5rem] flex-col gap-3 px-3 pt-3 pb-[calc(var(--ai-composer-height,0px)+0.75rem)]"
        >
          {children}
        </div>
      </div>
      {atEnd ? null : <JumpToLatestButton label={jumpLabel} onClick={jump} />}
    </>
  );
}

const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

// Keys typed into a field edit it; they do not scroll the log.
function isEditable(target: EventTarget | undefined): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || target.matches("input, textarea, select"));
}

// Where an element is in the box's scrolled content.
function contentTop(box: HTMLElement, element: HTMLElement): number {
  return element.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
}
