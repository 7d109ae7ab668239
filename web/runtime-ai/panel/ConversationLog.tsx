// The scrolling message area. It stays at its end while the user has not
// scrolled away (by their own input: see StickyScroll); the jump button shows
// whenever it is not at its end. Within a
// screen of its start it asks for the earlier messages it does not show yet,
// and keeps what the user reads where it was when they come.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { isAtEnd, nearStart, StickyScroll } from "./conversation-scroll";
import { JumpToLatestButton } from "./JumpToLatestButton";

export interface ConversationLogProps {
  children: ReactNode;
  scrollRequests: number;
  jumpLabel: string;
  // Changes when earlier messages are shown above the others.
  firstShown: number;
  // Shows the batch before the first shown message; null when there is none.
  onShowEarlier: (() => void) | null;
}

export function ConversationLog({
  children,
  scrollRequests,
  jumpLabel,
  firstShown,
  onShowEarlier,
}: ConversationLogProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const sticky = useRef(new StickyScroll());
  const [atEnd, setAtEnd] = useState(true);
  // The first shown message, where it was in the scrolled content when earlier ones were asked for.
  const anchor = useRef<{ element: HTMLElement; top: number; firstShown: number } | null>(null);
  // That message once the earlier ones are in: they change height as their Markdown comes, and the
  // lines the user reads stay where they are.
  const reading = useRef<{ element: HTMLElement; top: number } | null>(null);
  // The observer's and the frames' callbacks read the latest props.
  const showEarlier = useRef({ onShowEarlier, firstShown });
  showEarlier.current = { onShowEarlier, firstShown };

  // One batch at a time: the next is asked for once this one is in place.
  const askEarlierIfNear = () => {
    const box = scroller.current;
    const first = content.current?.firstElementChild;
    if (box === null || !(first instanceof HTMLElement) || anchor.current !== null) return;
    const { onShowEarlier, firstShown } = showEarlier.current;
    if (onShowEarlier === null || !nearStart(box)) return;
    anchor.current = { element: first, top: contentTop(box, first), firstShown };
    onShowEarlier();
  };

  useLayoutEffect(() => {
    const box = scroller.current;
    const held = anchor.current;
    if (box === null || held === null || (held.firstShown === firstShown && held.element.isConnected)) return;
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
        setAtEnd(isAtEnd(box));
        askEarlierIfNear();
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
    const view = box.ownerDocument.defaultView;
    view?.addEventListener("pointerup", released, true);
    view?.addEventListener("pointercancel", released, true);
    view?.addEventListener("keydown", key, true);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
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
      setAtEnd(true);
      askEarlierIfNear();
    });
    return () => cancelAnimationFrame(frame);
  }, [scrollRequests]);

  const userInput = () => sticky.current.userInput(performance.now());

  const jump = () => {
    const box = scroller.current;
    if (box === null) return;
    sticky.current.jump(box);
    setAtEnd(isAtEnd(box));
  };

  return (
    <>
      <div
        ref={scroller}
        role="log"
        className="player-scroll h-full overflow-x-hidden overflow-y-scroll [overflow-anchor:none]"
        onScroll={(event) => {
          setAtEnd(sticky.current.onScroll(event.currentTarget, performance.now()));
          askEarlierIfNear();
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
