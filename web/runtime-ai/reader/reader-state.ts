// The document reader's state and its transitions, free of React and of the manual client:
// what the reader shows, and what it has to load, follow from this one value.
import { isDocumentPath, isPdfPath, fragmentPage, sortedDocuments, type DocumentTarget } from "./links";
import type { ReaderSearchHit, ReaderSearchPage, ReaderSnapshot } from "./reader-services";

export const SEARCH_PAGE_SIZE = 10;

export interface ReaderSearch {
  query: string;
  offset: number;
}

export interface ReaderState {
  /** The deployment key the reader synchronises for; none off app pages. */
  currentKey: string | null | undefined;
  snapshot: ReaderSnapshot | null;
  /** The snapshot's documents in code-unit order; null until synchronised. */
  documents: readonly string[] | null;
  /** The open document; null shows the list or the search results. */
  selection: DocumentTarget | null;
  /** The list entry or search hit the open document came from (`readerItem`): back gives it the focus. */
  openedItem: string | null;
  markdown: { path: string; text: string } | null;
  pdf: { path: string; bytes: Uint8Array } | null;
  searchInput: string;
  search: ReaderSearch | null;
  searchResult: ReaderSearchPage | null;
  /** The last failure's text form; empty for none. */
  error: string;
  /** Raised by Retry: synchronises again and makes the Markdown view anew. */
  reloadCount: number;
}

export type ReaderEvent =
  // Results of the loads the controller runs for the current state.
  | { type: "synced"; snapshot: ReaderSnapshot }
  | { type: "markdownLoaded"; path: string; text: string }
  | { type: "pdfLoaded"; path: string; bytes: Uint8Array }
  | { type: "searchLoaded"; page: ReaderSearchPage }
  | { type: "failed"; text: string }
  // The user, or the host.
  | { type: "keyChanged"; currentKey: string | null | undefined }
  | { type: "searchInputChanged"; text: string }
  | { type: "searchSubmitted" }
  | { type: "searchCleared" }
  | { type: "previousPage" }
  | { type: "nextPage" }
  | { type: "documentOpened"; path: string }
  | { type: "hitOpened"; hit: ReaderSearchHit }
  | { type: "linkFollowed"; target: DocumentTarget; notDocumentText: string }
  | { type: "documentClosed" }
  | { type: "retried" };

/** Names a documents-list entry or a search hit among those shown, so that back finds it again. */
export function readerItem(
  event: { type: "documentOpened"; path: string } | { type: "hitOpened"; hit: ReaderSearchHit },
) {
  return event.type === "documentOpened"
    ? `document:${event.path}`
    : `hit:${event.hit.path}:${event.hit.page ?? "line"}:${event.hit.line}`;
}

export function initialReaderState(currentKey: string | null | undefined): ReaderState {
  return {
    currentKey,
    snapshot: null,
    documents: null,
    selection: null,
    openedItem: null,
    markdown: null,
    pdf: null,
    searchInput: "",
    search: null,
    searchResult: null,
    error: "",
    reloadCount: 0,
  };
}

// A new synchronisation forgets everything read from the previous one.
const unsynced = {
  documents: null,
  snapshot: null,
  markdown: null,
  pdf: null,
  searchResult: null,
  error: "",
} as const;

/** What the reader loads for a state; the controller starts a load when its request changes. */
export interface SyncLoad {
  currentKey: string | null | undefined;
  round: number;
}
export interface DocumentLoad {
  path: string;
  snapshot: ReaderSnapshot;
}
export interface SearchLoad {
  search: ReaderSearch;
  snapshot: ReaderSnapshot;
}

export const syncLoad = (s: ReaderState): SyncLoad => ({ currentKey: s.currentKey, round: s.reloadCount });

// Only the path and the snapshot open a document: a new fragment scrolls, it reloads nothing.
export const documentLoad = (s: ReaderState): DocumentLoad | null =>
  s.selection !== null && s.snapshot !== null ? { path: s.selection.path, snapshot: s.snapshot } : null;

export const searchLoad = (s: ReaderState): SearchLoad | null =>
  s.search !== null && s.snapshot !== null ? { search: s.search, snapshot: s.snapshot } : null;

export const sameSyncLoad = (a: SyncLoad, b: SyncLoad) => a.currentKey === b.currentKey && a.round === b.round;

export const sameDocumentLoad = (a: DocumentLoad | null, b: DocumentLoad | null) =>
  a === b || (a !== null && b !== null && a.path === b.path && a.snapshot === b.snapshot);

// Submitting the same words again searches again: a search is the value the form made.
export const sameSearchLoad = (a: SearchLoad | null, b: SearchLoad | null) =>
  a === b || (a !== null && b !== null && a.search === b.search && a.snapshot === b.snapshot);

