// Operates the live page for the assistant: snapshots of the DOM with short
// element references, and actions dispatched as untrusted DOM events.
// Elements may live in same-origin frames, so every type test goes by tag
// name rather than instanceof (each frame has its own constructors).
import { isHtml } from "./accessible-name";
import type { Point } from "./cursor-geometry";
import { dispatch } from "./page-actions";
import { composedParent, cursorTargetPoint, frameDocument, windowOf } from "./page-dom";
import type { PageCursor } from "./page-cursor";
import { disablesSubtree, HIDDEN_TAGS, shown, SnapshotPass, walkSnapshot } from "./page-snapshot";
import type { DomSnapshot, PageAction, SnapshotNode, StepResult } from "./page-types";

export { accessibleName } from "./accessible-name";

const REF_REQUIRED = "An element ref from snapshot is required.";
const FRAME_UNREADABLE = "Coordinate actions cannot access this iframe. Use a same-origin frame.";
const NO_ELEMENT_HERE = "No application element at this location.";
const NEEDS_TARGET = "This action requires an element ref, or viewport x/y for click and hover.";
const EVALUATE_NEEDS_CODE = "evaluate requires code: an async function body.";
const ELEMENT_CHANGED = "The element at this location changed during cursor travel. Take a new DOM snapshot.";

const TRAVEL_ACTIONS = new Set(["click", "doubleClick", "hover", "fill", "type", "select", "check", "press"]);
const COORDINATE_ACTIONS = new Set(["click", "doubleClick", "hover"]);
function unavailable(ref: string): Error {
  return new Error(`Element ${ref} is no longer available. Take a new DOM snapshot.`);
}

interface Hit {
  element: Element;
  point: Point;
}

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
      if (this.visible(root)) walkSnapshot(this, root, inherited, nodes, pass);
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
