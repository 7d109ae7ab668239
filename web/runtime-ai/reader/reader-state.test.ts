import { describe, expect, it } from "vitest";
import {
  initialReaderState,
  readerContent,
  readerTransition,
  type ReaderEvent,
  type ReaderState,
} from "./reader-state";
import type { ReaderSearchPage, ReaderSnapshot } from "./reader-services";

const snapshot = (version = "v1"): ReaderSnapshot => ({
  version,
  archiveSha256: "f".repeat(64),
  files: { "b.md": 1, "A.pdf": 1, "img/x.png": 1, ".search.sqlite": 1 },
  currentKey: "k",
  offline: false,
});
const synced = snapshot();
const page = (offset: number, nextOffset: number | null): ReaderSearchPage => ({
  total: 25,
  offset,
  nextOffset,
  results: [],
});
const bytes = new Uint8Array([1]);

// States a reader passes through, each built from the one before by its events.
const run = (state: ReaderState, ...events: ReaderEvent[]) => events.reduce(readerTransition, state);
const fresh = initialReaderState("k");
const listing = run(fresh, { type: "synced", snapshot: synced });
const readingMarkdown = run(
  listing,
  { type: "documentOpened", path: "b.md" },
  { type: "markdownLoaded", path: "b.md", text: "# B" },
);
const readingPdf = run(listing, { type: "documentOpened", path: "A.pdf" }, { type: "pdfLoaded", path: "A.pdf", bytes });
const searching = run(
  listing,
  { type: "searchInputChanged", text: "  pump " },
  { type: "searchSubmitted" },
  { type: "searchLoaded", page: page(10, 20) },
);
// A search whose page is not there yet.
const pending = run(listing, { type: "searchInputChanged", text: "x" }, { type: "searchSubmitted" });
const failed = run(listing, { type: "failed", text: "Error: gone" });

describe("reader transitions", () => {
  const cases: [string, ReaderState, ReaderEvent, Partial<ReaderState>][] = [
    // name, from, event, fields that differ afterwards
    [
      "a synchronisation lists documents only, in code-unit order",
      fresh,
      { type: "synced", snapshot: synced },
      { snapshot: synced, documents: ["A.pdf", "b.md"] },
    ],
    [
      "a list entry opens its document at the top",
      listing,
      { type: "documentOpened", path: "b.md" },
      { selection: { path: "b.md", fragment: "" }, openedItem: "document:b.md" },
    ],
    [
      "a PDF hit opens at its page",
      searching,
      { type: "hitOpened", hit: { path: "A.pdf", page: 5, line: 3, startLine: 1, heading: "", text: "" } },
      { selection: { path: "A.pdf", fragment: "page=5" }, openedItem: "hit:A.pdf:5:3" },
    ],
    [
      "a Markdown hit opens at its line",
      searching,
      { type: "hitOpened", hit: { path: "b.md", page: null, line: 42, startLine: 40, heading: "H", text: "" } },
      { selection: { path: "b.md", fragment: "line=42" }, openedItem: "hit:b.md:line:42" },
    ],
    [
      "a submitted search trims its words and starts at 0",
      run(listing, { type: "searchInputChanged", text: " a b " }),
      { type: "searchSubmitted" },
      { search: { query: "a b", offset: 0 } },
    ],
    [
      "a blank search shows the list again",
      run(searching, { type: "searchInputChanged", text: "  " }),
      { type: "searchSubmitted" },
      { search: null, searchResult: null },
    ],
    [
      "submitting clears the error line",
      run(failed, { type: "searchInputChanged", text: "x" }),
      { type: "searchSubmitted" },
      { error: "", search: { query: "x", offset: 0 } },
    ],
    [
      "Clear ends the search and empties the field",
      searching,
      { type: "searchCleared" },
      { search: null, searchInput: "", searchResult: null },
    ],
    [
      "Previous from offset 10 goes to offset 0",
      searching,
      { type: "previousPage" },
      { search: { query: "pump", offset: 0 }, searchResult: null },
    ],
    [
      "Next goes to the page's next offset",
      searching,
      { type: "nextPage" },
      { search: { query: "pump", offset: 20 }, searchResult: null },
    ],
    [
      "a link with only a fragment moves within the document, reloading nothing",
      readingMarkdown,
      { type: "linkFollowed", target: { path: "b.md", fragment: "step-2" }, notDocumentText: "not a document" },
      { selection: { path: "b.md", fragment: "step-2" } },
    ],
    [
      "a link to another document opens it",
      readingMarkdown,
      { type: "linkFollowed", target: { path: "A.pdf", fragment: "page=3" }, notDocumentText: "not a document" },
      { selection: { path: "A.pdf", fragment: "page=3" }, markdown: null },
    ],
    [
      "a link to an image says so and keeps the document open",
      readingMarkdown,
      { type: "linkFollowed", target: { path: "img/x.png", fragment: "" }, notDocumentText: "not a document" },
      { error: "not a document" },
    ],
    ["a failure keeps the open document", readingMarkdown, { type: "failed", text: "Error: x" }, { error: "Error: x" }],
    [
      "Back closes the document and the error line",
      run(readingMarkdown, { type: "failed", text: "Error: x" }),
      { type: "documentClosed" },
      { selection: null, error: "" },
    ],
    [
      "Retry forgets the snapshot and what it gave, keeping the selection",
      run(readingPdf, { type: "failed", text: "E" }),
      { type: "retried" },
      { snapshot: null, documents: null, pdf: null, error: "", reloadCount: 1 },
    ],
    [
      "the new snapshot under an open document clears the error line for its reload",
      run(readingMarkdown, { type: "retried" }, { type: "failed", text: "late" }),
      { type: "synced", snapshot: synced },
      { snapshot: synced, documents: ["A.pdf", "b.md"], error: "" },
    ],
    [
      "a new key forgets the document, the search and the field",
      searching,
      { type: "keyChanged", currentKey: "k2" },
      { currentKey: "k2", snapshot: null, documents: null, search: null, searchInput: "", searchResult: null },
    ],
    [
      "a search page that comes after Clear is dropped",
      run(searching, { type: "searchCleared" }),
      { type: "searchLoaded", page: page(0, null) },
      {},
    ],
    [
      "a document that comes after Back is dropped",
      run(listing, { type: "documentOpened", path: "b.md" }, { type: "documentClosed" }),
      { type: "markdownLoaded", path: "b.md", text: "late" },
      {},
    ],
  ];
  it.each(cases)("%s", (_name, from, event, changed) => {
    expect(readerTransition(from, event)).toEqual({ ...from, ...changed });
  });

  it("answers the same state for an event that changes nothing", () => {
    expect(readerTransition(listing, { type: "keyChanged", currentKey: "k" })).toBe(listing);
    expect(readerTransition(pending, { type: "previousPage" })).toBe(pending);
  });

  it("searches again when the same words are submitted again", () => {
    const again = run(searching, { type: "searchSubmitted" });
    expect(again.search).toEqual({ query: "pump", offset: 0 });
    expect(again.searchResult).toBeNull();
  });
});

