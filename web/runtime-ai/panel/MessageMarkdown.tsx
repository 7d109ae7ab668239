// A reply's Markdown. The renderer is a lazy part; until it has compiled the
// text shows as it is.
import { memo, useEffect, useState } from "react";
import { loadLazyPart, type LazyPartModule } from "../lazy/load";
import { usePortalContainer } from "./portal";

type MarkdownPart = LazyPartModule<"assistant-markdown">;

let ready: MarkdownPart | null = null;

function useMarkdownPart(): MarkdownPart | null {
  const [part, setPart] = useState<MarkdownPart | null>(ready);
  useEffect(() => {
    if (part !== null) return;
    let live = true;
    loadLazyPart("assistant-markdown").then(
      (module) => {
        ready = module;
        if (live) setPart(module);
      },
      // The plain text stays readable when the part cannot compile.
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
  if (part === null) return <div className="break-words whitespace-pre-wrap [overflow-wrap:anywhere]">{text}</div>;
  return <part.AssistantMarkdown text={text} streaming={streaming} portal={portal} />;
});
