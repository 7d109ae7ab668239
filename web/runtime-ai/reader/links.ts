// Document kinds, manual link resolution and the small text rules of the reader.

/** A document to open and where: "" for the top, "page=N" (PDF), "line=N" (Markdown) or an element id. */
export interface DocumentTarget {
  path: string;
  fragment: string;
}

const markdownSuffix = /\.(?:md|markdown)$/i;
const pdfSuffix = /\.pdf$/i;

export function isMarkdownPath(path: string): boolean {
  return markdownSuffix.test(path);
}

export function isPdfPath(path: string): boolean {
  return pdfSuffix.test(path);
}

export function isDocumentPath(path: string): boolean {
  return isMarkdownPath(path) || isPdfPath(path);
}

// Ascending by UTF-16 code units (not locale order): "B.PDF" sorts before "a.md".
export function sortedDocuments(paths: Iterable<string>): string[] {
  return [...paths].filter(isDocumentPath).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

const schemePrefix = /^[a-z][a-z0-9_+.-]*:/i;

// Where the reader keeps a link as the document wrote it: the editor empties an href it finds
// unsafe (javascript:, data:), which would leave a click nothing to refuse with its reason.
export const LINK_TEXT_ATTRIBUTE = "data-manual-link";
// The manual path of a document image, on the element that holds the image once it is shown.
export const MANUAL_PATH_ATTRIBUTE = "data-manual-path";

/**
 * Resolves a link found in the document at `currentPath` to a manual document target.
 * Throws an Error with a fixed text (or the platform decoder's URIError) when the link
 * leaves the manual: schemes, "//", forbidden characters, ".." above the root.
 */
export function resolveManualLink(currentPath: string, link: string): DocumentTarget {
  if (schemePrefix.test(link) || link.startsWith("//")) throw new Error("Only manual links are supported.");
  const hash = link.indexOf("#");
  const rawPath = hash < 0 ? link : link.slice(0, hash);
  let rawFragment = "";
  if (hash >= 0) {
    const rest = link.slice(hash + 1);
    const second = rest.indexOf("#");
    rawFragment = second < 0 ? rest : rest.slice(0, second);
  }
  const decoded = decodeURIComponent(rawPath);
  if (/[\\\0?:]/.test(decoded)) throw new Error("Invalid manual path.");
  const fragment = decodeURIComponent(rawFragment);
  if (decoded === "") return { path: currentPath, fragment };
  const folders = decoded.startsWith("/") ? [] : currentPath.split("/").slice(0, -1);
  for (const segment of decoded.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") {
      if (folders.length === 0) throw new Error("Link leaves the manual directory.");
      folders.pop();
    } else {
      folders.push(segment);
    }
  }
  return { path: folders.join("/"), fragment };
}

/** The failure's text form: an error reads as its name, ": " and its message; a plain text as itself. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error || (typeof failure === "object" && failure !== null && "message" in failure)) {
    const { name, message } = failure as { name?: unknown; message?: unknown };
    return `${typeof name === "string" && name !== "" ? name : "Error"}: ${String(message)}`;
  }
  return String(failure);
}

/** The page a "page=N" fragment names, or undefined. */
export function fragmentPage(fragment: string): number | undefined {
  const match = /^page=(\d+)$/.exec(fragment);
  return match === null ? undefined : Number(match[1]);
}

/** The line a "line=N" fragment names, or undefined. */
export function fragmentLine(fragment: string): number | undefined {
  const match = /^line=(\d+)$/.exec(fragment);
  return match === null ? undefined : Number(match[1]);
}

/**
 * The text to look for when a Markdown document opens at line N: the line without its leading
 * block marks ('#', '>', '*', '-', white space) and without any '*' or '`'. Empty when nothing is left.
 */
export function lineNeedle(text: string, line: number): string {
  return withoutMarks(text.split("\n")[line - 1] ?? "");
}

function withoutMarks(raw: string): string {
  return raw
    .replace(/^[#>*\-\s]+/, "")
    .replace(/[*`]/g, "")
    .trim();
}

/**
 * Markdown source as a reader hears it, for search hits: no block marks, no table rules, cells apart by
 * spaces instead of pipes.
 */
export function plainMarkdown(text: string): string {
  return text
    .split("\n")
    .filter((line) => !/^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/.test(line))
    .map((line) => withoutMarks(line.replace(/\|/g, " ")).replace(/\s+/g, " "))
    .filter((line) => line !== "")
    .join(" ");
}
