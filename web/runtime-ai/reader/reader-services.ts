// What the reader needs of the manual client and the PDF engine, as one value so that a
// suite can hand it a fake.
import type { PdfLoadingHandle } from "../manual/pdf-engine";
import type { ManualFileContent, ManualSearchHit, ManualSearchPage, ManualSnapshot } from "../manual/manual-client";

export type ReaderSnapshot = ManualSnapshot;
export type ReaderSearchHit = ManualSearchHit;
export type ReaderSearchPage = ManualSearchPage;
export type ReaderFile = ManualFileContent;
export type LoadPdf = (bytes: Uint8Array) => PdfLoadingHandle;

export interface ReaderManualClient {
  manual_sync(currentKey: string, signal?: AbortSignal): Promise<ReaderSnapshot>;
  fetchManualFile(snapshot: ReaderSnapshot, path: string, signal?: AbortSignal): Promise<ReaderFile>;
  fetchManualText(snapshot: ReaderSnapshot, path: string, signal?: AbortSignal): Promise<string>;
  searchManual(
    snapshot: ReaderSnapshot,
    query: string,
    offset: number,
    limit: number,
    signal?: AbortSignal,
  ): Promise<ReaderSearchPage>;
  /** Loads the PDF engine on first use and answers its loadPdf. */
  loadPdf(): Promise<LoadPdf>;
}

// Marks what takes the focus as a document opens: the Markdown document itself, a PDF's page field.
export const DOCUMENT_FOCUS = "data-reader-focus";

// Marks each documents-list entry and search hit by its `readerItem` name: back from a document finds it.
export const READER_ITEM = "data-reader-item";
