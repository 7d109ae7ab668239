// A streamed reply cut into blocks as it grows, so that a chunk costs what it
// adds: blocks before the last are settled and rendered once (memoised by
// their source), only the open last block is parsed again. Each complete line
// is scanned once.
//
// A block is rendered as Markdown only while it is shallow and small enough
// for one task on the page's main thread; anything deeper or larger is shown
// as its plain text. The parser and the renderer both recurse on nesting.

import {
  closesFence,
  containerPrefix,
  emptyShape,
  fenceOf,
  scanTags,
  withinDepth,
  type BlockShape,
} from "../../markdown/nesting";

// The open block is parsed again at every frame: past this size it waits as
// plain text, and is rendered once as Markdown when it has settled.
export const maxOpenMarkdownChars = 8 * 1024;
// A settled block past this size is rendered once, but as plain text.
export const maxMarkdownChars = 48 * 1024;

export interface ReplyBlock {
  source: string;
  settled: boolean;
  markdown: boolean;
}

export class ReplyBlocks {
  private text = "";
  private settled: ReplyBlock[] = [];
  private tailStart = 0;
  // Where the next unscanned line starts, and what the tail's lines so far say.
  private scanned = 0;
  private fence: string | null = null;
  private blankBefore = false;
  // The line still arriving has no line end before this.
  private noLineEndBefore = 0;
  private shape: BlockShape = emptyShape();

  // The blocks of `text`; the text of a stream usually extends the last one.
  update(text: string): readonly ReplyBlock[] {
    if (!grows(this.text, text)) this.reset();
    this.text = text;
    this.scanLines();
    return [...this.settled, this.tail()];
  }

  private reset() {
    this.settled = [];
    this.tailStart = 0;
    this.scanned = 0;
    this.noLineEndBefore = 0;
    this.fence = null;
    this.blankBefore = false;
    this.shape = emptyShape();
  }

  private scanLines() {
    const text = this.text;
    for (;;) {
      const end = text.indexOf("\n", Math.max(this.scanned, this.noLineEndBefore));
      if (end === -1) this.noLineEndBefore = text.length;
      const line = text.slice(this.scanned, end === -1 ? undefined : end);
      // A line whose first character says it starts a block settles the one
      // before, even while the line itself is still arriving.
      if (this.fence === null && this.blankBefore && line !== "" && line[0] !== " " && line[0] !== "\t") {
        this.settle(this.scanned);
      }
      if (end === -1) return;
      this.scanLine(line, this.shape);
      this.scanned = end + 1;
    }
  }

  private scanLine(line: string, shape: BlockShape) {
    if (this.fence !== null) {
      if (closesFence(line, this.fence)) this.fence = null;
      return;
    }
    if (line.trim() === "") {
      this.blankBefore = true;
      return;
    }
    this.blankBefore = false;
    const prefix = containerPrefix(line);
    shape.depth = Math.max(shape.depth, prefix.depth);
    this.fence = fenceOf(line, prefix.rest);
    if (this.fence === null) scanTags(line, shape);
  }

  private settle(at: number) {
    if (at > this.tailStart) {
      const source = this.text.slice(this.tailStart, at);
      this.settled.push({ source, settled: true, markdown: fits(source, this.shape, maxMarkdownChars) });
    }
    this.tailStart = at;
    this.blankBefore = false;
    this.shape = emptyShape();
  }

  private tail(): ReplyBlock {
    const source = this.text.slice(this.tailStart);
    if (source.length > maxOpenMarkdownChars) return { source, settled: false, markdown: false };
    // The line still arriving counts too: scanned on a copy, as it may change.
    const shape = { ...this.shape };
    const fence = this.fence;
    const blank = this.blankBefore;
    if (this.scanned < this.text.length) this.scanLine(this.text.slice(this.scanned), shape);
    this.fence = fence;
    this.blankBefore = blank;
    return { source, settled: false, markdown: fits(source, shape, maxOpenMarkdownChars) };
  }
}

function fits(source: string, shape: BlockShape, maxChars: number): boolean {
  return source.length <= maxChars && withinDepth(shape);
}

// Plain text in pieces of about `size` characters, cut after a line where one
// ends near the limit: a growing text keeps its earlier pieces unchanged.
export function plainPieces(text: string, size = plainPieceChars): string[] {
  return new PlainPieces(size).update(text);
}

export const plainPieceChars = 8 * 1024;

// The pieces of a growing text: only the last piece is cut again as it grows.
export class PlainPieces {
  private text = "";
  private pieces: string[] = [];
  // Where the last piece starts.
  private lastStart = 0;

  constructor(private readonly size = plainPieceChars) {}

  update(text: string): string[] {
    if (!grows(this.text, text)) {
      this.pieces = [];
      this.lastStart = 0;
    } else {
      this.pieces.pop();
    }
    this.text = text;
    const size = this.size;
    let start = this.lastStart;
    while (text.length - start > size) {
      // Only the piece's second half is searched for a line end.
      const newline = text.slice(start + size / 2, start + size).lastIndexOf("\n");
      const end = newline === -1 ? start + size : start + size / 2 + newline + 1;
      this.pieces.push(text.slice(start, end));
      start = end;
    }
    this.pieces.push(text.slice(start));
    this.lastStart = start;
    return [...this.pieces];
  }
}

// Whether `text` extends `before`: a streamed text only grows, so its start
// and the end of what came before are compared, not the whole text.
export function grows(before: string, text: string): boolean {
  if (text.length < before.length) return false;
  const edge = Math.min(before.length, 256);
  return (
    text.startsWith(before.slice(0, edge)) && text.startsWith(before.slice(before.length - edge), before.length - edge)
  );
}
