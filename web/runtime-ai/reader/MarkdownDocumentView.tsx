import { useEffect, useRef, useState } from "react";
import {
  failureText,
  fragmentLine,
  LINK_TEXT_ATTRIBUTE,
  lineNeedle,
  resolveManualLink,
  type DocumentTarget,
} from "./links";
import type { ReaderManualClient, ReaderSnapshot } from "./types";
import { loadLazyPart } from "../lazy/load";
import { markdownShape, withinDepth } from "../markdown/nesting";
import { shownImageSource } from "./image-scaling";

const ONE_PIXEL_GIF = "data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==";

export interface MarkdownDocumentViewProps {
  /** Path of the document in the manual; links and images resolve against it. */
  path: string;
  text: string;
  /** "" for the top, "line=N", or an element id. Changing it scrolls without re-creating the editor. */
  fragment: string;
  snapshot: ReaderSnapshot | null;
  client: Pick<ReaderManualClient, "fetchManualFile">;
  onNavigate(target: DocumentTarget): void;
  onError(text: string): void;
  /** Shown as a status line until the editor is ready. */
  loadingText?: string;
  /** The failure shown for a document nested too deeply to parse. */
  tooDeepText?: string;
  /** The failure shown when the page's policy refuses the images' data URLs. */
  imageRefusedText?: string;
}

const blockSelector = "p, li, pre, h1, h2, h3, h4, h5, h6";

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

// Scrolls inside the nearest scroll area only, so the page under the panel never moves.
function scrollToTarget(root: HTMLElement, text: string, fragment: string): void {
  const scroller = scrollParent(root);
  if (scroller === null) return;
  if (fragment === "") {
    scroller.scrollTop = 0;
    return;
  }
  let target: Element | undefined;
  const line = fragmentLine(fragment);
  const needle = line === undefined ? "" : lineNeedle(text, line);
  if (needle !== "") {
    target = [...root.querySelectorAll(blockSelector)].find((block) => (block.textContent ?? "").includes(needle));
  } else {
    target = [...root.querySelectorAll("[id]")].find((element) => element.id === fragment);
  }
  if (target === undefined) return;
  const margin = parseFloat(getComputedStyle(target).scrollMarginTop) || 0;
  scroller.scrollTop += target.getBoundingClientRect().top - scroller.getBoundingClientRect().top - margin;
}

/** The read-only Markdown view: one editor for its lifetime, images from the manual cache. */
export function MarkdownDocumentView(props: MarkdownDocumentViewProps) {
  const { path, text, fragment, loadingText } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const [rendered, setRendered] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const root = rootRef.current;
    if (root === null) return;
    let closed = false;
    let editor: { destroy(): Promise<void> } | undefined;
    const images = new AbortController();
    // A page whose policy refuses data: images (img-src without data:) refuses the placeholders
    // already: the images are then not fetched, and the view says why they are missing.
    let refused = false;
    const onViolation = (event: SecurityPolicyViolationEvent) => {
      if (event.blockedURI === "data" && event.effectiveDirective.startsWith("img-src")) refused = true;
    };
    root.ownerDocument.addEventListener("securitypolicyviolation", onViolation, true);
    // The violation event comes as a task of its own, which a busy page may run after the images have
    // failed: a valid one-pixel data: image that fails to load tells the same without that race.
    const dataImagesAllowed = new Promise<boolean>((answer) => {
      const probe = new root.ownerDocument.defaultView!.Image();
      probe.onload = () => answer(true);
      probe.onerror = () => answer(false);
      probe.src = ONE_PIXEL_GIF;
    });
    const imageRefused = () => new Error(latest.current.imageRefusedText ?? "Document images are refused.");
    setRendered(false);
    setFailed(false);
    (async () => {
      // The editor's parser recurses on nesting: a deep document fails here, at once.
      if (!withinDepth(markdownShape(text))) {
        setFailed(true);
        latest.current.onError(latest.current.tooDeepText ?? "Document nested too deeply.");
        return;
      }
      const { createReadOnlyEditor } = await loadLazyPart("markdown-editor");
      if (closed) return;
      const made = await createReadOnlyEditor(root, text, path);
      if (closed) {
        await made.destroy();
        return;
      }
      editor = made;
      setRendered(true);
      const { snapshot, client } = latest.current;
      if (snapshot === null) return;
      const shown = [...root.querySelectorAll<HTMLImageElement>("img[data-manual-path]")];
      if (refused) throw imageRefused();
      const pending = shown.map(async (img) => {
        const manualPath = img.getAttribute("data-manual-path") ?? "";
        if (manualPath === "") return;
        const file = await client.fetchManualFile(snapshot, manualPath, images.signal);
        if (!file.mimeType.startsWith("image/")) throw new Error("Unsupported document image.");
        const source = await shownImageSource(file.mimeType, file.data, images.signal);
        if (!images.signal.aborted) {
          img.decoding = "async";
          img.src = source;
          // Settled once shown or refused (a refusal is reported before the image fails).
          await img.decode().catch(() => undefined);
        }
      });
      await Promise.all(pending);
      if (refused || (shown.length > 0 && !(await dataImagesAllowed))) throw imageRefused();
    })().catch((failure: unknown) => {
      if (!closed) latest.current.onError(failureText(failure));
    });
    return () => {
      closed = true;
      root.ownerDocument.removeEventListener("securitypolicyviolation", onViolation, true);
      images.abort();
      if (editor !== undefined) {
        editor.destroy().catch((failure: unknown) => console.error("Manual reader cleanup failed", failure));
      }
    };
  }, [path, text]);

  useEffect(() => {
    if (rendered && rootRef.current !== null) scrollToTarget(rootRef.current, text, fragment);
  }, [rendered, fragment, text]);

  useEffect(() => {
    const root = rootRef.current;
    if (root === null) return;
    // Capture phase: the editor and the link itself never see the click.
    const onClick = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      const link = target?.closest("a");
      const { snapshot, onNavigate, onError } = latest.current;
      if (link === null || link === undefined || !root.contains(link) || snapshot === null) return;
      event.preventDefault();
      event.stopPropagation();
      let resolved: DocumentTarget;
      try {
        const written = link.getAttribute(LINK_TEXT_ATTRIBUTE) ?? link.getAttribute("href") ?? "";
        resolved = resolveManualLink(latest.current.path, written);
      } catch (failure) {
        onError(failureText(failure));
        return;
      }
      onNavigate(resolved);
    };
    root.addEventListener("click", onClick, true);
    return () => root.removeEventListener("click", onClick, true);
  }, []);

  return (
    <>
      {!rendered && !failed && loadingText !== undefined && (
        <p role="status" className="player-reader-note">
          {loadingText}
        </p>
      )}
      <div ref={rootRef} className="player-manual" data-rendered={rendered ? "true" : undefined} />
    </>
  );
}
