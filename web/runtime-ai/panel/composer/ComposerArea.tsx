// The body with the composer laid over its lower edge. The composer's height
// goes into --ai-composer-height so that the body can pad its end by it.
import { useLayoutEffect, useRef, type ReactNode } from "react";

export function ComposerArea({ body, composer }: { body: ReactNode; composer: ReactNode }) {
  const area = useRef<HTMLDivElement>(null);
  const block = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const container = area.current;
    const el = block.current;
    if (container === null || el === null) return;
    const write = () =>
      container.style.setProperty("--ai-composer-height", `${Math.ceil(el.getBoundingClientRect().height)}px`);
    const observer = new ResizeObserver(write);
    observer.observe(el);
    write();
    return () => observer.disconnect();
  }, []);
  return (
    <div
      ref={area}
      className="relative min-h-0 flex-1 overflow-hidden"
      style={{ "--ai-composer-height": "0px" } as React.CSSProperties}
    >
      <div className="h-full">{body}</div>
      <div className="pointer-events-none absolute inset-x-0 bottom-0 z-10 px-3 pb-3">
        {/* Hides what scrolls beneath the composer, from below its rounded corners to the bottom. */}
        <div aria-hidden="true" className="absolute inset-x-0 top-(--radius-2xl) bottom-0 bg-background" />
        <div ref={block} className="relative mx-auto max-w-[48rem]">
          {composer}
        </div>
      </div>
    </div>
  );
}
