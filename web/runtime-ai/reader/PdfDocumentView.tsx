// The paged PDF view. The engine behind loadPdf is loaded on first use.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import { radioArrowChoice } from "../../shared/radio-keys";
import { failureText } from "./links";
import { pdfTexts } from "./texts";
import { DOCUMENT_FOCUS, type LoadPdf } from "./reader-services";

export interface PdfDocumentViewProps {
  data: Uint8Array;
  initialPage?: number;
  /** Chinese texts when it starts with "zh". */
  language?: string;
  /** The engine's loader; the reader passes the one of the PDF engine. */
  loadPdf: LoadPdf;
}

const MAX_CANVAS_PIXELS = 8_000_000;

// A page drawn off screen, shown whole by the commit that ends its loading line.
interface RenderedPage {
  source: HTMLCanvasElement;
  cssWidth: number;
  cssHeight: number;
}
const zooms = [1, 1.5, 2] as const;

/** CSS size and device-pixel ratio of a page of natural width w and height h at fitted width and zoom. */
export function pdfRenderSize(w: number, h: number, width: number, zoom: number, devicePixelRatio: number) {
  const scale = Math.min(width / w, 2) * zoom;
  const cssWidth = w * scale;
  const cssHeight = h * scale;
  const ratio = Math.min(devicePixelRatio || 1, 2, Math.sqrt(MAX_CANVAS_PIXELS / (cssWidth * cssHeight)));
  return {
    scale,
    cssWidth,
    cssHeight,
    ratio,
    pixelWidth: Math.ceil(cssWidth * ratio),
    pixelHeight: Math.ceil(cssHeight * ratio),
  };
}

// How far one arrow key scrolls the page, in CSS pixels.
const ARROW_STEP = 40;

// The keys that scroll a zoomed page both ways. Handled here rather than left to the engine, so that
// they scroll this area and never the reader around it, whose toolbar would go out of view.
function scrollPage(event: KeyboardEvent<HTMLElement>) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const area = event.currentTarget;
  const page = Math.max(ARROW_STEP, area.clientHeight - ARROW_STEP);
  const steps: Record<string, [number, number]> = {
    ArrowLeft: [-ARROW_STEP, 0],
    ArrowRight: [ARROW_STEP, 0],
    ArrowUp: [0, -ARROW_STEP],
    ArrowDown: [0, ARROW_STEP],
    PageUp: [0, -page],
    PageDown: [0, page],
    " ": [0, event.shiftKey ? -page : page],
    Home: [0, -area.scrollHeight],
    End: [0, area.scrollHeight],
  };
  const step = steps[event.key];
  if (step === undefined || (event.shiftKey && event.key !== " ")) return;
  event.preventDefault();
  area.scrollBy({ left: step[0], top: step[1] });
}

