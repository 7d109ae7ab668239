import { describe, expect, it } from "vitest";
import { cutUtf8, parseSessionTitle, provisionalSessionTitle, sessionTitlePrompt } from "./session-title";

describe("parseSessionTitle", () => {
  it.each([
    ["a plain answer", '{"title":"Open the settings"}', "Open the settings"],
    ["blanks before the brace", '  \n{"title": "Check pump"}', "Check pump"],
    ["straight quotes and a full stop", '{"title":"\\"Open settings.\\""}', "Open settings"],
    ["curly quotes with a full stop inside", '{"title":"\u201cOpen settings.\u201d"}', "Open settings"],
    ["single curly and back quotes", '{"title":"\u2018`Reset pump`\u2019"}', "Reset pump"],
    ["trailing ?! and inner blanks", '{"title":"  Why   is it\\nred?!  "}', "Why is it red"],
    ["a title over 36 characters", `{"title":"${"x".repeat(40)}"}`, "x".repeat(36)],
    ["Chinese text", '{"title":"\u6253\u5f00\u8bbe\u7f6e\u3002"}', "\u6253\u5f00\u8bbe\u7f6e\u3002"],
    ["a second member", '{"title":"A","note":"b"}', null],
    ["text before the brace", 'Title: {"title":"A"}', null],
    ["a list", '[{"title":"A"}]', null],
    ["broken JSON", '{"title":"A"', null],
    ["a number title", '{"title":3}', null],
    ["only quotes and dots", '{"title":"\\"...\\""}', null],
    ["an empty answer", "", null],
  ])("%s", (_name, text, want) => {
    expect(parseSessionTitle(text)).toBe(want);
  });
});

it("makes a provisional title of single blanks and at most 36 characters", () => {
  expect(provisionalSessionTitle("  Open   the\tpump \n settings  ")).toBe("Open the pump settings");
  expect(provisionalSessionTitle("a".repeat(50))).toHaveLength(36);
  // Characters are code points: an emoji is never cut in half.
  expect(Array.from(provisionalSessionTitle("\u{1F600}".repeat(40)))).toHaveLength(36);
});

it.each([
  ["ASCII", "abc", 2, "ab"],
  ["two-byte characters at the edge", "\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9"],
  ["three-byte characters", "\u4e2d\u6587\u5b57", 8, "\u4e2d\u6587"],
  ["four-byte characters", "\u{1F600}\u{1F600}", 7, "\u{1F600}"],
  ["text that fits", "ok", 960, "ok"],
])("cuts %s on whole characters", (_n, text, bytes, want) => {
  expect(cutUtf8(text, bytes)).toBe(want);
  expect(new TextEncoder().encode(cutUtf8(text, bytes)).length).toBeLessThanOrEqual(bytes);
});

it("cuts a long Chinese message to at most 960 bytes", () => {
  const cut = cutUtf8("\u4e2d".repeat(400), 960);
  expect(cut).toBe("\u4e2d".repeat(320));
});

it("asks for a title of at most 36 characters in four lines", () => {
  const lines = sessionTitlePrompt.split("\n");
  expect(lines).toHaveLength(4);
  expect(lines[0]).toBe(
    "Generate a concise, single-line task title of at most 36 characters and under five words where possible.",
  );
  expect(lines[3].endsWith('exactly one string field named "title".')).toBe(true);
});