function apply(s: ReaderState, event: ReaderEvent): ReaderState {
  switch (event.type) {
    case "synced":
      return { ...s, snapshot: event.snapshot, documents: sortedDocuments(Object.keys(event.snapshot.files)) };
    case "markdownLoaded":
      return s.selection?.path === event.path ? { ...s, markdown: { path: event.path, text: event.text } } : s;
    case "pdfLoaded":
      return s.selection?.path === event.path ? { ...s, pdf: { path: event.path, bytes: event.bytes } } : s;
    case "searchLoaded":
      return s.search === null ? s : { ...s, searchResult: event.page };
    case "failed":
      return { ...s, error: event.text };
    case "keyChanged":
      if (event.currentKey === s.currentKey) return s;
      return { ...s, ...unsynced, currentKey: event.currentKey, selection: null, search: null, searchInput: "" };
    case "searchInputChanged":
      return { ...s, searchInput: event.text };
    case "searchSubmitted": {
      const query = s.searchInput.trim();
      return { ...s, error: "", search: query === "" ? null : { query, offset: 0 } };
    }
    case "searchCleared":
      return { ...s, search: null, searchInput: "" };
    case "previousPage":
      return s.search === null || s.searchResult === null
        ? s
        : { ...s, search: { query: s.search.query, offset: Math.max(0, s.searchResult.offset - SEARCH_PAGE_SIZE) } };
    case "nextPage":
      return s.search === null || s.searchResult === null || s.searchResult.nextOffset === null
        ? s
        : { ...s, search: { query: s.search.query, offset: s.searchResult.nextOffset } };
    case "documentOpened":
      return { ...s, selection: { path: event.path, fragment: "" }, openedItem: readerItem(event) };
    case "hitOpened": {
      const { hit } = event;
      return {
        ...s,
        selection: { path: hit.path, fragment: hit.page !== null ? `page=${hit.page}` : `line=${hit.line}` },
        openedItem: readerItem(event),
      };
    }
    case "linkFollowed":
      return isDocumentPath(event.target.path)
        ? { ...s, error: "", selection: event.target }
        : { ...s, error: event.notDocumentText };
    case "documentClosed":
      return { ...s, selection: null, error: "" };
    case "retried":
      // The selection stays: the open document reloads from the new snapshot.
      return { ...s, ...unsynced, reloadCount: s.reloadCount + 1 };
  }
}

/**
 * The reader's one transition. Besides the event's own change, a document to open (a new path,
 * or a new snapshot under it) clears what the previous one showed and the error line, and a new
 * search request drops its previous page.
 */
export function readerTransition(state: ReaderState, event: ReaderEvent): ReaderState {
  let next = apply(state, event);
  if (next === state) return state;
  const opening = documentLoad(next);
  if (opening !== null && !sameDocumentLoad(documentLoad(state), opening))
    next = { ...next, markdown: null, pdf: null, error: "" };
  if (!sameSearchLoad(searchLoad(state), searchLoad(next))) next = { ...next, searchResult: null };
  return next;
}

/**
 * What the content area shows, first match wins; until that thing is there, "loading" while no
 * error shows and "failed" (nothing: the error line stands alone with its Retry) once one does.
 * A Markdown document shows a loading line of its own until its editor is ready: `loading` says
 * whether it may, by the same rule.
 */
export type ReaderContent =
  | { kind: "pdf"; bytes: Uint8Array; initialPage: number }
  | { kind: "markdown"; path: string; text: string; fragment: string; loading: boolean }
  | { kind: "results"; page: ReaderSearchPage }
  | { kind: "documents"; paths: readonly string[] }
  | { kind: "loading" }
  | { kind: "failed" };

export function readerContent(s: ReaderState): ReaderContent {
  const { selection } = s;
  const waiting: ReaderContent = s.error === "" ? { kind: "loading" } : { kind: "failed" };
  if (selection !== null && isPdfPath(selection.path)) {
    return s.pdf !== null && s.pdf.path === selection.path
      ? { kind: "pdf", bytes: s.pdf.bytes, initialPage: fragmentPage(selection.fragment) ?? 1 }
      : waiting;
  }
  if (selection !== null) {
    return s.markdown !== null && s.markdown.path === selection.path
      ? {
          kind: "markdown",
          path: s.markdown.path,
          text: s.markdown.text,
          fragment: selection.fragment,
          loading: s.error === "",
        }
      : waiting;
  }
  if (s.search !== null) return s.searchResult !== null ? { kind: "results", page: s.searchResult } : waiting;
  return s.documents !== null ? { kind: "documents", paths: s.documents } : waiting;
}
