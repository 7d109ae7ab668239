// The snapshot walk: every shown element of the page and its same-origin
// frames and open shadow roots, in document order, with the nodes worth
// listing described.
import { getRole } from "dom-accessibility-api";
import { collapseWhite, SnapshotNames, XHTML } from "./accessible-name";
import { frameDocument, inputType } from "./page-dom";
import type { PageOperator } from "./page-operator";
import type { SnapshotNode } from "./page-types";

export const HIDDEN_TAGS = new Set(["script", "style", "meta", "link", "noscript", "head"]);
// The elements :disabled can match (form-associated custom elements have a
// hyphen in their name): the snapshot asks the selector engine only for them.
const DISABLEABLE_TAGS = new Set(["button", "input", "select", "textarea", "optgroup", "option", "fieldset"]);

// The text nodes joined by spaces; no array: the snapshot calls this for every element.
function ownText(element: Element): string {
  let text: string | null = null;
  for (let child = element.firstChild; child !== null; child = child.nextSibling) {
    if (child.nodeType === 3) text = text === null ? (child.nodeValue ?? "") : `${text} ${child.nodeValue ?? ""}`;
  }
  return text === null ? "" : collapseWhite(text);
}

export function disablesSubtree(element: Element): boolean {
  return element.hasAttribute("inert") || element.getAttribute("aria-disabled") === "true";
}

// The same for an element of the walk, whose attribute count it already knows.
function ownDisabling(element: Element, attributed: boolean): boolean {
  return attributed && disablesSubtree(element);
}

const LABELABLE_KINDS = [
  "HTMLInputElement",
  "HTMLButtonElement",
  "HTMLSelectElement",
  "HTMLTextAreaElement",
  "HTMLMeterElement",
  "HTMLOutputElement",
  "HTMLProgressElement",
];

// WebKit answers `labels` by scanning the whole document on each call, and the
// name computation asks it for every field and button: quadratic on large
// pages. During one (synchronous) snapshot the getter answers from one scan
// per document; the original getters are put back when the snapshot ends.
class LabelIndex {
  private readonly byDocument = new Map<Document, Map<Element, HTMLLabelElement[]>>();
  private readonly restores: (() => void)[] = [];

  cover(doc: Document): void {
    if (this.byDocument.has(doc)) return;
    const map = new Map<Element, HTMLLabelElement[]>();
    for (const label of Array.from(doc.getElementsByTagName("label")) as HTMLLabelElement[]) {
      const control = label.control;
      if (control === null) continue;
      const list = map.get(control);
      if (list === undefined) map.set(control, [label]);
      else list.push(label);
    }
    this.byDocument.set(doc, map);
    const win = doc.defaultView as unknown as Record<string, { prototype: object } | undefined> | null;
    if (win === null) return;
    for (const kind of LABELABLE_KINDS) {
      const proto = win[kind]?.prototype;
      if (proto === undefined) continue;
      const descriptor = Object.getOwnPropertyDescriptor(proto, "labels");
      const original = descriptor?.get;
      if (descriptor === undefined || original === undefined || !descriptor.configurable) continue;
      const index = this;
      Object.defineProperty(proto, "labels", {
        ...descriptor,
        get(this: Element) {
          return index.labels(this, original);
        },
      });
      this.restores.push(() => Object.defineProperty(proto, "labels", descriptor));
    }
  }

  private labels(element: Element, original: () => unknown): unknown {
    const root = element.getRootNode();
    const map = root.nodeType === 9 ? this.byDocument.get(root as Document) : undefined;
    if (map === undefined || inputType(element) === "hidden") return original.call(element);
    return map.get(element) ?? [];
  }

  release(): void {
    for (const restore of this.restores.splice(0).reverse()) restore();
  }
}

const VISIBILITY_CHECK = { visibilityProperty: true };

// Shown by its own style (an ancestor's is the walk's business). When the engine
// finds the element visible, no computed style needs to be made and read.
export function shown(element: Element): boolean {
  const check = (element as { checkVisibility?: (options: object) => boolean }).checkVisibility;
  if (typeof check === "function" && check.call(element, VISIBILITY_CHECK)) return true;
  const win = element.ownerDocument.defaultView;
  if (win === null) return false;
  const style = win.getComputedStyle(element);
  return style.display !== "none" && style.visibility !== "hidden" && style.visibility !== "collapse";
}

// The walk's pending elements, in three parallel arrays: one object per element
// would be garbage for the collector on large pages.
class WalkStack {
  readonly elements: Element[] = [];
  readonly parents: (string | undefined)[] = [];
  readonly disabled: boolean[] = [];

  push(element: Element, parent: string | undefined, disabled: boolean): void {
    this.elements.push(element);
    this.parents.push(parent);
    this.disabled.push(disabled);
  }
}

// What one snapshot reads once: the label index, the names and each frame's viewport
// (none of them can change while the synchronous walk runs).
export class SnapshotPass {
  readonly labels = new LabelIndex();
  readonly names = new SnapshotNames();
  private readonly viewports = new Map<Window, { width: number; height: number }>();

  viewport(win: Window): { width: number; height: number } {
    let size = this.viewports.get(win);
    if (size === undefined) {
      size = { width: win.innerWidth, height: win.innerHeight };
      this.viewports.set(win, size);
    }
    return size;
  }
}

type Viewport = { width: number; height: number };

