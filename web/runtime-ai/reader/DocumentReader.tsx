// The document reader: lists, searches and shows the running app's manual from the native cache.
import { ArrowLeft, FileText } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { failureText, fragmentPage, isDocumentPath, isPdfPath, sortedDocuments, type DocumentTarget } from "./links";
import { MarkdownDocumentView } from "./MarkdownDocumentView";
import { manualReaderClient } from "./manual-access";
import { PdfDocumentView, type PdfDocumentViewProps } from "./PdfDocumentView";
import { readerTexts, type ReaderTexts } from "./texts";
import { decodeBase64 } from "../manual/manual-client";
import { type LoadPdf, type ReaderManualClient, type ReaderSearchPage, type ReaderSnapshot } from "./types";

export interface DocumentReaderProps {
  /** "zh" gives the Chinese texts, anything else the English ones. */
  language: string;
  /** Deployment key of the running app; none off app pages (the reader then shows why). */
  currentKey: string | null | undefined;
  /** The manual client and PDF engine; the page's own by default (suites pass a fake). */
  client?: ReaderManualClient;
  /**
   * A host whose own back control stands in for the reader's: told how to close the open
   * document, or null while none is open. Without it the reader shows a back button of its own.
   */
  onBackChange?(back: (() => void) | null): void;
}

const PAGE_SIZE = 10;

interface Search {
  query: string;
  offset: number;
}

/**
 * Shown by the panel's Documents view. The panel makes a new reader for every deployment key
 * (`key={currentKey}`); a key change in place also resets the selection and the search.
 */
