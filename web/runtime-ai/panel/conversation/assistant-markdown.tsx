// The assistant's replies as Markdown (lazy part "assistant-markdown"): the
// renderer and its parser chain are compiled when the panel first needs them.
import { memo, useLayoutEffect, useReducer, useRef } from "react";
import { flushSync } from "react-dom";
import { defaultRehypePlugins, Streamdown, type Components } from "streamdown";
import { FarContent } from "./far-content";
import { claimTurn, waitTurn } from "./markdown-turns";
import { PlainPieces, ReplyBlocks, type ReplyBlock } from "./reply-blocks";
import { PlainText, RenderBoundary } from "../RenderBoundary";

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
// piece alone in the page's layout; pieces before the last are settled.
const PlainPiece = memo(function PlainPiece({ text, settled, far }: { text: string; settled: boolean; far: boolean }) {
  return (
    <FarContent settled={settled} text={text} far={far}>
      {text}
    </FarContent>
  );
});

// A block waiting for its turn (`waiting`) keeps its line breaks but folds runs of spaces: WebKit lays
// out text that keeps its spaces several times slower, a scrolled conversation brings many such
// blocks at once, and their Markdown follows within moments.
function PlainBlock({ source, open, waiting }: { source: string; open: boolean; waiting: boolean }) {
  const pieces = useRef<PlainPieces | null>(null);
  pieces.current ??= new PlainPieces();
  const shown = pieces.current.update(source);
  return (
    <div
      data-player-plain=""
      className={`break-words [overflow-wrap:anywhere] ${waiting ? "whitespace-pre-line" : "whitespace-pre-wrap"}`}
    >
      {/* One piece is set aside with the section around it, if ever: a box of its own would only cost. */}
      {shown.length === 1
        ? source
        : shown.map((piece, i) => (
            <PlainPiece key={i} text={piece} settled={!open || i < shown.length - 1} far={i < shown.length - 1} />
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
  // Queued in the commit that shows the block as its text: the queue never misses a waiting block.
  useLayoutEffect(() => {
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
    const open = streaming && !block.settled;
    if (!block.markdown || !turn) return <PlainBlock source={block.source} open={open} waiting={block.markdown} />;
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

export { holdTurns, turnsHeld, waitingTurns } from "./markdown-turns";

// Settled blocks go together in sections of about this much text: a section
// far outside the view is set aside as one (far-content.tsx), and a section
// that no longer changes is not rendered again.
export const sectionChars = 16 * 1024;

interface Section {
  start: number;
  blocks: readonly ReplyBlock[];
  settled: boolean;
}

// A block's section follows from the settled blocks before it, which never
// change: a block stays in its section as the reply grows. Full sections are
// kept from one update to the next, so that an update of a long reply builds
// and compares only its open end.
class ReplySections {
  private full: Section[] = [];
  // The blocks the full sections hold, and the last of them.
  private covered = 0;
  private lastCovered: ReplyBlock | null = null;

  update(blocks: readonly ReplyBlock[], streaming: boolean): Section[] {
    // Blocks cut again (a text that did not grow) start over.
    if (this.covered > blocks.length || (this.covered > 0 && blocks[this.covered - 1] !== this.lastCovered)) {
      this.full = [];
      this.covered = 0;
      this.lastCovered = null;
    }
    let start = this.covered;
    let chars = 0;
    for (let i = start; i < blocks.length; i++) {
      if (!blocks[i].settled) break;
      chars += blocks[i].source.length;
      if (chars >= sectionChars) {
        this.full.push({ start, blocks: blocks.slice(start, i + 1), settled: true });
        start = i + 1;
        chars = 0;
      }
    }
    this.covered = start;
    this.lastCovered = start > 0 ? blocks[start - 1] : null;
    if (start >= blocks.length) return [...this.full];
    const rest = blocks.slice(start);
    return [...this.full, { start, blocks: rest, settled: !streaming || rest.every((block) => block.settled) }];
  }
}

// New blocks and sections go before this: the engine restyles the whole of a
// box that stops being its parent's last child (the sheet has `:last-child`
// rules), which for a settled section meant all of it at once. Their spacing
// is therefore set between siblings (`*+*`), which the hidden last child
// leaves as it was.
function LastChild() {
  return <span hidden />;
}

function sectionText(section: Section): string {
  return section.blocks.map((block) => block.source).join("");
}

interface SectionProps {
  section: Section;
  streaming: boolean;
  portal: HTMLElement | null;
  // Not the reply's last section: the view, which shows a reply's end first, is elsewhere.
  far: boolean;
}

const ReplySection = memo(
  function ReplySection({ section, streaming, portal, far }: SectionProps) {
    return (
      <FarContent settled={section.settled} text={sectionText(section)} far={far} className="[&>*+*]:mt-4">
        {section.blocks.map((block, i) => (
          <MarkdownBlock key={section.start + i} block={block} streaming={streaming} portal={portal} />
        ))}
        <LastChild />
      </FarContent>
    );
  },
  (a, b) =>
    a.section.settled &&
    b.section.settled &&
    (a.section === b.section ||
      (a.section.start === b.section.start &&
        a.section.blocks.length === b.section.blocks.length &&
        a.section.blocks.every((block, i) => block.source === b.section.blocks[i].source))) &&
    a.portal === b.portal,
);

export interface AssistantMarkdownProps {
  text: string;
  streaming: boolean;
  portal: HTMLElement | null;
}

export const AssistantMarkdown = memo(
  function AssistantMarkdown({ text, streaming, portal }: AssistantMarkdownProps) {
    const blocks = useRef<ReplyBlocks | null>(null);
    blocks.current ??= new ReplyBlocks();
    const sections = useRef<ReplySections | null>(null);
    sections.current ??= new ReplySections();
    return (
      <div className="player-markdown min-w-0 break-words [&>*+*]:mt-4 [overflow-wrap:anywhere]">
        {sections.current.update(blocks.current.update(text), streaming).map((section, i, all) => (
          <ReplySection
            key={section.start}
            section={section}
            streaming={streaming}
            portal={portal}
            far={i < all.length - 1}
          />
        ))}
        <LastChild />
      </div>
    );
  },
  (a, b) => a.text === b.text && a.streaming === b.streaming && a.portal === b.portal,
);
