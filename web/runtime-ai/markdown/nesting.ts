// How deeply a Markdown text nests: block quotes, list items and HTML
// elements. The parsers and renderers recurse on nesting, so a text deeper
// than a limit is shown as its plain text (replies) or refused (documents).

// Quotes, list items and HTML elements nested deeper than this are not parsed.
export const maxMarkdownDepth = 32;
// What the lines of a text so far say: the deepest line's containers, the
// open HTML elements and the most that were open at once.
export interface BlockShape {
  depth: number;
  tagDepth: number;
  maxTagDepth: number;
}

const voidTags = new Set([
  "area",
  "base",
  "br",
  "col",
  "embed",
  "hr",
  "img",
  "input",
  "link",
  "meta",
  "source",
  "track",
  "wbr",
]);
const tagPattern = /<(\/?)([A-Za-z][A-Za-z0-9-]*)\b[^<>]*?(\/?)>/g;
const listMarker = /^(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$)/;

// Containers at the start of a line ("> - 1. "), with every two columns of
// indentation counted as one list level; also where the line's own text starts.
export function containerPrefix(line: string): { depth: number; rest: number } {
  let depth = 0;
  let indent = 0;
  let i = 0;
  for (;;) {
    const start = i;
    while (i < line.length && (line[i] === " " || line[i] === "\t")) i++;
    indent += i - start;
    if (line[i] === ">") {
      depth++;
      i++;
      continue;
    }
    const marker = listMarker.exec(line.slice(i, i + 11));
    if (marker === null) break;
    depth++;
    i += marker[0].length;
  }
  return { depth: depth + Math.floor(indent / 2), rest: i };
}

export function fenceOf(line: string, from: number): string | null {
  const match = /^(`{3,}|~{3,})/.exec(line.slice(from, from + 64));
  if (match === null) return null;
  // A backtick fence's info string holds no backtick.
  if (match[1][0] === "`" && line.indexOf("`", from + match[1].length) !== -1) return null;
  return match[1];
}

export function closesFence(line: string, fence: string): boolean {
  let i = 0;
  while (i < line.length && (line[i] === " " || line[i] === "\t" || line[i] === ">")) i++;
  let n = 0;
  while (line[i + n] === fence[0]) n++;
  return n >= fence.length && line.slice(i + n).trim() === "";
}

export function scanTags(line: string, shape: BlockShape) {
  if (line.indexOf("<") === -1) return;
  tagPattern.lastIndex = 0;
  for (let m = tagPattern.exec(line); m !== null; m = tagPattern.exec(line)) {
    if (m[1] === "/") shape.tagDepth = Math.max(0, shape.tagDepth - 1);
    else if (m[3] !== "/" && !voidTags.has(m[2].toLowerCase())) {
      shape.tagDepth++;
      shape.maxTagDepth = Math.max(shape.maxTagDepth, shape.tagDepth);
    }
  }
}

export function emptyShape(): BlockShape {
  return { depth: 0, tagDepth: 0, maxTagDepth: 0 };
}

export function withinDepth(shape: BlockShape): boolean {
  return shape.depth <= maxMarkdownDepth && shape.maxTagDepth <= maxMarkdownDepth;
}

// The nesting of a whole text, its fenced code aside.
export function markdownShape(text: string): BlockShape {
  const shape = emptyShape();
  let fence: string | null = null;
  for (let start = 0; start <= text.length;) {
    let end = text.indexOf("\n", start);
    if (end === -1) end = text.length;
    const line = text.slice(start, end);
    start = end + 1;
    if (fence !== null) {
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    const prefix = containerPrefix(line);
    shape.depth = Math.max(shape.depth, prefix.depth);
    fence = fenceOf(line, prefix.rest);
    if (fence === null) scanTags(line, shape);
  }
  return shape;
}
