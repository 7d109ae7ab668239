// Settled reply content far outside the scrolled view keeps only its text: its
// box keeps its measured height, its rendered content (DOM and React tree) is
// let go, and it is rendered again when it comes within a screen of the view.
// A growing reply so costs the page what is new and what is near, and a huge
// one holds its text, not its Markdown's nodes.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

// Sent by a box rendered again, its detail how much taller it became.
export const farResizeEvent = "player-far-resize";

// One observer per scrolling box; each target's callback says whether it is near.
const observers = new WeakMap<Element | Document, IntersectionObserver>();
const callbacks = new WeakMap<Element, (near: boolean, height: number) => void>();

export function FarContent({
  settled,
  text,
  far = false,
  className,
  children,
}: {
  settled: boolean;
  // What the content says, kept while it is set aside.
  text: string;
  // Content that comes whole where the view is not (the earlier part of a long reply) starts
  // aside at a guessed height: only what comes within a screen of the view is ever laid out.
  far?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  // The height it had when set aside; null while it is rendered.
  const [aside, setAside] = useState<number | null>(() => (far && settled ? guessedHeight(text) : null));
  const setAt = useRef<number | null>(null);
  useEffect(() => {
    const target = box.current;
    if (!settled || target === null) return;
    return watch(target, (near, height) => {
      // A box of no height is hidden itself (inside hidden content): nothing to let go.
      if (!near && height > 0) setAside(height);
      else if (near) setAside(null);
    });
  }, [settled]);
  useEffect(() => {
    if (!settled) setAside(null);
  }, [settled]);
  // Rendered again, its height may differ from the one it kept: the scrolling box is told, so that
  // the lines the user reads stay where they were.
  useLayoutEffect(() => {
    const before = setAt.current;
    setAt.current = aside;
    const target = box.current;
    if (before === null || aside !== null || target === null) return;
    const moved = target.getBoundingClientRect().height - before;
    if (Math.abs(moved) >= 0.5) target.dispatchEvent(new CustomEvent(farResizeEvent, { bubbles: true, detail: moved }));
  }, [aside]);
  return aside !== null ? (
    <div ref={box} data-player-aside="" style={{ height: `${aside}px` }}>
      <div hidden>{text}</div>
    </div>
  ) : (
    <div ref={box}>
      <div className={className}>{children}</div>
    </div>
  );
}

// Lines of about 80 characters, 20 px each: near enough for the scroll bar. Content rendered
// for the first time tells the log how far the guess was off.
const guessedLineChars = 80;
const guessedLinePx = 20;

export function guessedHeight(text: string): number {
  let lines = 0;
  for (let start = 0; ;) {
    const end = text.indexOf("\n", start);
    lines += Math.max(1, Math.ceil(((end === -1 ? text.length : end) - start) / guessedLineChars));
    if (end === -1) return lines * guessedLinePx;
    start = end + 1;
  }
}

function watch(target: HTMLElement, callback: (near: boolean, height: number) => void): () => void {
  const root = scrollingBox(target);
  let observer = observers.get(root ?? document);
  if (observer === undefined) {
    observer = new IntersectionObserver(onChange, { root, rootMargin: "100% 0px" });
    observers.set(root ?? document, observer);
  }
  callbacks.set(target, callback);
  observer.observe(target);
  return () => {
    observer.unobserve(target);
    callbacks.delete(target);
  };
}

function onChange(entries: IntersectionObserverEntry[]) {
  for (const entry of entries) callbacks.get(entry.target)?.(entry.isIntersecting, entry.boundingClientRect.height);
}

// The panel's scrolling box around the content (read from its class: a style
// read here would lay the page out at every mount); null for the page's viewport.
function scrollingBox(element: Element): Element | null {
  return element.closest(".player-scroll");
}
