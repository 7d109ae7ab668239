// The assistant's replies as Markdown (lazy part "assistant-markdown"): the
// renderer and its parser chain are compiled when the panel first needs them.
import { memo, useEffect, useReducer, useRef } from "react";
import { flushSync } from "react-dom";
import { defaultRehypePlugins, Streamdown, type Components } from "streamdown";
import { claimTurn, waitTurn } from "./markdown-turns";
import { PlainPieces, ReplyBlocks, type ReplyBlock } from "./reply-blocks";
import { PlainText, RenderBoundary } from "./RenderBoundary";

// Everything allowed by prefix and protocol, data images too; a link the
// hardening still refuses stays as its text.
type Plugins = NonNullable<Parameters<typeof Streamdown>[0]["rehypePlugins"]>;
const [hardenPlugin, hardenDefaults] = defaultRehypePlugins.harden as [unknown, object];
const rehypePlugins = Object.entries(defaultRehypePlugins).map(([name, plugin]) =>
  name === "harden"
    ? [
        hardenPlugin,
        {
          ...hardenDefaults,
          allowedImagePrefixes: ["*"],
          allowedLinkPrefixes: ["*"],
          allowedProtocols: ["*"],
          allowDataImages: true,
          linkBlockPolicy: "text-only",
          imageBlockPolicy: "text-only",
        },
      ]
    : plugin,
) as Plugins;
// Without a "<" a block holds no HTML, and the HTML pass (the costliest of
// the chain) would change nothing.
const plainRehypePlugins = rehypePlugins.filter((_plugin, i) => Object.keys(defaultRehypePlugins)[i] !== "raw");

// Images never load from a reply: they read as their alternative text.
const components: Components = {
  img: ({ alt }) => <>{typeof alt === "string" ? alt : ""}</>,
};

const controls = { table: { fullscreen: false } } as const;
const linkSafety = { enabled: false } as const;
// The blocks are cut here already.
const oneBlock = (markdown: string) => [markdown];

// A large text as pieces of its own, so that a growing one changes its last
// piece alone in the page's layout.
const PlainPiece = memo(function PlainPiece({ text }: { text: string }) {
  return <div>{text}</div>;
});

function PlainBlock({ source }: { source: string }) {
  const pieces = useRef<PlainPieces | null>(null);
  pieces.current ??= new PlainPieces();
  return (
    <div data-player-plain="" className="break-words whitespace-pre-wrap [overflow-wrap:anywhere]">
      {pieces.current.update(source).map((piece, i) => (
        <PlainPiece key={i} text={piece} />
      ))}
    </div>
  );
}

interface BlockProps {
  block: ReplyBlock;
  streaming: boolean;
  portal: HTMLElement | null;
}

// Whether the block has had its turn to render as Markdown; until then it
// shows as its text.
function useMarkdownTurn(wanted: boolean): boolean {
  const granted = useRef(false);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  if (wanted && !granted.current && claimTurn()) granted.current = true;
  const waiting = wanted && !granted.current;
  useEffect(() => {
    if (!waiting) return;
    return waitTurn(() => {
      granted.current = true;
      flushSync(rerender);
    });
  }, [waiting]);
  return granted.current;
}

const MarkdownBlock = memo(
  function MarkdownBlock({ block, streaming, portal }: BlockProps) {
    const turn = useMarkdownTurn(block.markdown);
    if (!block.markdown || !turn) return <PlainBlock source={block.source} />;
    const open = streaming && !block.settled;
    return (
      <RenderBoundary fallback={() => <PlainText text={block.source} />}>
        <Streamdown
          mode={open ? "streaming" : "static"}
          parseIncompleteMarkdown={open}
          parseMarkdownIntoBlocksFn={oneBlock}
          isAnimating={open}
          rehypePlugins={block.source.includes("<") ? rehypePlugins : plainRehypePlugins}
          components={components}
          controls={controls}
          linkSafety={linkSafety}
          portal={portal}
        >
          {block.source}
        </Streamdown>
      </RenderBoundary>
    );
  },
  (a, b) =>
    a.block.source === b.block.source &&
    a.block.markdown === b.block.markdown &&
    a.block.settled === b.block.settled &&
    (a.block.settled || a.streaming === b.streaming) &&
    a.portal === b.portal,
);

export { waitingTurns } from "./markdown-turns";

// Past this size the blocks off screen are neither laid out nor painted
// again as the reply grows (panel.css); shorter replies keep the plain flow.
export interface AssistantMarkdownProps {
  text: string;
  streaming: boolean;
  portal: HTMLElement | null;
}

export const AssistantMarkdown = memo(
  function AssistantMarkdown({ text, streaming, portal }: AssistantMarkdownProps) {
    const blocks = useRef<ReplyBlocks | null>(null);
    blocks.current ??= new ReplyBlocks();
    return (
      <div className="player-markdown min-w-0 space-y-4 break-words [overflow-wrap:anywhere]">
        {blocks.current.update(text).map((block, i) => (
          <MarkdownBlock key={i} block={block} streaming={streaming} portal={portal} />
        ))}
      </div>
    );
  },
  (a, b) => a.text === b.text && a.streaming === b.streaming && a.portal === b.portal,
);
