// Operates the live page for the assistant: snapshots of the DOM with short
// element references, and actions dispatched as untrusted DOM events.
// Elements may live in same-origin frames, so every type test goes by tag
// name rather than instanceof (each frame has its own constructors).
import { getRole } from "dom-accessibility-api";
import { errorText } from "../../shared/error-text";
import { collapseWhite, isHtml, SnapshotNames, XHTML } from "./accessible-name";
import type { PageCursor } from "./page-cursor";
import type { Point } from "./cursor-animator";

export { accessibleName } from "./accessible-name";

export interface PageAction {
  action: string;
  ref?: string;
  target?: string;
  text?: string;
  value?: string;
  key?: string;
  checked?: boolean;
  x?: number;
  y?: number;
  code?: string;
  delayMs?: number;
}

export interface PageOperationRequest {
  actions: PageAction[];
  summary?: string;
  snapshot?: { ref?: string; geometry?: boolean };
}

export type StepStatus = "completed" | "failed" | "cancelled";

export type StepResult = { dispatched: string } | { result: unknown };

export interface PageStepResult {
  step: number;
  action: string;
  delayMs: number;
  status: StepStatus;
  result?: StepResult;
  phase?: "action" | "delay";
  error?: string;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SnapshotNode {
  ref: string;
  parent?: string;
  tag: string;
  role?: string;
  name: string;
  text?: string;
  value?: string;
  checked?: boolean;
  disabled: boolean;
  expanded?: string;
  placeholder?: string;
  box: Box;
  inViewport: boolean;
  scroll?: Box;
  frame?: string;
}

export interface DomSnapshot {
  url: string;
  title: string;
  viewport: { width: number; height: number };
  nodes: SnapshotNode[];
}

export interface PageOperationResult {
  status: StepStatus;
  completedSteps: number;
  steps: PageStepResult[];
  snapshot?: DomSnapshot;
  snapshotError?: string;
}

export const MAX_ACTIONS = 100;
export const DEFAULT_DELAY_MS = 100;
const MAX_DELAY_MS = 60000;

const TOO_MANY_ACTIONS = "actions must be an array of at most 100 steps.";
const BAD_DELAY = "delayMs must be an integer between 0 and 60000.";
const REF_REQUIRED = "An element ref from snapshot is required.";
const FRAME_UNREADABLE = "Coordinate actions cannot access this iframe. Use a same-origin frame.";
const NO_ELEMENT_HERE = "No application element at this location.";
const NEEDS_TARGET = "This action requires an element ref, or viewport x/y for click and hover.";
const EVALUATE_NEEDS_CODE = "evaluate requires code: an async function body.";
const NEEDS_TEXT = "fill/type requires text.";
const NOT_EDITABLE = "Element is not an input, textarea or contenteditable. Use evaluate for a custom control.";
const NOT_SELECT = "select requires a select element.";
const NOT_CHECKABLE = "check requires a checkbox or radio input.";
const NEEDS_KEY = "press requires key.";
const DRAG_FRAMES = "DOM drag requires elements in the same frame.";
const ELEMENT_CHANGED = "The element at this location changed during cursor travel. Take a new DOM snapshot.";

const HIDDEN_TAGS = new Set(["script", "style", "meta", "link", "noscript", "head"]);
// The elements :disabled can match (form-associated custom elements have a
// hyphen in their name): the snapshot asks the selector engine only for them.
const DISABLEABLE_TAGS = new Set(["button", "input", "select", "textarea", "optgroup", "option", "fieldset"]);
const TRAVEL_ACTIONS = new Set(["click", "doubleClick", "hover", "fill", "type", "select", "check", "press"]);
const COORDINATE_ACTIONS = new Set(["click", "doubleClick", "hover"]);
function unavailable(ref: string): Error {
  return new Error(`Element ${ref} is no longer available. Take a new DOM snapshot.`);
}

// A frame's window with its own constructors.
type FrameWindow = Window & typeof globalThis;

function windowOf(element: Element): FrameWindow {
  const win = element.ownerDocument.defaultView as FrameWindow | null;
  if (win === null) throw new Error("The element's frame is gone.");
  return win;
}

function inputType(element: Element): string | null {
  return isHtml(element, "input") ? (element as HTMLInputElement).type : null;
}

// The parent in the composed tree: shadow roots lead to their host.
function composedParent(node: Element): Element | null {
  if (node.parentElement !== null) return node.parentElement;
  const parent = node.parentNode;
  return parent !== null && (parent as ShadowRoot).host !== undefined ? (parent as ShadowRoot).host : null;
}

function centre(rect: DOMRect): Point {
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
}

// The text nodes joined by spaces; no array: the snapshot calls this for every element.
function ownText(element: Element): string {
  let text: string | null = null;
  for (let child = element.firstChild; child !== null; child = child.nextSibling) {
    if (child.nodeType === 3) text = text === null ? (child.nodeValue ?? "") : `${text} ${child.nodeValue ?? ""}`;
  }
  return text === null ? "" : collapseWhite(text);
}

function disablesSubtree(element: Element): boolean {
  return element.hasAttribute("inert") || element.getAttribute("aria-disabled") === "true";
}

// The same for an element of the walk, whose attribute count it already knows.
function ownDisabling(element: Element, attributed: boolean): boolean {
  return attributed && disablesSubtree(element);
}

function isContentEditable(element: Element): boolean {
  return (element as HTMLElement).isContentEditable === true || element.getAttribute("contenteditable") === "true";
}

// The frame's document, "cross-origin" when reading it throws, null when there is none.
function frameDocument(frame: HTMLIFrameElement): Document | null | "cross-origin" {
  try {
    const win = frame.contentWindow;
    if (win === null) return null;
    const doc = win.document;
    return doc.documentElement === null ? null : doc;
  } catch {
    return "cross-origin";
  }
}

// The point in top-level viewport CSS pixels where the cursor should land,
// or null when the element cannot be seen there.
export function cursorTargetPoint(element: Element, topDocument: Document, point?: Point | null): Point | null {
  if (!element.isConnected) return null;
  const rect = element.getBoundingClientRect();
  if (rect.width === 0 || rect.height === 0) return null;
  let { x, y } = point ?? centre(rect);
  let current = element;
  for (;;) {
    const doc = current.ownerDocument;
    const win = doc.defaultView;
    if (win === null) return null;
    for (let node: Element | null = current; node !== null; node = composedParent(node)) {
      const style = win.getComputedStyle(node);
      if (style.display === "none" || style.visibility === "hidden" || style.visibility === "collapse") return null;
      if (node === current) continue;
      const clips = (overflow: string) => overflow !== "visible";
      if (clips(style.overflowX) || clips(style.overflowY)) {
        const box = node.getBoundingClientRect();
        if (clips(style.overflowX) && !(box.left <= x && x < box.right)) return null;
        if (clips(style.overflowY) && !(box.top <= y && y < box.bottom)) return null;
      }
    }
    if (!(x >= 0 && x < win.innerWidth && y >= 0 && y < win.innerHeight)) return null;
    if (doc === topDocument) return { x, y };
    const frame = win.frameElement as HTMLElement | null;
    if (frame === null || !frame.isConnected || frame.offsetWidth === 0 || frame.offsetHeight === 0) return null;
    const box = frame.getBoundingClientRect();
    x = box.left + ((frame.clientLeft + x) * box.width) / frame.offsetWidth;
    y = box.top + ((frame.clientTop + y) * box.height) / frame.offsetHeight;
    current = frame;
  }
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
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
function shown(element: Element): boolean {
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
class SnapshotPass {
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

interface Hit {
  element: Element;
  point: Point;
}

type Viewport = { width: number; height: number };

export class PageOperator {
  readonly document: Document;
  readonly aiHost: Element | null;
  readonly cursor: PageCursor | null;
  // Reference "n5" is element 5. A snapshot numbers every element it lists: numbers in an
  // array, not texts in a map, as hashing and rehashing ten thousand new texts took longer than
  // reading the elements. An element that goes is forgotten here (its slot emptied) but keeps its
  // number, should it come back.
  private readonly references: (Element | undefined)[] = [undefined];
  private readonly numbers = new WeakMap<Element, number>();

  constructor(document: Document, aiHost: Element | null, cursor: PageCursor | null) {
    this.document = document;
    this.aiHost = aiHost;
    this.cursor = cursor;
  }

  id(element: Element): string {
    let number = this.numbers.get(element);
    if (number === undefined) {
      number = this.references.length;
      this.numbers.set(element, number);
    }
    this.references[number] = element;
    return `n${number}`;
  }

  // The reference of an element numbered so far, listed or not since.
  refOf(element: Element): string | undefined {
    const number = this.numbers.get(element);
    return number === undefined ? undefined : `n${number}`;
  }

  // The element of a reference, unless it went at a snapshot since.
  referenced(ref: string): Element | undefined {
    const number = Number(ref.slice(1));
    return ref === `n${number}` && number > 0 ? this.references[number] : undefined;
  }

  excluded(element: Element): boolean {
    const host = this.aiHost;
    if (host === null) return false;
    for (let node: Element | null = element; node !== null; node = composedParent(node)) {
      if (node === host) return true;
    }
    return false;
  }

  private frameGone(element: Element): boolean {
    let win = element.ownerDocument.defaultView;
    const top = this.document.defaultView;
    while (win !== top) {
      if (win === null) return true;
      const frame = win.frameElement;
      if (frame === null || !frame.isConnected) return true;
      win = frame.ownerDocument.defaultView;
    }
    return false;
  }

  element(ref: string | undefined): Element {
    if (ref === undefined || ref === "") throw new Error(REF_REQUIRED);
    const element = this.referenced(ref);
    if (element === undefined || !element.isConnected || this.frameGone(element) || this.excluded(element)) {
      throw unavailable(ref);
    }
    return element;
  }

  atPoint(x: number, y: number): Hit | null {
    const first = this.document.elementsFromPoint(x, y).find((e) => !this.excluded(e));
    let element: Element | null = first ?? null;
    let point: Point = { x, y };
    while (element !== null && isHtml(element, "iframe")) {
      const frame = element as HTMLIFrameElement;
      const doc = frameDocument(frame);
      if (doc === null || doc === "cross-origin") throw new Error(FRAME_UNREADABLE);
      const box = frame.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || frame.offsetWidth === 0 || frame.offsetHeight === 0) return null;
      point = {
        x: ((point.x - box.left) * frame.offsetWidth) / box.width - frame.clientLeft,
        y: ((point.y - box.top) * frame.offsetHeight) / box.height - frame.clientTop,
      };
      element = doc.elementFromPoint(point.x, point.y);
    }
    return element === null ? null : { element, point };
  }

  visible(element: Element): boolean {
    return !HIDDEN_TAGS.has(element.localName) && !this.excluded(element) && shown(element);
  }

  private prune(): void {
    const references = this.references;
    for (let number = 1; number < references.length; number++) {
      const element = references[number];
      if (element !== undefined && (!element.isConnected || this.frameGone(element))) references[number] = undefined;
    }
  }

  snapshot(ref?: string): DomSnapshot {
    this.prune();
    const root = ref === undefined ? this.document.documentElement : this.element(ref);
    let inherited = false;
    for (let node = composedParent(root); node !== null; node = composedParent(node)) {
      if (disablesSubtree(node)) inherited = true;
    }
    const nodes: SnapshotNode[] = [];
    const pass = new SnapshotPass();
    try {
      if (this.visible(root)) this.walk(root, inherited, nodes, pass);
    } finally {
      pass.labels.release();
    }
    const win = this.document.defaultView;
    return {
      url: this.document.URL,
      title: this.document.title,
      viewport: { width: win?.innerWidth ?? 0, height: win?.innerHeight ?? 0 },
      nodes,
    };
  }

  // The root is visible and not excluded. Below it only the host itself needs
  // testing: the walk never enters an excluded element's subtree.
  private walk(root: Element, inherited: boolean, nodes: SnapshotNode[], pass: SnapshotPass): void {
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
      if (element !== root && (element === this.aiHost || HIDDEN_TAGS.has(tag) || !shown(element))) continue;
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
      const node = this.describe(element, tag, html, attributed, disabled, viewport, parent, pass);
      if (node !== null) nodes.push(node);
      this.pushChildren(stack, element, tag, html, disabled, node !== null ? node.ref : parent);
    }
  }

  // Last child first, so that the stack hands them out in document order.
  private pushChildren(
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
  private describe(
    element: Element,
    tag: string,
    html: boolean,
    attributed: boolean,
    disabled: boolean,
    viewport: Viewport | null,
    parent: string | undefined,
    pass: SnapshotPass,
  ): SnapshotNode | null {
    const ref = this.id(element);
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
      element === this.document.documentElement ||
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

  async execute(action: PageAction, signal?: AbortSignal): Promise<StepResult> {
    signal?.throwIfAborted();
    if (action.action === "evaluate") return this.evaluate(action, signal);
    const coordinates =
      (action.ref === undefined || action.ref === "") &&
      COORDINATE_ACTIONS.has(action.action) &&
      Number.isFinite(action.x) &&
      Number.isFinite(action.y);
    let element: Element | null;
    let point: Point | null = null;
    if (coordinates) {
      const hit = this.atPoint(action.x!, action.y!);
      element = hit?.element ?? null;
      point = hit?.point ?? null;
    } else if (action.ref !== undefined && action.ref !== "") {
      element = this.element(action.ref);
    } else {
      element = this.document.scrollingElement ?? this.document.documentElement;
    }
    if (element === null || this.excluded(element)) throw new Error(NO_ELEMENT_HERE);
    if (!coordinates && (action.ref === undefined || action.ref === "") && action.action !== "scroll") {
      throw new Error(NEEDS_TARGET);
    }
    const target = element;
    if (TRAVEL_ACTIONS.has(action.action) && this.cursor !== null) {
      await this.cursor.moveTo(() => {
        let current: Element;
        if (coordinates) {
          const hit = this.atPoint(action.x!, action.y!);
          if (hit === null || hit.element !== target) throw new Error(ELEMENT_CHANGED);
          current = hit.element;
        } else {
          current = this.element(action.ref);
        }
        return cursorTargetPoint(current, this.document, point);
      }, signal);
      signal?.throwIfAborted();
    }
    if (action.action === "drag") this.cursor?.hide();
    await dispatch(this, action, target, point, coordinates, signal);
    return { dispatched: action.action };
  }

  private async evaluate(action: PageAction, signal?: AbortSignal): Promise<StepResult> {
    this.cursor?.hide();
    if (action.code === undefined) throw new Error(EVALUATE_NEEDS_CODE);
    const element =
      action.ref !== undefined && action.ref !== "" ? this.element(action.ref) : this.document.documentElement;
    const win = windowOf(element);
    // The frame's own async-function constructor, so the body runs in that frame's globals.
    const AsyncFunction = new win.Function("return Object.getPrototypeOf(async function () {}).constructor")() as new (
      ...args: string[]
    ) => (element: Element) => Promise<unknown>;
    const value = await new AsyncFunction("element", action.code)(element);
    signal?.throwIfAborted();
    const json = JSON.stringify(value);
    return { result: json === undefined ? null : JSON.parse(json) };
  }
}

// --- event dispatch ---

function mouse(target: Element, type: string, at: Point, init: { detail?: number; buttons?: number } = {}): boolean {
  const win = windowOf(target);
  return target.dispatchEvent(
    new win.MouseEvent(type, {
      bubbles: true,
      cancelable: true,
      composed: true,
      view: win,
      clientX: at.x,
      clientY: at.y,
      detail: init.detail ?? 0,
      buttons: init.buttons ?? 0,
    }),
  );
}

function pointer(target: Element, type: string, at: Point, buttons: number): void {
  const win = windowOf(target);
  const init = {
    bubbles: true,
    composed: true,
    view: win,
    clientX: at.x,
    clientY: at.y,
    pointerId: 1,
    pointerType: "mouse",
    isPrimary: true,
    buttons,
  };
  const Ctor = typeof win.PointerEvent === "function" ? win.PointerEvent : win.MouseEvent;
  target.dispatchEvent(new Ctor(type, init));
}

function plain(target: Element, type: string): void {
  const win = windowOf(target);
  target.dispatchEvent(new win.Event(type, { bubbles: true, cancelable: false, composed: true }));
}

// Focus without the browser's scroll into view: actions never scroll the page.
function focus(element: Element): void {
  (element as HTMLElement).focus?.({ preventScroll: true });
}

function ownClick(element: Element): boolean {
  const click = (element as HTMLElement).click;
  if (typeof click !== "function") return false;
  click.call(element);
  return true;
}

// Sets the value through the element kind's own setter, so that frameworks
// that shadow the instance property (React's controlled inputs) see it.
function setNativeValue(element: Element, value: string): void {
  const win = windowOf(element) as unknown as Record<string, { prototype: object } | undefined>;
  const kind = isHtml(element, "textarea")
    ? "HTMLTextAreaElement"
    : isHtml(element, "select")
      ? "HTMLSelectElement"
      : "HTMLInputElement";
  const setter = Object.getOwnPropertyDescriptor(win[kind]!.prototype, "value")?.set;
  if (setter !== undefined) setter.call(element, value);
  else (element as HTMLInputElement).value = value;
}

function clickSequence(element: Element, at: Point, detail: number, refMode: boolean): void {
  mouse(element, "mousedown", at, { detail, buttons: 1 });
  focus(element);
  mouse(element, "mouseup", at, { detail });
  if (!(refMode && ownClick(element))) mouse(element, "click", at, { detail });
}

async function dispatch(
  operator: PageOperator,
  action: PageAction,
  element: Element,
  point: Point | null,
  coordinates: boolean,
  signal?: AbortSignal,
): Promise<void> {
  const at = () => point ?? centre(element.getBoundingClientRect());
  switch (action.action) {
    case "click":
      clickSequence(element, at(), 1, !coordinates);
      return;
    case "doubleClick":
      clickSequence(element, at(), 1, !coordinates);
      clickSequence(element, at(), 2, !coordinates);
      mouse(element, "dblclick", at(), { detail: 2 });
      return;
    case "hover":
      mouse(element, "mouseover", at());
      mouse(element, "mouseenter", at());
      mouse(element, "mousemove", at());
      return;
    case "fill":
    case "type": {
      const text = action.text ?? action.value;
      if (text === undefined) throw new Error(NEEDS_TEXT);
      const field = isHtml(element, "input") || isHtml(element, "textarea");
      const editable = !field && isContentEditable(element);
      if (!field && !editable) throw new Error(NOT_EDITABLE);
      focus(element);
      if (field) {
        const current = (element as HTMLInputElement).value;
        setNativeValue(element, action.action === "fill" ? text : current + text);
      } else {
        element.textContent = action.action === "fill" ? text : (element.textContent ?? "") + text;
      }
      plain(element, "input");
      plain(element, "change");
      return;
    }
    case "select": {
      if (!isHtml(element, "select")) throw new Error(NOT_SELECT);
      const select = element as HTMLSelectElement;
      const option = Array.from(select.options).find((o) => o.value === action.value || o.label === action.value);
      if (option === undefined) throw new Error(`Option ${String(action.value)} was not found.`);
      setNativeValue(select, option.value);
      plain(select, "input");
      plain(select, "change");
      return;
    }
    case "check": {
      const type = inputType(element);
      if (type !== "checkbox" && type !== "radio") throw new Error(NOT_CHECKABLE);
      const wanted = action.checked ?? true;
      if ((element as HTMLInputElement).checked !== wanted) ownClick(element);
      return;
    }
    case "scroll":
      element.scrollBy({ left: action.x ?? 0, top: action.y ?? 0, behavior: "instant" });
      return;
    case "press":
      press(element, action.key);
      return;
    case "drag":
      await drag(operator, element, action.target, signal);
      return;
    default:
      throw new Error(`Unknown DOM action: ${action.action}`);
  }
}

function press(element: Element, key: string | undefined): void {
  if (key === undefined || key === "") throw new Error(NEEDS_KEY);
  focus(element);
  const pieces = key.length > 1 && key.endsWith("++") ? [...key.slice(0, -2).split("+"), "+"] : key.split("+");
  const value = key === "+" ? "+" : pieces[pieces.length - 1];
  const modifiers = new Set(pieces.slice(0, -1));
  const win = windowOf(element);
  const init = {
    key: value,
    bubbles: true,
    cancelable: true,
    composed: true,
    ctrlKey: modifiers.has("Control"),
    metaKey: modifiers.has("Meta"),
    shiftKey: modifiers.has("Shift"),
    altKey: modifiers.has("Alt"),
  };
  const proceed = element.dispatchEvent(new win.KeyboardEvent("keydown", init));
  if (proceed) {
    const type = inputType(element);
    if (value === "Enter" && type !== null) {
      const form = (element as HTMLInputElement).form;
      if (form !== null) {
        if (typeof form.requestSubmit === "function") form.requestSubmit();
        else form.submit();
      }
    } else if (value === " " && (isHtml(element, "button") || type === "checkbox" || type === "radio")) {
      ownClick(element);
    }
  }
  element.dispatchEvent(new win.KeyboardEvent("keyup", init));
}

async function drag(
  operator: PageOperator,
  source: Element,
  targetRef: string | undefined,
  signal?: AbortSignal,
): Promise<void> {
  const destination = operator.element(targetRef);
  if (destination.ownerDocument !== source.ownerDocument) throw new Error(DRAG_FRAMES);
  const from = centre(source.getBoundingClientRect());
  const to = centre(destination.getBoundingClientRect());
  pointer(source, "pointerdown", from, 1);
  mouse(source, "mousedown", from, { buttons: 1 });
  const doc = source.ownerDocument;
  for (let k = 1; k <= 8; k++) {
    signal?.throwIfAborted();
    const at = { x: from.x + ((to.x - from.x) * k) / 8, y: from.y + ((to.y - from.y) * k) / 8 };
    const over = doc.elementFromPoint(at.x, at.y) ?? destination;
    pointer(over, "pointermove", at, 1);
    mouse(over, "mousemove", at, { buttons: 1 });
  }
  pointer(destination, "pointerup", to, 0);
  mouse(destination, "mouseup", to);
}

// --- the batch ---

// Also run on the model's arguments as sent, before the tool library coerces them.
export function checkPageOperationRequest(request: PageOperationRequest): void {
  const actions = (request as { actions?: unknown }).actions;
  if (!Array.isArray(actions) || actions.length > MAX_ACTIONS) throw new Error(TOO_MANY_ACTIONS);
  for (const action of actions as PageAction[]) {
    const delay = action?.delayMs;
    if (delay !== undefined && !(Number.isInteger(delay) && delay >= 0 && delay <= MAX_DELAY_MS)) {
      throw new Error(BAD_DELAY);
    }
  }
}

export async function runPageOperation(
  operator: PageOperator,
  request: PageOperationRequest,
  signal?: AbortSignal,
): Promise<PageOperationResult> {
  checkPageOperationRequest(request);
  let status: StepStatus = "completed";
  let completedSteps = 0;
  const steps: PageStepResult[] = [];
  for (const [index, action] of request.actions.entries()) {
    const record: PageStepResult = {
      step: index + 1,
      action: action.action,
      delayMs: action.delayMs ?? DEFAULT_DELAY_MS,
      status: "completed",
    };
    let phase: "action" | "delay" = "action";
    try {
      signal?.throwIfAborted();
      record.result = await operator.execute(action, signal);
      phase = "delay";
      await wait(record.delayMs, signal);
      signal?.throwIfAborted();
      completedSteps++;
      steps.push(record);
    } catch (error) {
      record.status = signal?.aborted ? "cancelled" : "failed";
      record.phase = phase;
      record.error = errorText(error);
      status = record.status;
      steps.push(record);
      break;
    }
  }
  if (signal?.aborted) status = "cancelled";
  const result: PageOperationResult = { status, completedSteps, steps };
  try {
    result.snapshot = operator.snapshot(request.snapshot?.ref);
  } catch (error) {
    result.snapshotError = errorText(error);
    if (result.status === "completed") result.status = "failed";
  }
  return result;
}

// --- text form ---

const json = (value: unknown) => JSON.stringify(value);

export function formatEvaluateValue(value: unknown, indent = ""): string {
  if (typeof value !== "object" || value === null) return indent + json(value);
  const isObject = (v: unknown) => typeof v === "object" && v !== null;
  if (Array.isArray(value)) {
    if (value.length === 0) return `${indent}[]`;
    return value
      .map((item) =>
        isObject(item) ? `${indent}-\n${formatEvaluateValue(item, `${indent}  `)}` : `${indent}- ${json(item)}`,
      )
      .join("\n");
  }
  const entries = Object.entries(value);
  if (entries.length === 0) return `${indent}{}`;
  return entries
    .map(([key, v]) =>
      isObject(v)
        ? `${indent}${json(key)}:\n${formatEvaluateValue(v, `${indent}  `)}`
        : `${indent}${json(key)}: ${json(v)}`,
    )
    .join("\n");
}

export function formatNode(node: SnapshotNode, geometry: boolean): string {
  // Built in place, not joined from pieces: a snapshot formats every listed element.
  let line = node.parent === undefined ? node.ref : `${node.ref}<${node.parent}`;
  line += ` ${node.role ?? node.tag}`;
  if (node.name !== "") line += ` ${json(node.name)}`;
  if (node.text !== undefined && node.text !== "" && node.text !== node.name) {
    line += node.name !== "" ? ` text=${json(node.text)}` : ` ${json(node.text)}`;
  }
  if (node.value !== undefined && !(node.value === "" && node.role === "button")) line += ` value=${json(node.value)}`;
  if (node.checked !== undefined) line += node.checked ? " checked" : " unchecked";
  if (node.expanded !== undefined) line += node.expanded === "true" ? " expanded" : " collapsed";
  if (node.disabled) line += " disabled";
  if (!node.inViewport) line += " offscreen";
  if (node.scroll !== undefined) line += " scrollable";
  if (node.placeholder !== undefined && node.placeholder !== node.name)
    line += ` placeholder=${json(node.placeholder)}`;
  if (node.frame !== undefined) line += ` frame=${json(node.frame)}`;
  if (geometry) {
    const b = node.box;
    line += ` box=${Math.round(b.x)},${Math.round(b.y)},${Math.round(b.width)},${Math.round(b.height)}`;
    if (node.scroll !== undefined) {
      const s = node.scroll;
      line += ` scroll=${s.x},${s.y},${s.width},${s.height}`;
    }
  }
  return line;
}

export function formatSnapshot(snapshot: DomSnapshot, geometry: boolean): string[] {
  const lines = [`Page: ${json(snapshot.url)}${snapshot.title !== "" ? ` title=${json(snapshot.title)}` : ""}`];
  if (geometry) lines.push(`Viewport: ${snapshot.viewport.width}×${snapshot.viewport.height}`);
  for (const node of snapshot.nodes) lines.push(formatNode(node, geometry));
  return lines;
}

export function formatPageOperation(result: PageOperationResult, geometry = false): string {
  const lines = [`${result.status}; completed steps: ${result.completedSteps}`];
  const stopped = result.steps.find((s) => s.status !== "completed");
  if (stopped !== undefined) {
    const dispatched = stopped.phase === "delay" ? " (action dispatched)" : "";
    lines.push(
      `Step ${stopped.step} ${stopped.action} ${stopped.status} during ${stopped.phase}${dispatched}: ${json(stopped.error ?? stopped.status)}`,
    );
  }
  if (result.snapshotError !== undefined) lines.push(`Snapshot error: ${json(result.snapshotError)}`);
  for (const step of result.steps) {
    if (step.action === "evaluate" && step.result !== undefined && "result" in step.result) {
      lines.push(`Step ${step.step} result:`, formatEvaluateValue(step.result.result));
    }
  }
  if (result.snapshot !== undefined) lines.push(...formatSnapshot(result.snapshot, geometry));
  return lines.join("\n");
}