describe("what the content area shows", () => {
  const cases: [string, ReaderState, ReturnType<typeof readerContent>][] = [
    ["nothing until synchronised", fresh, { kind: "loading" }],
    ["the documents once listed", listing, { kind: "documents", paths: ["A.pdf", "b.md"] }],
    ["the search page once loaded", searching, { kind: "results", page: page(10, 20) }],
    ["nothing while the search page loads", pending, { kind: "loading" }],
    [
      "the open document before the search",
      run(searching, { type: "documentOpened", path: "b.md" }),
      { kind: "loading" },
    ],
    [
      "a Markdown document with its fragment",
      run(readingMarkdown, { type: "linkFollowed", target: { path: "b.md", fragment: "x" }, notDocumentText: "" }),
      { kind: "markdown", path: "b.md", text: "# B", fragment: "x", loading: true },
    ],
    // An editor that failed to load: its error line with Retry, no loading line beside it.
    [
      "a Markdown document under an error, without its loading line",
      run(readingMarkdown, { type: "failed", text: "Error: no editor" }),
      { kind: "markdown", path: "b.md", text: "# B", fragment: "", loading: false },
    ],
    [
      "only the error line when what it waits for failed",
      run(fresh, { type: "failed", text: "E" }),
      { kind: "failed" },
    ],
    [
      "only the loading line after Retry",
      run(readingMarkdown, { type: "failed", text: "E" }, { type: "retried" }),
      { kind: "loading" },
    ],
    ["a PDF at page 1 without a page fragment", readingPdf, { kind: "pdf", bytes, initialPage: 1 }],
    [
      "a PDF at the hit's page",
      run(readingPdf, { type: "linkFollowed", target: { path: "A.pdf", fragment: "page=7" }, notDocumentText: "" }),
      { kind: "pdf", bytes, initialPage: 7 },
    ],
  ];
  it.each(cases)("%s", (_name, state, content) => {
    expect(readerContent(state)).toEqual(content);
  });
});