export function PdfDocumentView({ data, initialPage = 1, language = "en", loadPdf }: PdfDocumentViewProps) {
  const t = pdfTexts(language);
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [page, setPage] = useState(initialPage);
  const [pageInput, setPageInput] = useState(String(initialPage));
  const [zoom, setZoom] = useState<number>(1);
  const [width, setWidth] = useState(600);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const [noText, setNoText] = useState(false);
  // Pages shown so far: none, and the canvas stays out of the layout (no blank sheet) under the loading line.
  const [shown, setShown] = useState(0);
  const rendered = useRef<RenderedPage | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const previousRef = useRef<HTMLButtonElement>(null);
  const nextRef = useRef<HTMLButtonElement>(null);
  const zoomRefs = useRef<(HTMLButtonElement | null)[]>([]);
  // A step button that disables itself under the focus (Next on the last page) hands it to the other one,
  // once the render has enabled that.
  const handOver = useRef<HTMLButtonElement | null>(null);
  useLayoutEffect(() => {
    handOver.current?.focus({ preventScroll: true });
    handOver.current = null;
  });

  useEffect(() => {
    const area = scrollRef.current;
    if (area === null) return;
    // The area's whole width, its scroll bar included: a bar that comes with a taller page must not
    // narrow the fitted page, which would take it away again.
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].borderBoxSize[0]?.inlineSize ?? area.offsetWidth;
      setWidth(Math.max(100, box - 24));
    });
    observer.observe(area);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    setPage(initialPage);
    setPageInput(String(initialPage));
  }, [data, initialPage]);

  useEffect(() => {
    let current = true;
    setError("");
    setDoc(null);
    setLoading(true);
    setNoText(false);
    setShown(0);
    const handle = loadPdf(data);
    handle.promise.then(
      (loaded) => {
        if (current) setDoc(loaded);
      },
      (failure: unknown) => {
        if (!current) return;
        setError(failureText(failure));
        setLoading(false);
      },
    );
    return () => {
      current = false;
      handle.destroy().catch((failure: unknown) => console.error("PDF cleanup failed", failure));
    };
  }, [data, loadPdf]);

  useEffect(() => {
    if (doc === null) return;
    let current = true;
    let task: RenderTask | undefined;
    setError("");
    setLoading(true);
    (async () => {
      const pdfPage = await doc.getPage(page);
      if (!current) return;
      const natural = pdfPage.getViewport({ scale: 1 });
      const size = pdfRenderSize(natural.width, natural.height, width, zoom, window.devicePixelRatio);
      const viewport = pdfPage.getViewport({ scale: size.scale });
      // Drawn off screen: the page shown until now stays, and the new one shows only once drawn.
      const source = document.createElement("canvas");
      source.width = size.pixelWidth;
      source.height = size.pixelHeight;
      task = pdfPage.render({
        canvas: source,
        viewport,
        transform: size.ratio === 1 ? undefined : [size.ratio, 0, 0, size.ratio, 0, 0],
      });
      await task.promise;
      const content = await pdfPage.getTextContent();
      if (!current) return;
      rendered.current = { source, cssWidth: size.cssWidth, cssHeight: size.cssHeight };
      setNoText(!content.items.some((item) => "str" in item && item.str.trim() !== ""));
      setLoading(false);
      setShown((n) => n + 1);
    })().catch((failure: unknown) => {
      if (!current) return;
      setError(failureText(failure));
      setNoText(false);
      setLoading(false);
    });
    return () => {
      current = false;
      task?.cancel();
    };
  }, [doc, page, width, zoom]);

  // Before the browser paints the commit that ends the loading line, so the two show together.
  useLayoutEffect(() => {
    const next = rendered.current;
    const canvas = canvasRef.current;
    if (next === null || canvas === null) return;
    rendered.current = null;
    canvas.width = next.source.width;
    canvas.height = next.source.height;
    canvas.style.width = `${next.cssWidth}px`;
    canvas.style.height = `${next.cssHeight}px`;
    canvas.getContext("2d")?.drawImage(next.source, 0, 0);
    // Its pixels are copied: let them go now rather than with the garbage.
    next.source.width = 0;
    next.source.height = 0;
  }, [shown]);

  const count = doc?.numPages;
  const go = (next: number) => {
    setPage(next);
    setPageInput(String(next));
  };
  const onPageInput = (value: string) => {
    setPageInput(value);
    const wanted = value.trim() === "" ? NaN : Number(value);
    if (count !== undefined && Number.isInteger(wanted) && wanted >= 1 && wanted <= count) setPage(wanted);
  };

  return (
    <section className="player-pdf" role="region" aria-label="PDF">
      <div className="player-pdf-toolbar">
        <button
          ref={previousRef}
          type="button"
          className="player-reader-button"
          aria-label={t.previous}
          disabled={doc === null || page <= 1}
          onClick={() => {
            go(page - 1);
            if (page - 1 <= 1) handOver.current = nextRef.current;
          }}
        >
          <ChevronLeft aria-hidden="true" size={14} />
          <span className="player-pdf-step-text">{t.previous}</span>
        </button>
        <input
          type="number"
          className="player-pdf-page"
          aria-label={t.pageField}
          {...{ [DOCUMENT_FOCUS]: "" }}
          min={1}
          max={count ?? 1}
          step={1}
          value={pageInput}
          onChange={(event) => onPageInput(event.target.value)}
          onBlur={() => setPageInput(String(page))}
        />
        <span className="player-pdf-count">/ {count ?? "…"}</span>
        <button
          ref={nextRef}
          type="button"
          className="player-reader-button"
          aria-label={t.next}
          disabled={doc === null || count === undefined || page >= count}
          onClick={() => {
            go(page + 1);
            if (count !== undefined && page + 1 >= count) handOver.current = previousRef.current;
          }}
        >
          <span className="player-pdf-step-text">{t.next}</span>
          <ChevronRight aria-hidden="true" size={14} />
        </button>
        <div
          className="player-pdf-zoom"
          role="radiogroup"
          aria-label={t.zoom}
          onKeyDown={(event) => {
            const from = zoomRefs.current.findIndex((button) => button === event.target);
            const chosen = radioArrowChoice(event, from, zooms.length);
            if (chosen === null) return;
            event.preventDefault();
            zoomRefs.current[chosen]?.focus();
            setZoom(zooms[chosen]!);
          }}
        >
          {zooms.map((z, index) => (
            <button
              key={z}
              ref={(button) => {
                zoomRefs.current[index] = button;
              }}
              type="button"
              role="radio"
              aria-checked={zoom === z}
              // One Tab stop, on the chosen zoom; arrows move within.
              tabIndex={zoom === z ? 0 : -1}
              className="player-pdf-zoom-option"
              onClick={() => setZoom(z)}
            >
              {z === 1 ? t.fitWidth : `${z * 100}%`}
            </button>
          ))}
        </div>
      </div>
      {error !== "" && (
        <p role="alert" className="player-reader-error">
          {error}
        </p>
      )}
      {noText && (
        <p role="status" className="player-reader-note">
          {t.noText}
        </p>
      )}
      <div className="player-pdf-body">
        {/* Where the first page will be; over the page shown, for the next one, so that nothing moves. */}
        {loading && error === "" && (
          <p role="status" className={"player-reader-note" + (shown > 0 ? " player-pdf-loading-over" : "")}>
            {t.loadingPdf}
          </p>
        )}
        {/* The page's own Tab stop: zoomed past the reader's width, the arrows read it to its right edge. */}
        <div
          ref={scrollRef}
          className="player-pdf-scroll"
          role="region"
          aria-label={t.pageView}
          tabIndex={0}
          onKeyDown={scrollPage}
        >
          <canvas
            ref={canvasRef}
            className="player-pdf-canvas"
            data-shown={shown > 0 ? "" : undefined}
            role="img"
            aria-label={t.pdfCanvas(page)}
          />
        </div>
      </div>
    </section>
  );
}
