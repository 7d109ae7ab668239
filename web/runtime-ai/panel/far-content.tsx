// Settled reply content far outside the scrolled view is neither laid out
// nor painted again as the reply grows: its box keeps its measured height and
// its content stays in the DOM (the message's text, hidden) until it comes
// within a screen of the view. A growing reply so costs the page what is new
// and what is near, not the whole reply at every chunk.
import { useEffect, useRef, type ReactNode } from "react";

// One observer per scrolling box; each target's content is what it hides.
const observers = new WeakMap<Element | Document, IntersectionObserver>();
const contents = new WeakMap<Element, HTMLElement>();

export function FarContent({
  settled,
  className,
  children,
}: {
  settled: boolean;
  className?: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const target = box.current;
    const inner = content.current;
    if (!settled || target === null || inner === null) return;
    return watch(target, inner);
  }, [settled]);
  return (
    <div ref={box}>
      <div ref={content} className={className}>
        {children}
      </div>
    </div>
  );
}

function watch(target: HTMLElement, inner: HTMLElement): () => void {
  const root = scrollingBox(target);
  let observer = observers.get(root ?? document);
  if (observer === undefined) {
    observer = new IntersectionObserver(onChange, { root, rootMargin: "100% 0px" });
    observers.set(root ?? document, observer);
  }
  contents.set(target, inner);
  observer.observe(target);
  return () => {
    observer.unobserve(target);
    contents.delete(target);
    show(target, inner);
  };
}

function onChange(entries: IntersectionObserverEntry[]) {
  for (const entry of entries) {
    const target = entry.target as HTMLElement;
    const inner = contents.get(target);
    if (inner === undefined) continue;
    if (entry.isIntersecting) show(target, inner);
    // A box of no height is hidden itself (inside hidden content): nothing to keep.
    else if (entry.boundingClientRect.height > 0 && inner.style.display !== "none") {
      target.style.height = `${entry.boundingClientRect.height}px`;
      inner.style.display = "none";
    }
  }
}

function show(target: HTMLElement, inner: HTMLElement) {
  if (inner.style.display !== "none") return;
  inner.style.display = "";
  target.style.height = "";
}

// The panel's scrolling box around the content (read from its class: a style
// read here would lay the page out at every mount); null for the page's viewport.
function scrollingBox(element: Element): Element | null {
  return element.closest(".player-scroll");
}
