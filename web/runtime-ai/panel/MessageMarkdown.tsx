// A reply's Markdown. The renderer is a lazy part; until it has compiled the
// text shows as it is.
import { memo, useEffect, useState } from "react";
import { loadLazyPart, type LazyPartModule } from "../lazy/load";
import { usePortalContainer } from "./portal";
import { PlainText, RenderBoundary } from "./RenderBoundary";

type MarkdownPart = LazyPartModule<"assistant-markdown">;

let ready: MarkdownPart | null = null;
let loading: Promise<MarkdownPart> | null = null;

// Compiles the renderer ahead of the first reply; the plain text stays
// readable when the part cannot compile.
export function preloadMarkdown(): Promise<MarkdownPart> {
  loading ??= loadLazyPart("assistant-markdown").then((module) => (ready = module));
  loading.catch(() => (loading = null));
  return loading;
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
