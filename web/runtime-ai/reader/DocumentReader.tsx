// The document reader: lists, searches and shows the running app's manual from the native cache.
// Its state and loads are a ReaderController's (reader-controller.ts); this renders that state.
import { ArrowLeft, FileText } from "lucide-react";
import {
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { LiveText } from "../panel/LiveText";
import { FocusAfterContext, firstOf } from "../panel/panel-focus";
import { failureText, plainMarkdown, type DocumentTarget } from "./links";
import { MarkdownDocumentView } from "./MarkdownDocumentView";
import { manualReaderClient } from "./manual-access";
import { PdfDocumentView, type PdfDocumentViewProps } from "./PdfDocumentView";
import { ReaderController } from "./reader-controller";
import { readerContent, readerItem, type ReaderEvent, type ReaderState } from "./reader-state";
import { readerTexts, type ReaderTexts } from "./texts";
import {
  DOCUMENT_FOCUS,
  READER_ITEM,
  type LoadPdf,
  type ReaderManualClient,
  type ReaderSearchPage,
} from "./reader-services";

const CONTROLS = "a[href], button:not(:disabled), input:not(:disabled), [tabindex]:not([tabindex='-1'])";

// Tab from the document goes to its first control where the user reads or below, never back to one
// above, which would scroll the document away from there.
function tabInView(event: KeyboardEvent<HTMLElement>) {
  const area = event.currentTarget;
  if (event.key !== "Tab" || event.shiftKey || event.target !== area) return;
  const top = area.getBoundingClientRect().top;
  const next = [...area.querySelectorAll<HTMLElement>(CONTROLS)].find((control) => {
    const box = control.getBoundingClientRect();
    return box.height > 0 && box.bottom > top;
  });
  if (next === undefined) return;
  event.preventDefault();
  next.focus();
}

export interface DocumentReaderProps {
  /** "zh" gives the Chinese texts, anything else the English ones. */
  language: string;
  /** Deployment key of the running app; none off app pages (the reader then shows why). */
  currentKey: string | null | undefined;
  /** The manual client and PDF engine; the page's own by default (suites pass a fake). */
  client?: ReaderManualClient;
  /**
   * The reader's store, when a host holds it: the host reads the state and its own back control
   * closes the open document (`documentClosed`). Without one the reader makes its own store, on
   * `client`, and shows a back button of its own.
   */
  controller?: ReaderController;
}

/**
 * Shown by the panel's Documents view, on the store the view holds. A key change resets the
 * selection and the search.
 */
export function DocumentReader(props: DocumentReaderProps) {
  const { language, currentKey } = props;
  const t = readerTexts(language);
  // One controller for the reader's life (the host's, or one on the client it was made with);
  // later keys arrive as events.
  const [controller] = useState(
    () => props.controller ?? new ReaderController(props.client ?? manualReaderClient, currentKey),
  );
  const client = controller.client;
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const { dispatch } = controller;

  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  useEffect(() => dispatch({ type: "keyChanged", currentKey }), [dispatch, currentKey]);

  // Back by the reader's own button: the focus goes to the entry or hit the document came from.
  const root = useRef<HTMLDivElement>(null);
  const returnTo = useRef<string | null>(null);
  const closeDocument = useCallback(() => {
    returnTo.current = controller.getState().openedItem;
    dispatch({ type: "documentClosed" });
  }, [controller, dispatch]);

  const onNavigate = useCallback(
    (target: DocumentTarget) => dispatch({ type: "linkFollowed", target, notDocumentText: t.notDocument }),
    [dispatch, t],
  );
  const onError = useCallback((text: string) => dispatch({ type: "failed", text }), [dispatch]);

  const { snapshot, selection, search, error } = state;
  useEffect(() => {
    const item = returnTo.current;
    // Once the list or the hits show, found there or not: never later, away from where the user went.
    if (item === null || selection !== null || readerContent(state).kind === "loading") return;
    returnTo.current = null;
    root.current?.querySelector<HTMLElement>(`[${READER_ITEM}="${CSS.escape(item)}"]`)?.focus();
  });
  const focusAfter = useContext(FocusAfterContext);
  // A document opened takes the focus: its first control, or the document itself.
  const open = useCallback(
    (event: ReaderEvent) => {
      dispatch(event);
      focusAfter(firstOf(`[${DOCUMENT_FOCUS}]`));
    },
    [dispatch, focusAfter],
  );
  const status =
    snapshot === null ? "" : `${snapshot.offline ? t.offline : t.synced} · ${snapshot.version.slice(0, 12)}`;
  const content = readerContent(state);
  const markdown = content.kind === "markdown" ? selection?.path : undefined;
  return (
    <div ref={root} className="player-reader">
      {/* Named by what it shows; the whole key is its description (the title). */}
      <LiveText className="player-reader-status" text={status} label={status} title={snapshot?.version} />
      {selection !== null && (
        <div className="player-reader-header">
          {props.controller === undefined && (
            <button
              type="button"
              className="player-reader-icon-button"
              aria-label={t.back}
              title={t.back}
              onClick={closeDocument}
            >
              <ArrowLeft aria-hidden="true" size={16} />
            </button>
          )}
          <span className="player-reader-path" title={selection.path}>
            {selection.path}
          </span>
        </div>
      )}
      {error !== "" && (
        <div role="alert" className="player-reader-error">
          <p>
            {t.errorPrefix}
            {error}
          </p>
          <button type="button" className="player-reader-button" onClick={() => dispatch({ type: "retried" })}>
            {t.retry}
          </button>
        </div>
      )}
      {selection === null && snapshot !== null && (
        <form
          className="player-reader-search"
          role="search"
          onSubmit={(event) => {
            event.preventDefault();
            dispatch({ type: "searchSubmitted" });
          }}
        >
          <input
            type="search"
            className="player-reader-input"
            data-panel-first-field=""
            aria-label={t.searchField}
            value={state.searchInput}
            onChange={(event) => dispatch({ type: "searchInputChanged", text: event.target.value })}
          />
          <button type="submit" className="player-reader-button">
            {t.search}
          </button>
          {search !== null && (
            <button type="button" className="player-reader-button" onClick={() => dispatch({ type: "searchCleared" })}>
              {t.clear}
            </button>
          )}
        </form>
      )}
      {/* A Markdown document is this area itself: named, focusable, and scrolled only by the user. */}
      <div
        className="player-reader-content"
        data-reader-scroll=""
        {...(markdown !== undefined
          ? { role: "document", "aria-label": markdown, tabIndex: 0, [DOCUMENT_FOCUS]: "", onKeyDown: tabInView }
          : {})}
      >
        {/* Above the results, and there before them. */}
        <LiveText
          className="player-reader-count"
          text={content.kind === "results" ? t.matches(content.page.total) : ""}
        />
        <ReaderContentView
          state={state}
          language={language}
          t={t}
          client={client}
          dispatch={dispatch}
          open={open}
          onNavigate={onNavigate}
          onError={onError}
        />
      </div>
    </div>
  );
}

function ReaderContentView({
  state,
  language,
  t,
  client,
  dispatch,
  open,
  onNavigate,
  onError,
}: {
  state: ReaderState;
  language: string;
  t: ReaderTexts;
  client: ReaderManualClient;
  dispatch(event: ReaderEvent): void;
  open(event: ReaderEvent): void;
  onNavigate(target: DocumentTarget): void;
  onError(text: string): void;
}) {
  const content = readerContent(state);
  let shown: ReactNode;
  switch (content.kind) {
    case "pdf":
      shown = (
        <LazyPdfView data={content.bytes} initialPage={content.initialPage} language={language} client={client} />
      );
      break;
    case "markdown":
      shown = (
        <MarkdownDocumentView
          key={`${content.path}\n${state.reloadCount}`}
          path={content.path}
          text={content.text}
          fragment={content.fragment}
          snapshot={state.snapshot}
          client={client}
          onNavigate={onNavigate}
          onError={onError}
          loadingText={content.loading ? t.loadingDocument : undefined}
          tooDeepText={t.tooDeep}
          imageRefusedText={t.imageRefused}
          codeBlockText={t.codeBlock}
        />
      );
      break;
    case "results":
      shown = <SearchResults t={t} page={content.page} dispatch={dispatch} open={open} />;
      break;
    case "documents":
      shown =
        content.paths.length === 0 ? (
          <p className="player-reader-note">{t.noDocuments}</p>
        ) : (
          <ul className="player-reader-list">
            {content.paths.map((path) => (
              <li key={path}>
                <button
                  type="button"
                  className="player-reader-item"
                  {...{ [READER_ITEM]: readerItem({ type: "documentOpened", path }) }}
                  onClick={() => open({ type: "documentOpened", path })}
                >
                  <FileText aria-hidden="true" size={15} />
                  <span className="player-reader-item-path">{path}</span>
                </button>
              </li>
            ))}
          </ul>
        );
      break;
    case "loading":
      shown = (
        <p role="status" className="player-reader-note">
          {state.selection !== null ? t.loadingDocument : t.loadingDocuments}
        </p>
      );
      break;
    case "failed":
      shown = null;
      break;
  }
  return shown;
}

function SearchResults({
  t,
  page,
  dispatch,
  open,
}: {
  t: ReaderTexts;
  page: ReaderSearchPage;
  dispatch(event: ReaderEvent): void;
  open(event: ReaderEvent): void;
}) {
  return (
    <div className="player-reader-results">
      <ul className="player-reader-list">
        {page.results.map((hit, index) => (
          <li key={`${page.offset + index}`}>
            <button
              type="button"
              className="player-reader-hit"
              {...{ [READER_ITEM]: readerItem({ type: "hitOpened", hit }) }}
              onClick={() => open({ type: "hitOpened", hit })}
            >
              <span className="player-reader-hit-title">
                {hit.path} · {hit.page !== null ? t.pdfHit(hit.page) : plainMarkdown(hit.heading)}
              </span>
              <span className="player-reader-hit-text">{hit.page !== null ? hit.text : plainMarkdown(hit.text)}</span>
            </button>
          </li>
        ))}
      </ul>
      <div className="player-reader-pager">
        {page.offset > 0 && (
          <button type="button" className="player-reader-button" onClick={() => dispatch({ type: "previousPage" })}>
            {t.previous}
          </button>
        )}
        {page.nextOffset !== null && (
          <button type="button" className="player-reader-button" onClick={() => dispatch({ type: "nextPage" })}>
            {t.next}
          </button>
        )}
      </div>
    </div>
  );
}

// The PDF engine loads on first use; "Loading PDF…" shows meanwhile.
function LazyPdfView({ client, ...props }: Omit<PdfDocumentViewProps, "loadPdf"> & { client: ReaderManualClient }) {
  const t = readerTexts(props.language);
  const [engine, setEngine] = useState<{ loadPdf: LoadPdf } | null>(null);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    let current = true;
    client.loadPdf().then(
      (loadPdf) => {
        if (current) setEngine({ loadPdf });
      },
      (reason: unknown) => {
        if (current) setFailure(failureText(reason));
      },
    );
    return () => {
      current = false;
    };
  }, [client]);
  if (failure !== "")
    return (
      <p role="alert" className="player-reader-error">
        {failure}
      </p>
    );
  if (engine === null)
    return (
      <p role="status" className="player-reader-note">
        {t.loadingPdf}
      </p>
    );
  return <PdfDocumentView {...props} loadPdf={engine.loadPdf} />;
}
