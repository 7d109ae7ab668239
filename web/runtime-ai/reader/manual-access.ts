// The reader's default client: the page's manual client and PDF engine.
import { fetchManualFile, fetchManualText, manual_sync, searchManual } from "../manual/manual-client";
import { loadPdf, loadPdfRuntime } from "../manual/pdf-engine";
import type { ReaderManualClient } from "./reader-services";

export const manualReaderClient: ReaderManualClient = {
  manual_sync,
  fetchManualFile,
  fetchManualText,
  searchManual,
  loadPdf: () => loadPdfRuntime().then(() => loadPdf),
};
