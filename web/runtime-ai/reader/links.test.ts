import { describe, expect, it } from "vitest";
import { failureText, lineNeedle, plainMarkdown, resolveManualLink, sortedDocuments } from "./links";

describe("resolveManualLink", () => {
  const resolved: [string, string, string, string][] = [
    // current document, link, path, fragment
    ["guide/setup.md", "wiring.md#power", "guide/wiring.md", "power"],
    ["guide/setup.md", "../faq.md", "faq.md", ""],
    ["guide/setup.md", "/docs/a.pdf#page=3", "docs/a.pdf", "page=3"],
    ["guide/setup.md", "#step-2", "guide/setup.md", "step-2"],
    ["guide/setup.md", "", "guide/setup.md", ""],
    ["guide/setup.md", "./a/./b/..//c.md", "guide/a/c.md", ""],
    ["guide/setup.md", "x.md#one#two", "guide/x.md", "one"],
    ["guide/setup.md", "sub%2Fdeep.md#caf%C3%A9", "guide/sub/deep.md", "café"],
    ["guide/setup.md", "my%20file.md", "guide/my file.md", ""],
    ["top.md", "img/x.png", "img/x.png", ""],
  ];
  it.each(resolved)("in %s, %s → %s #%s", (current, link, path, fragment) => {
    expect(resolveManualLink(current, link)).toEqual({ path, fragment });
  });

  const refused: [string, string, string][] = [
    ["guide/setup.md", "../../x.md", "Link leaves the manual directory."],
    ["top.md", "../x.md", "Link leaves the manual directory."],
    ["guide/setup.md", "https://example.test/a.md", "Only manual links are supported."],
    ["guide/setup.md", "MAILTO:someone", "Only manual links are supported."],
    ["guide/setup.md", "a+b.c-d_e:x", "Only manual links are supported."],
    ["guide/setup.md", "//host/a.md", "Only manual links are supported."],
    ["guide/setup.md", "javascript:alert(1)", "Only manual links are supported."],
    ["guide/setup.md", "a\\b.md", "Invalid manual path."],
    ["guide/setup.md", "a%5Cb.md", "Invalid manual path."],
    ["guide/setup.md", "a%00.md", "Invalid manual path."],
    ["guide/setup.md", "a.md?x=1", "Invalid manual path."],
    ["guide/setup.md", "C%3A/x.md", "Invalid manual path."],
    ["guide/setup.md", "1ab:c.md", "Invalid manual path."],
  ];
  it.each(refused)("in %s, %s fails with %s", (current, link, text) => {
    expect(() => resolveManualLink(current, link)).toThrow(new Error(text));
  });

  it("passes a malformed escape on as the decoder's own error", () => {
    expect(() => resolveManualLink("a.md", "bad%E0.md")).toThrow(URIError);
    expect(() => resolveManualLink("a.md", "ok.md#%zz")).toThrow(URIError);
  });
});

describe("reader text rules", () => {
  it("lists Markdown and PDF documents only, in code-unit order", () => {
    expect(sortedDocuments(["a.md", "B.PDF", "img/x.png", ".search.sqlite", "c.Markdown", "Z.txt", "b.md"])).toEqual([
      "B.PDF",
      "a.md",
      "b.md",
      "c.Markdown",
    ]);
  });

  it("writes an error as name and message and a native text as it is", () => {
    expect(failureText(new Error("No running app is selected."))).toBe("Error: No running app is selected.");
    expect(failureText(new DOMException("stopped", "AbortError"))).toBe("AbortError: stopped");
    expect(failureText("Manual cache changed; reopen documents or start a new task")).toBe(
      "Manual cache changed; reopen documents or start a new task",
    );
  });

  it.each([
    ["## Step **two** `now`", "Step two now"],
    ["> - * quoted item", "quoted item"],
    ["   ", ""],
    ["---", ""],
    ["plain # text", "plain # text"],
  ])("line %j is looked for as %j", (line, needle) => {
    expect(lineNeedle(`first\n${line}\nlast`, 2)).toBe(needle);
  });
});

describe("plainMarkdown", () => {
  it.each([
    ["## Pump control", "Pump control"],
    ["| Mode | Range |\n|---|:---:|\n| auto | 0–100 % |", "Mode Range auto 0–100 %"],
    ["- Press **Start**\n- Wait", "Press Start Wait"],
    ["a | b in prose", "a b in prose"],
  ])("search hit %j reads as %j", (text, plain) => {
    expect(plainMarkdown(text)).toBe(plain);
  });
});
