import { useEffect, useRef, useState } from "react";
import {
  failureText,
  fragmentLine,
  LINK_TEXT_ATTRIBUTE,
  lineNeedle,
  MANUAL_PATH_ATTRIBUTE,
  resolveManualLink,
  type DocumentTarget,
} from "./links";
import type { ReaderManualClient, ReaderSnapshot } from "./reader-services";
import { loadLazyPart } from "../lazy/load";
import { markdownShape, withinDepth } from "../markdown/nesting";
import { bitmapFirst, imageBitmap } from "./image-scaling";
import { decodeBase64 } from "../manual/manual-client";
import { callPlayerBridge } from "../player-calls/player-bridge";
import { BRIDGE_HANDLERS } from "../../shared/bridge-handlers";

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
  /** Shown as a status line until the editor is ready; the reader leaves it out while an error shows. */
  loadingText?: string;
  /** The failure shown for a document nested too deeply to parse. */
  tooDeepText?: string;
  /** The failure shown when the page's policy refuses an image that only an img can show (SVG). */
  imageRefusedText?: string;
  /** The name of each code block. */
  codeBlockText?: string;
}

// A bitmap on a canvas: its holder carries the image's name and title.
function drawnImage(doc: Document, bitmap: ImageBitmap): HTMLCanvasElement {
  const canvas = doc.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas;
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

  useEffect(() => {
    const root = rootRef.current;
    if (root === null) return;
    let closed = false;
    let editor: { destroy(): Promise<void> } | undefined;
    const images = new AbortController();
    const doc = root.ownerDocument;
    // Asked only once an img failed: a valid one-pixel data: image that fails too tells that the
    // page's policy refuses data: images, not that the image is broken.
    let allowed: Promise<boolean> | undefined;
    const dataImagesAllowed = () =>
      (allowed ??= new Promise<boolean>((answer) => {
        const probe = new doc.defaultView!.Image();
        probe.onload = () => answer(true);
        probe.onerror = () => answer(false);
        probe.src = ONE_PIXEL_GIF;
      }));
    setRendered(false);
    (async () => {
      // The editor's parser recurses on nesting: a deep document fails here, at once.
      if (!withinDepth(markdownShape(text))) {
        latest.current.onError(latest.current.tooDeepText ?? "Document nested too deeply.");
        return;
      }
      const { createReadOnlyEditor } = await loadLazyPart("markdown-editor");
      if (closed) return;
      const made = await createReadOnlyEditor(root, text, path, {
        codeBlock: latest.current.codeBlockText ?? "Code block",
      });
      if (closed) {
        await made.destroy();
        return;
      }
      editor = made;
      setRendered(true);
      const { snapshot, client } = latest.current;
      if (snapshot === null) return;
      const holders = [...root.querySelectorAll<HTMLElement>(`[${MANUAL_PATH_ATTRIBUTE}]`)];
      let refused = false;
      const pending = holders.map(async (holder) => {
        const manualPath = holder.getAttribute(MANUAL_PATH_ATTRIBUTE) ?? "";
        if (manualPath === "") return;
        const file = await client.fetchManualFile(snapshot, manualPath, images.signal);
        if (!file.mimeType.startsWith("image/")) throw new Error("Unsupported document image.");
        const bytes = decodeBase64(file.data);
        const first = bitmapFirst(bytes);
        const bitmap = first ? await imageBitmap(file.mimeType, bytes) : null;
        images.signal.throwIfAborted();
        if (bitmap !== null) return holder.replaceChildren(drawnImage(doc, bitmap));
        // What a bitmap cannot hold (SVG, an image that moves) is shown by an img, where the page allows.
        const img = doc.createElement("img");
        img.alt = "";
        img.decoding = "async";
        img.src = `data:${file.mimeType};base64,${file.data}`;
        holder.replaceChildren(img);
        const loaded = await img.decode().then(
          () => true,
          () => false,
        );
        if (loaded) return;
        if (await dataImagesAllowed()) return; // a broken image, shown as the engine shows one
        const still = first ? null : await imageBitmap(file.mimeType, bytes);
        images.signal.throwIfAborted();
        if (still !== null) holder.replaceChildren(drawnImage(doc, still));
        else refused = true;
      });
      await Promise.all(pending);
      if (refused) {
        // The panel says it in the user's language; the Player's standard error gets one line too.
        callPlayerBridge(BRIDGE_HANDLERS.reportAssistantRefusal, "documentImages").catch(() => undefined);
        throw new Error(latest.current.imageRefusedText ?? "Document images are refused.");
      }
    })().catch((failure: unknown) => {
      if (!closed) latest.current.onError(failureText(failure));
    });
    return () => {
      closed = true;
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
      {!rendered && loadingText !== undefined && (
        <p role="status" className="player-reader-note">
          {loadingText}
        </p>
      )}
      <div ref={rootRef} className="player-manual" data-rendered={rendered ? "true" : undefined} />
    </>
  );
}