// The root is visible and not excluded. Below it only the host itself needs
// testing: the walk never enters an excluded element's subtree.
export function walkSnapshot(
  operator: PageOperator,
  root: Element,
  inherited: boolean,
  nodes: SnapshotNode[],
  pass: SnapshotPass,
): void {
  const stack = new WalkStack();
  stack.push(root, undefined, inherited);
  let covered: Document | null = null;
  let viewport: Viewport | null = null;
  while (stack.elements.length > 0) {
    const element = stack.elements.pop()!;
    const parent = stack.parents.pop();
    const inheritedDisabled = stack.disabled.pop()!;
    // Each DOM read costs a call into the engine: the tag is read once and handed on.
    const tag = element.localName;
    if (element !== root && (element === operator.aiHost || HIDDEN_TAGS.has(tag) || !shown(element))) continue;
    // Frames change the document; most elements share their parent's.
    const doc = element.ownerDocument;
    if (doc !== covered) {
      covered = doc;
      pass.labels.cover(doc);
      const win = doc.defaultView;
      viewport = win === null ? null : pass.viewport(win);
    }
    const html = element.namespaceURI === XHTML;
    // Most elements carry no attribute: then none of the attribute tests needs asking.
    const attributed = element.hasAttributes();
    const disabled = inheritedDisabled || ownDisabling(element, attributed);
    // What has been read goes on as arguments: an object per element would be garbage.
    const node = describe(operator, element, tag, html, attributed, disabled, viewport, parent, pass);
    if (node !== null) nodes.push(node);
    pushChildren(stack, element, tag, html, disabled, node !== null ? node.ref : parent);
  }
}

// Last child first, so that the stack hands them out in document order.
function pushChildren(
  stack: WalkStack,
  element: Element,
  tag: string,
  html: boolean,
  disabled: boolean,
  parent: string | undefined,
): void {
  if (html && tag === "slot") {
    const assigned = (element as HTMLSlotElement).assignedElements({ flatten: true });
    if (assigned.length > 0) {
      for (let i = assigned.length - 1; i >= 0; i--) stack.push(assigned[i], parent, disabled);
      return;
    }
  }
  if (html && tag === "iframe") {
    const doc = frameDocument(element as HTMLIFrameElement);
    if (doc !== null && doc !== "cross-origin") stack.push(doc.documentElement, parent, disabled);
    return;
  }
  const shadow = element.shadowRoot;
  const from = shadow !== null && shadow.mode === "open" ? shadow : element;
  for (let child = from.lastElementChild; child !== null; child = child.previousElementSibling) {
    stack.push(child, parent, disabled);
  }
}

// The element's node, or null when it is not worth listing (its reference is
// assigned either way). Boxes are read only for listed nodes: they cost most.
// `attributed`: the element has at least one attribute; `disabled`: by itself or by an
// ancestor (inert, aria-disabled); `viewport`: its frame's, null when the frame is gone.
function describe(
  operator: PageOperator,
  element: Element,
  tag: string,
  html: boolean,
  attributed: boolean,
  disabled: boolean,
  viewport: Viewport | null,
  parent: string | undefined,
  pass: SnapshotPass,
): SnapshotNode | null {
  const ref = operator.id(element);
  const role = getRole(element) ?? undefined;
  const name = pass.names.name(element, role, attributed);
  const text = ownText(element);
  const type = html && tag === "input" ? (element as HTMLInputElement).type : null;
  const rawValue = (element as { value?: unknown }).value;
  const value = typeof rawValue !== "string" ? undefined : type === "password" ? "[password]" : rawValue;
  const scrolls = element.scrollHeight > element.clientHeight || element.scrollWidth > element.clientWidth;
  const frame = html && tag === "iframe" ? frameDocument(element as HTMLIFrameElement) : undefined;
  const listed =
    role !== undefined ||
    name !== "" ||
    text !== "" ||
    value !== undefined ||
    scrolls ||
    element === operator.document.documentElement ||
    frame !== undefined ||
    (attributed && (element.hasAttribute("tabindex") || element.hasAttribute("contenteditable")));
  if (!listed) return null;
  if (viewport === null) throw new Error("The element's frame is gone.");
  const rect = element.getBoundingClientRect();
  // Members in their documented order.
  const node = { ref } as SnapshotNode;
  if (parent !== undefined) node.parent = parent;
  node.tag = tag;
  if (role !== undefined) node.role = role;
  node.name = name;
  if (text !== "") node.text = text;
  if (value !== undefined) node.value = value;
  if (type === "checkbox" || type === "radio") node.checked = (element as HTMLInputElement).checked;
  node.disabled = disabled || ((DISABLEABLE_TAGS.has(tag) || tag.includes("-")) && element.matches(":disabled"));
  if (attributed) {
    const expanded = element.getAttribute("aria-expanded");
    if (expanded !== null) node.expanded = expanded;
    const placeholder = element.getAttribute("placeholder");
    if (placeholder !== null && placeholder !== "") node.placeholder = placeholder;
  }
  node.box = { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
  node.inViewport = rect.bottom > 0 && rect.right > 0 && rect.top < viewport.height && rect.left < viewport.width;
  if (scrolls) {
    node.scroll = {
      x: element.scrollLeft,
      y: element.scrollTop,
      width: element.scrollWidth,
      height: element.scrollHeight,
    };
  }
  if (frame !== undefined)
    node.frame = frame === "cross-origin" ? "cross-origin" : frame === null ? "inaccessible" : frame.URL;
  return node;
}
