// The scrolling message area. It stays at its end while the user has not
// scrolled away (by their own input: see StickyScroll); the jump button shows
// whenever it is not at its end. It shows a window of the messages: within a
// screen of its start it asks for the batch before, within a screen of its
// end for the batch after, and keeps what the user reads where it was when
// they come and others go (log-anchor.ts).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { farResizeEvent } from "./far-content";
import { JumpToLatestButton } from "./JumpToLatestButton";
import { LogAnchor } from "./log-anchor";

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
  // The observer's and the frames' callbacks read the latest props.
  const latest = useRef({ onShowEarlier, onShowLater, windowKey });
  latest.current = { onShowEarlier, onShowLater, windowKey };
  const [anchor] = useState(() => new LogAnchor(() => latest.current));
  const sticky = anchor.sticky;
  const [atEnd, setAtEnd] = useState(true);

  const askIfNear = () => {
    const box = scroller.current;
    const list = content.current;
    if (box !== null && list !== null) anchor.askIfNear(box, list, performance.now());
  };

  useLayoutEffect(() => {
    sticky.setLive(live);
    const box = scroller.current;
    // Before the frame is painted: the user sees the same lines, or the end while it is followed.
    if (box !== null && anchor.committed(box, content.current, live)) setAtEnd(true);
  });

  useLayoutEffect(() => {
    const box = scroller.current;
    const list = content.current;
    if (box === null || list === null) return;
    // Scrolling inside the observer's delivery lays out blocks the engine skipped off screen, and
    // the size change that follows reaches the page as a "ResizeObserver loop" error: the box is
    // pinned on the next frame instead.
    let frame = 0;
    const observer = new ResizeObserver(() => {
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setAtEnd(anchor.resized(box, list, performance.now()));
      });
    });
    observer.observe(box);
    observer.observe(list);
    // A pointer pressed in the box may be let go anywhere; keys scroll the box last clicked even when the
    // focus is outside it.
    const released = () => sticky.userPointer(false, performance.now());
    const key = (event: KeyboardEvent) => {
      if (SCROLL_KEYS.has(event.key) && !isEditable(event.composedPath()[0])) sticky.userInput(performance.now());
    };
    // Content above the view that changed height moves what the user reads by as much.
    const farResized = (event: Event) => anchor.farResized(box, event.target, (event as CustomEvent<number>).detail);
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
  }, [anchor, sticky]);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const box = scroller.current;
      const list = content.current;
      if (box !== null && list !== null) setAtEnd(anchor.toEnd(box, list, performance.now()));
    });
    return () => cancelAnimationFrame(frame);
  }, [anchor, scrollRequests]);

  const userInput = () => sticky.userInput(performance.now());

  const jump = () => {
    const box = scroller.current;
    if (box === null) return;
    const atEnd = anchor.jump(box, live, onShowLatest);
    if (atEnd !== null) setAtEnd(atEnd);
  };

  return (
    <>
      <div
        ref={scroller}
        role="log"
        className="player-scroll h-full overflow-x-hidden overflow-y-scroll [overflow-anchor:none]"
        onScroll={(event) => {
          const now = performance.now();
          if (sticky.byUser(now)) onUserScroll?.();
          setAtEnd(sticky.onScroll(event.currentTarget, now));
          askIfNear();
        }}
        onWheel={userInput}
        onTouchStart={userInput}
        onTouchMove={userInput}
        onFocus={userInput}
        onPointerDown={() => sticky.userPointer(true, performance.now())}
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