export function DocumentReader(props: DocumentReaderProps) {
  const { language, currentKey, client = manualReaderClient, onBackChange } = props;
  const t = readerTexts(language);
  const [snapshot, setSnapshot] = useState<ReaderSnapshot | null>(null);
  const [documents, setDocuments] = useState<string[] | null>(null);
  const [selection, setSelection] = useState<DocumentTarget | null>(null);
  const [markdown, setMarkdown] = useState<{ path: string; text: string } | null>(null);
  const [pdf, setPdf] = useState<{ path: string; bytes: Uint8Array } | null>(null);
  const [searchInput, setSearchInput] = useState("");
  const [search, setSearch] = useState<Search | null>(null);
  const [searchResult, setSearchResult] = useState<ReaderSearchPage | null>(null);
  const [error, setError] = useState("");
  const [reloadCount, setReloadCount] = useState(0);
  const syncedKey = useRef(currentKey);

  const closeDocument = useCallback(() => {
    setSelection(null);
    setError("");
  }, []);
  const documentOpen = selection !== null;
  useEffect(() => onBackChange?.(documentOpen ? closeDocument : null), [onBackChange, documentOpen, closeDocument]);
  useEffect(() => () => onBackChange?.(null), [onBackChange]);

  // Synchronisation and listing: on opening, on a key change and on Retry.
  useEffect(() => {
    const abort = new AbortController();
    if (syncedKey.current !== currentKey) {
      syncedKey.current = currentKey;
      setSelection(null);
      setSearch(null);
      setSearchInput("");
    }
    setDocuments(null);
    setSnapshot(null);
    setMarkdown(null);
    setPdf(null);
    setSearchResult(null);
    setError("");
    client.manual_sync(currentKey ?? "", abort.signal).then(
      (synced) => {
        if (abort.signal.aborted) return;
        setSnapshot(synced);
        setDocuments(sortedDocuments(Object.keys(synced.files)));
      },
      (failure: unknown) => {
        if (!abort.signal.aborted) setError(failureText(failure));
      },
    );
    return () => abort.abort();
  }, [client, currentKey, reloadCount]);

  // Opening a document: only the path and the snapshot matter, not the fragment.
  const selectedPath = selection?.path;
  useEffect(() => {
    if (selectedPath === undefined || snapshot === null) return;
    const abort = new AbortController();
    setMarkdown(null);
    setPdf(null);
    setError("");
    const load = isPdfPath(selectedPath)
      ? client
          .fetchManualFile(snapshot, selectedPath, abort.signal)
          .then((file) => setPdf({ path: selectedPath, bytes: decodeBase64(file.data) }))
      : client
          .fetchManualText(snapshot, selectedPath, abort.signal)
          .then((text) => setMarkdown({ path: selectedPath, text }));
    load.catch((failure: unknown) => {
      if (!abort.signal.aborted) setError(failureText(failure));
    });
    // The setters above run only while not aborted: an aborted call rejects instead.
    return () => abort.abort();
  }, [client, selectedPath, snapshot]);

  // Searching: one page of 10 hits for the active search.
  useEffect(() => {
    setSearchResult(null);
    if (search === null || snapshot === null) return;
    const abort = new AbortController();
    client.searchManual(snapshot, search.query, search.offset, PAGE_SIZE, abort.signal).then(
      (found) => {
        if (!abort.signal.aborted) setSearchResult(found);
      },
      (failure: unknown) => {
        if (!abort.signal.aborted) setError(failureText(failure));
      },
    );
    return () => abort.abort();
  }, [client, search, snapshot]);

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    setError("");
    const query = searchInput.trim();
    setSearch(query === "" ? null : { query, offset: 0 });
  };

  const onNavigate = useCallback(
    (target: DocumentTarget) => {
      if (!isDocumentPath(target.path)) {
        setError(t.notDocument);
        return;
      }
      setError("");
      setSelection(target);
    },
    [t],
  );

  let content: ReactNode = null;
  let loaded = false;
  if (selection !== null && isPdfPath(selection.path)) {
    if (pdf !== null && pdf.path === selection.path) {
      loaded = true;
      content = (
        <LazyPdfView
          data={pdf.bytes}
          initialPage={fragmentPage(selection.fragment) ?? 1}
          language={language}
          client={client}
        />
      );
    }
  } else if (selection !== null) {
    if (markdown !== null && markdown.path === selection.path) {
      loaded = true;
      content = (
        <MarkdownDocumentView
          key={`${markdown.path}\n${reloadCount}`}
          path={markdown.path}
          text={markdown.text}
          fragment={selection.fragment}
          snapshot={snapshot}
          client={client}
          onNavigate={onNavigate}
          onError={setError}
          loadingText={t.loadingDocuments}
          tooDeepText={t.tooDeep}
          imageRefusedText={t.imageRefused}
        />
      );
    }
  } else if (search !== null) {
    if (searchResult !== null) {
      loaded = true;
      content = (
        <SearchResults
          t={t}
          page={searchResult}
          onOpen={(hit) =>
            setSelection({
              path: hit.path,
              fragment: hit.page !== null ? `page=${hit.page}` : `line=${hit.line}`,
            })
          }
          onPage={(offset) => setSearch({ query: search.query, offset })}
        />
      );
    }
  } else if (documents !== null) {
    loaded = true;
    content =
      documents.length === 0 ? (
        <p className="player-reader-note">{t.noDocuments}</p>
      ) : (
        <ul className="player-reader-list">
          {documents.map((path) => (
            <li key={path}>
              <button type="button" className="player-reader-item" onClick={() => setSelection({ path, fragment: "" })}>
                <FileText aria-hidden="true" size={15} />
                <span className="player-reader-item-path">{path}</span>
              </button>
            </li>
          ))}
        </ul>
      );
  }

  return (
    <div className="player-reader">
      {snapshot !== null && (
        <p role="status" className="player-reader-status" title={snapshot.version}>
          {snapshot.offline ? t.offline : t.synced} · {snapshot.version.slice(0, 12)}
        </p>
      )}
      {selection !== null && (
        <div className="player-reader-header">
          {onBackChange === undefined && (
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
          <span>
            {t.errorPrefix}
            {error}
          </span>
          <button
            type="button"
            className="player-reader-button"
            onClick={() => {
              setError("");
              setReloadCount((n) => n + 1);
            }}
          >
            {t.retry}
          </button>
        </div>
      )}
      {selection === null && snapshot !== null && (
        <form className="player-reader-search" role="search" onSubmit={onSubmit}>
          <input
            type="search"
            className="player-reader-input"
            data-panel-first-field=""
            aria-label={t.searchField}
            value={searchInput}
            onChange={(event) => setSearchInput(event.target.value)}
          />
          <button type="submit" className="player-reader-button">
            {t.search}
          </button>
          {search !== null && (
            <button
              type="button"
              className="player-reader-button"
              onClick={() => {
                setSearch(null);
                setSearchInput("");
              }}
            >
              {t.clear}
            </button>
          )}
        </form>
      )}
      <div className="player-reader-content" data-reader-scroll="">
        {content}
        {!loaded && error === "" && (
          <p role="status" className="player-reader-note">
            {t.loadingDocuments}
          </p>
        )}
      </div>
    </div>
  );
}

function SearchResults({
  t,
  page,
  onOpen,
  onPage,
}: {
  t: ReaderTexts;
  page: ReaderSearchPage;
  onOpen(hit: ReaderSearchPage["results"][number]): void;
  onPage(offset: number): void;
}) {
  return (
    <div className="player-reader-results">
      <p className="player-reader-count">{t.matches(page.total)}</p>
      <ul className="player-reader-list">
        {page.results.map((hit, index) => (
          <li key={`${page.offset + index}`}>
            <button type="button" className="player-reader-hit" onClick={() => onOpen(hit)}>
              <span className="player-reader-hit-title">
                {hit.path} · {hit.page !== null ? t.pdfHit(hit.page) : hit.heading}
              </span>
              <span className="player-reader-hit-text">{hit.text}</span>
            </button>
          </li>
        ))}
      </ul>
      <div className="player-reader-pager">
        {page.offset > 0 && (
          <button
            type="button"
            className="player-reader-button"
            onClick={() => onPage(Math.max(0, page.offset - PAGE_SIZE))}
          >
            {t.previous}
          </button>
        )}
        {page.nextOffset !== null && (
          <button type="button" className="player-reader-button" onClick={() => onPage(page.nextOffset as number)}>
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
