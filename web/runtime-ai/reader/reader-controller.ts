// The document reader's store: holds its state (reader-state.ts), runs the loads that state
// asks for, and tells its subscribers of every change. Not tied to markup.
//
//   const controller = new ReaderController(client, currentKey);   // client: ReaderManualClient
//   const state = useSyncExternalStore(controller.subscribe, controller.getState);
//   controller.start();        // mounted: runs what the state asks for (first, the synchronisation)
//   controller.dispatch({ type: "documentOpened", path });   // every change is an event (ReaderEvent)
//   controller.stop();         // unmounted: aborts every load; their results are dropped
//
// One load per kind runs at a time (synchronisation, document, search page): when the state asks
// for another, or for none, the running one is aborted and whatever it answers is dropped.
import { decodeBase64 } from "../manual/manual-client";
import { failureText, isPdfPath } from "./links";
import {
  documentLoad,
  initialReaderState,
  readerTransition,
  sameDocumentLoad,
  sameSearchLoad,
  sameSyncLoad,
  searchLoad,
  SEARCH_PAGE_SIZE,
  syncLoad,
  type DocumentLoad,
  type ReaderEvent,
  type ReaderState,
  type SearchLoad,
  type SyncLoad,
} from "./reader-state";
import type { ReaderManualClient } from "./reader-services";

interface Running<Load> {
  load: Load;
  abort: AbortController;
}

export class ReaderController {
  private state: ReaderState;
  private readonly listeners = new Set<() => void>();
  private started = false;
  private sync: Running<SyncLoad> | null = null;
  private document: Running<DocumentLoad> | null = null;
  private search: Running<SearchLoad> | null = null;

  constructor(
    readonly client: ReaderManualClient,
    currentKey: string | null | undefined,
  ) {
    this.state = initialReaderState(currentKey);
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): ReaderState => this.state;

  readonly dispatch = (event: ReaderEvent): void => {
    const next = readerTransition(this.state, event);
    if (next === this.state) return;
    this.state = next;
    this.run();
    for (const listener of [...this.listeners]) listener();
  };

  start(): void {
    this.started = true;
    this.run();
  }

  stop(): void {
    this.started = false;
    for (const running of [this.sync, this.document, this.search]) running?.abort.abort();
    this.sync = this.document = this.search = null;
  }

  // Brings the running loads in line with what the state asks for.
  private run(): void {
    if (!this.started) return;
    const state = this.state;
    const sync = syncLoad(state);
    if (this.sync === null || !sameSyncLoad(this.sync.load, sync)) {
      this.sync?.abort.abort();
      this.sync = this.begin(sync, (signal) =>
        this.client.manual_sync(sync.currentKey ?? "", signal).then((snapshot) => ({ type: "synced", snapshot })),
      );
    }
    const document = documentLoad(state);
    if (!sameDocumentLoad(this.document?.load ?? null, document)) {
      this.document?.abort.abort();
      this.document = document === null ? null : this.begin(document, (signal) => this.open(document, signal));
    }
    const search = searchLoad(state);
    if (!sameSearchLoad(this.search?.load ?? null, search)) {
      this.search?.abort.abort();
      this.search =
        search === null
          ? null
          : this.begin(search, (signal) =>
              this.client
                .searchManual(search.snapshot, search.search.query, search.search.offset, SEARCH_PAGE_SIZE, signal)
                .then((page) => ({ type: "searchLoaded", page })),
            );
    }
  }

  private open({ path, snapshot }: DocumentLoad, signal: AbortSignal): Promise<ReaderEvent> {
    return isPdfPath(path)
      ? this.client
          .fetchManualFile(snapshot, path, signal)
          .then((file) => ({ type: "pdfLoaded", path, bytes: decodeBase64(file.data) }))
      : this.client.fetchManualText(snapshot, path, signal).then((text) => ({ type: "markdownLoaded", path, text }));
  }

  // Starts one load; its answer becomes an event unless the load was aborted meanwhile.
  private begin<Load>(load: Load, start: (signal: AbortSignal) => Promise<ReaderEvent>): Running<Load> {
    const abort = new AbortController();
    // A client that throws rather than rejects fails the same way.
    new Promise<ReaderEvent>((resolve) => resolve(start(abort.signal))).then(
      (event) => {
        if (!abort.signal.aborted) this.dispatch(event);
      },
      (failure: unknown) => {
        if (!abort.signal.aborted) this.dispatch({ type: "failed", text: failureText(failure) });
      },
    );
    return { load, abort };
  }
}
