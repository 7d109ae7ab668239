// The actions' events: what a click, typing, a key press or a drag
// dispatches into the page's DOM (untrusted events, in the element's own
// frame with that frame's constructors).
import { isHtml } from "./accessible-name";
import type { Point } from "./cursor-geometry";
import { centre, inputType, windowOf } from "./page-dom";
import type { PageOperator } from "./page-operator";
import type { PageAction } from "./page-types";

const NEEDS_TEXT = "fill/type requires text.";
const NOT_EDITABLE = "Element is not an input, textarea or contenteditable. Use evaluate for a custom control.";
const NOT_SELECT = "select requires a select element.";
const NOT_CHECKABLE = "check requires a checkbox or radio input.";
const NEEDS_KEY = "press requires key.";
const DRAG_FRAMES = "DOM drag requires elements in the same frame.";

function isContentEditable(element: Element): boolean {
  return (element as HTMLElement).isContentEditable === true || element.getAttribute("contenteditable") === "true";
}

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

export async function dispatch(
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
