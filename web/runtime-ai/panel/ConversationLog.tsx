// The scrolling message area. It stays at its end while the user has not
// scrolled away; the jump button shows whenever it is not at its end.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { isAtEnd, StickyScroll } from "./conversation-scroll";
import { JumpToLatestButton } from "./JumpToLatestButton";

export interface ConversationLogProps {
  children: ReactNode;
  scrollRequests: number;
  jumpLabel: string;
}

export function ConversationLog({ children, scrollRequests, jumpLabel }: ConversationLogProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const sticky = useRef(new StickyScroll());
  const [atEnd, setAtEnd] = useState(true);

  useLayoutEffect(() => {
    const box = scroller.current;
    if (box === null || content.current === null) return;
    // Scrolling inside the observer's delivery lays out blocks the engine skipped off screen, and
    // the size change that follows reaches the page as a "ResizeObserver loop" error: the box is
    // pinned on the next frame instead.
    let frame = 0;
    const observer = new ResizeObserver(() => {
      sticky.current.holdPosition(box);
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        sticky.current.onResize(box);
        setAtEnd(isAtEnd(box));
      });
    });
    observer.observe(box);
    observer.observe(content.current);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, []);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const box = scroller.current;
      if (box === null) return;
      sticky.current.jump(box);
      setAtEnd(true);
    });
    return () => cancelAnimationFrame(frame);
  }, [scrollRequests]);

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
        onScroll={(event) => setAtEnd(sticky.current.onScroll(event.currentTarget))}
      >
        <div
          ref={content}
          className="mx-auto flex max-w-[48rem] flex-col gap-3 px-3 pt-3 pb-[calc(var(--ai-composer-height,0px)+0.75rem)]"
        >
          {children}
        </div>
      </div>
      {atEnd ? null : <JumpToLatestButton label={jumpLabel} onClick={jump} />}
    </>
  );
}
