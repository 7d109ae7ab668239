// A reply's Markdown. The renderer is a lazy part; until it has compiled the
// text shows as it is.
import { memo, useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { loadLazyPart, type LazyPartModule } from "../../lazy/load";
import { usePortalContainer } from "../portal";
import { PlainText, RenderBoundary } from "../RenderBoundary";

type MarkdownPart = LazyPartModule<"assistant-markdown">;

let ready: MarkdownPart | null = null;
let loading: Promise<MarkdownPart> | null = null;

// What the first reply would meet first: the engine compiles each function of
// the parser chain when it first runs, which made the first reply's render
// several times slower than the next ones.
const warmUpText =
  "A **reply** with `code` and a [link](#x):\n\n- one\n- two\n\n1. first\n\n> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";

// Renders a small reply once, off the page, as a reply streams in.
function warmUp(part: MarkdownPart): void {
  const root = createRoot(document.createElement("div"));
  try {
    flushSync(() => root.render(<part.AssistantMarkdown text={warmUpText} streaming={true} portal={null} />));
  } catch {
    // Only a head start: the reply renders with its own fallback.
  } finally {
    root.unmount();
  }
}

// Compiles the renderer ahead of the first reply and runs it once in a task of
// its own; the plain text stays readable when the part cannot compile.
export function preloadMarkdown(): Promise<MarkdownPart> {
  loading ??= loadLazyPart("assistant-markdown").then((module) => {
    if (ready === null) setTimeout(() => warmUp(module), 0);
    ready = module;
    return module;
  });
  loading.catch(() => (loading = null));
  return loading;
}

// How long the conversation stays still before the blocks it brought into view take their turns.
const scrollQuietMs = 150;

// The user scrolls the conversation: what comes into view shows as its text until they stop.
export function holdMarkdownWhileScrolling(): void {
  ready?.holdTurns(performance.now() + scrollQuietMs);
}

function useMarkdownPart(): MarkdownPart | null {
  const [part, setPart] = useState<MarkdownPart | null>(ready);
  useEffect(() => {
    if (part !== null) return;
    let live = true;
    preloadMarkdown().then(
      (module) => {
        if (live) setPart(module);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [part]);
  return part;
}

export const MessageMarkdown = memo(function MessageMarkdown({
  text,
  streaming,
}: {
  text: string;
  streaming: boolean;
}) {
  const part = useMarkdownPart();
  const portal = usePortalContainer();
  if (part === null) return <PlainText text={text} />;
  return (
    <RenderBoundary fallback={() => <PlainText text={text} />}>
      <part.AssistantMarkdown text={text} streaming={streaming} portal={portal} />
    </RenderBoundary>
  );
});
