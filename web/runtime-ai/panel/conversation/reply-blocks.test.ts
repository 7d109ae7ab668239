import { describe, expect, it } from "vitest";
import { maxMarkdownChars, maxOpenMarkdownChars, PlainPieces, plainPieces, ReplyBlocks } from "./reply-blocks";

const sample = [
  "# Pump\n\n",
  "The pump **P-101** runs.\nSecond line.\n\n",
  "```ts\nconst a = 1;\n\n\nconst b = 2;\n```\n\n",
  "- one\n- two\n\n  still two\n\n",
  "> quoted\n> more\n\n",
  "| a | b |\n|---|---|\n| 1 | 2 |\n\n",
  "End.",
];
const text = sample.join("");

function streamed(full: string, size: number) {
  const blocks = new ReplyBlocks();
  let out = blocks.update("");
  for (let i = 0; i < full.length; i += size) out = blocks.update(full.slice(0, i + size));
  return out;
}

describe("ReplyBlocks", () => {
  it("cuts at blank lines before unindented text, never inside a fence or an item's continuation", () => {
    const blocks = new ReplyBlocks().update(text);
    expect(blocks.map((b) => b.source)).toEqual(sample);
    expect(blocks.map((b) => b.settled)).toEqual([...sample.slice(1).map(() => true), false]);
    expect(blocks.every((b) => b.markdown)).toBe(true);
  });

  it("gives the same blocks however the text arrives", () => {
    const whole = new ReplyBlocks().update(text);
    for (const size of [1, 2, 3, 5, 8, 13, 64]) expect(streamed(text, size)).toEqual(whole);
  });

  it("starts again when the text is replaced rather than extended", () => {
    const blocks = new ReplyBlocks();
    blocks.update(text);
    expect(blocks.update("Other.\n\nText").map((b) => b.source)).toEqual(["Other.\n\n", "Text"]);
  });

  it.each([
    ["quotes on one line", "> ".repeat(10_000) + "x"],
    ["quotes on lines", Array.from({ length: 200 }, (_, i) => "> ".repeat(i + 1) + "x").join("\n")],
    ["list markers on one line", "- ".repeat(10_000) + "x"],
    ["indented list items", Array.from({ length: 100 }, (_, i) => "  ".repeat(i) + "- x").join("\n")],
    ["nested divs", "<div>".repeat(10_000) + "x" + "</div>".repeat(10_000)],
    ["nested divs on lines", "<div>\n".repeat(100) + "x"],
  ])("shows %s past the depth limit as plain text, settled or open", (_name, deep) => {
    const open = new ReplyBlocks().update("Intro.\n\n" + deep);
    expect(open.map((b) => b.markdown)).toEqual([true, false]);
    const settled = new ReplyBlocks().update("Intro.\n\n" + deep + "\n\nAfter.");
    expect(settled.map((b) => b.markdown)).toEqual([true, false, true]);
  });

  it("keeps shallow nesting and balanced HTML as Markdown", () => {
    const shallow = "> > > - - 1. x\n\n" + "<div><span>a</span><br><img src=x /></div>\n".repeat(100);
    expect(new ReplyBlocks().update(shallow).every((b) => b.markdown)).toBe(true);
  });

  it("waits as plain text while a large block is open, and renders it as Markdown once settled", () => {
    const code = "```\n" + "let x = 1;\n".repeat(Math.ceil(maxOpenMarkdownChars / 11) + 10);
    expect(new ReplyBlocks().update(code)[0].markdown).toBe(false);
    const closed = new ReplyBlocks().update(code + "```\n\nDone.");
    expect(closed.map((b) => b.markdown)).toEqual([true, true]);
    const huge = "x".repeat(maxMarkdownChars + 1) + "\n\nDone.";
    expect(new ReplyBlocks().update(huge).map((b) => b.markdown)).toEqual([false, true]);
  });
});

describe("plainPieces", () => {
  it("cuts after a line near the limit, else at the limit, and keeps earlier pieces as the text grows", () => {
    const lines = "a line of text\n".repeat(2000);
    const pieces = plainPieces(lines, 1000);
    expect(pieces.join("")).toBe(lines);
    expect(pieces.slice(0, -1).every((p) => p.endsWith("\n") && p.length <= 1000 && p.length > 500)).toBe(true);
    const line = "y".repeat(5500);
    expect(plainPieces(line, 1000).map((p) => p.length)).toEqual([1000, 1000, 1000, 1000, 1000, 500]);
    const grown = plainPieces(lines + "more", 1000);
    expect(grown.slice(0, pieces.length - 1)).toEqual(pieces.slice(0, -1));
  });
});

describe("PlainPieces", () => {
  it("cuts a growing text as it would cut the whole, and starts again when the text is replaced", () => {
    const long = "a word ".repeat(3000) + "\n" + "z".repeat(9000) + "\nend";
    const pieces = new PlainPieces(1000);
    let out: string[] = [];
    for (let end = 0; end <= long.length; end += 137) out = pieces.update(long.slice(0, end));
    out = pieces.update(long);
    expect(out).toEqual(plainPieces(long, 1000));
    expect(out.join("")).toBe(long);
    expect(pieces.update("other")).toEqual(["other"]);
  });
});
