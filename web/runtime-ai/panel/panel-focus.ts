// Where the keyboard focus goes as the panel opens, closes and changes views, and after the page tool
// acted on the page; the keys typed while a view comes, and the caret the user left in its field.
import { useEffect, useRef, type RefObject } from "react";
import type { AssistantController } from "../agent/assistant-controller";
import { typedText } from "./typed-keys";

// The field that takes the keys once a view shows (data-panel-first-field): the composer, or the
// documents view's search.
const FIRST_FIELD = "[data-panel-first-field]";

// Keys further apart than this are no longer one stream of typing.
const TYPING_GAP_MS = 1000;

type Field = HTMLInputElement | HTMLTextAreaElement;

// A key kept while its view comes: text, or the keys that edit or submit it.
type KeptKey = { text: string } | { key: "Backspace" | "Enter" };

interface Caret {
  field: string;
  value: string;
  start: number;
  end: number;
}

function focusedIn(node: Node): Element | null {
  return (node.getRootNode() as Document | ShadowRoot).activeElement;
}

function fieldName(field: Field): string {
  return field.tagName + ":" + (field.name || field.getAttribute("aria-label") || "");
}

function isField(target: EventTarget | null): target is Field {
  return (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) && target.matches(FIRST_FIELD);
}

// The caret where the user left it when the field shows the same text again; else at the end of the text.
function placeCaret(field: Field, caret: Caret | null) {
  try {
    if (caret !== null && caret.field === fieldName(field) && caret.value === field.value)
      field.setSelectionRange(caret.start, caret.end);
    else field.setSelectionRange(field.value.length, field.value.length);
  } catch {
    // A field without a caret (no text type) keeps the engine's.
  }
}

// Replays the kept keys into the field at its caret, as typing would. The text goes in as one edit: a
// controlled field takes the text back from its state after each input event until the view renders
// again, so a second edit before that would start from the old text. A kept Enter submits once the view
// has rendered the text before it, and the keys after it follow on the next frame.
function deliver(field: Field, kept: KeptKey[]) {
  let value = field.value;
  let start = field.selectionStart ?? value.length;
  let end = field.selectionEnd ?? start;
  let count = 0;
  for (const item of kept) {
    if ("key" in item && item.key === "Enter") break;
    count++;
    if ("text" in item) {
      value = value.slice(0, start) + item.text + value.slice(end);
      start = end = start + item.text.length;
    } else if (start !== end) {
      value = value.slice(0, start) + value.slice(end);
      end = start;
    } else if (start > 0) {
      value = value.slice(0, start - 1) + value.slice(start);
      start = end = start - 1;
    }
  }
  const rest = kept.slice(count + 1);
  const view = field.ownerDocument.defaultView;
  const then = () => {
    if (field.value === value && field.selectionStart !== start) field.setSelectionRange(start, end);
    if (count === kept.length) return;
    field.form?.requestSubmit();
    if (rest.length > 0) view?.requestAnimationFrame(() => deliver(field, rest));
  };
  if (value === field.value) return then();
  field.setRangeText(value, 0, field.value.length, "end");
  field.setSelectionRange(start, end);
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText" }));
  // The view renders the edit in a later task at most; a frame waits for it.
  if (view === null) then();
  else view.requestAnimationFrame(then);
}

// Each view takes the focus in its first field as it shows (the panel opening, or another view), as soon
// as that field takes input, unless the user has moved the focus on meanwhile; until then the panel holds
// it and keeps the keys typed, which go to the field when it comes. The field gets its caret back where
// the user left it. Closing gives the focus back to the launcher. `typedBefore`: what the user typed after
// reaching for the launcher while the panel's code was still coming, for the first view.
export function usePanelFocus(
  open: boolean,
  view: string,
  panel: RefObject<HTMLElement | null>,
  launcher: RefObject<HTMLElement | null>,
  typedBefore = "",
) {
  const shown = useRef<string | null>(null);
  const pending = useRef(false);
  // What had the focus as the view changed (its header button): the focus there has not moved on yet.
  const from = useRef<Element | null>(null);
  const kept = useRef<KeptKey[]>([]);
  const first = useRef(true);
  const caret = useRef<Caret | null>(null);

  // While open: the caret as the user leaves it, and the keys that reach the panel while a view comes.
  useEffect(() => {
    const section = panel.current;
    if (!open || section === null) return;
    const remember = (event: Event) => {
      const field = event.target;
      if (!isField(field) || field.selectionStart === null || field.selectionEnd === null) return;
      caret.current = {
        field: fieldName(field),
        value: field.value,
        start: field.selectionStart,
        end: field.selectionEnd,
      };
    };
    const keep = (event: KeyboardEvent) => {
      if (!pending.current || event.target !== section || event.defaultPrevented) return;
      const text = typedText(event);
      const plain = !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey && !event.isComposing;
      if (text !== null) kept.current.push({ text });
      else if (plain && (event.key === "Backspace" || event.key === "Enter")) kept.current.push({ key: event.key });
      else return;
      event.preventDefault();
    };
    // A press anywhere is the user's own choice of focus: the view no longer takes it.
    const moved = (event: Event) => {
      if (!event.isTrusted) return;
      pending.current = false;
      kept.current = [];
    };
    const types = ["input", "keyup", "pointerup", "select", "focusout"];
    for (const type of types) section.addEventListener(type, remember, true);
    section.addEventListener("keydown", keep);
    window.addEventListener("pointerdown", moved, true);
    return () => {
      for (const type of types) section.removeEventListener(type, remember, true);
      section.removeEventListener("keydown", keep);
      window.removeEventListener("pointerdown", moved, true);
    };
  }, [open, panel]);

  useEffect(() => {
    const current = open ? view : null;
    if (current !== shown.current) {
      const wasOpen = shown.current !== null;
      shown.current = current;
      pending.current = current !== null;
      kept.current = first.current && current !== null && typedBefore !== "" ? [{ text: typedBefore }] : [];
      if (current !== null) first.current = false;
      const section = panel.current;
      from.current = wasOpen && current !== null && section !== null ? focusedIn(section) : null;
      if (current === null && wasOpen) launcher.current?.focus();
    }
    const section = panel.current;
    if (!pending.current || section === null) return;
    const settle = () => {
      if (!pending.current) return;
      const focused = focusedIn(section);
      if (focused !== null && focused !== section && focused !== from.current) {
        pending.current = false;
        kept.current = [];
        return;
      }
      const field = section.querySelector<Field>(FIRST_FIELD);
      if (field !== null && !field.disabled) {
        pending.current = false;
        field.focus({ preventScroll: true });
        placeCaret(field, caret.current);
        const keys = kept.current;
        kept.current = [];
        deliver(field, keys);
      } else if (focused !== section) {
        section.focus({ preventScroll: true });
      }
    };
    settle();
    if (!pending.current) return;
    // The documents view shows its field only once the manual has been read, without a render here.
    const observer = new MutationObserver(() => {
      settle();
      if (!pending.current) observer.disconnect();
    });
    observer.observe(section, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled"] });
    return () => observer.disconnect();
  });
}

// Keys of a message still arriving as the panel closes reach the launcher, which has the focus then: a
// Space or Enter among them is typing that went astray, not a wish to open the panel with half a message.
// Answers whether the key now pressed on the launcher is such a key.
export function useTypingGuard(): (event: KeyboardEvent) => boolean {
  const typedAt = useRef(-Infinity);
  const previous = useRef(-Infinity);
  useEffect(() => {
    const note = (event: KeyboardEvent) => {
      if (!event.isTrusted) return;
      previous.current = typedAt.current;
      // Any other key (Tab, Enter, an arrow) ends the stream: what follows it is meant.
      typedAt.current = typedText(event) !== null ? event.timeStamp : -Infinity;
    };
    // So does a press: a user who turned to the pointer (Collapse clicked) means the key after it.
    const pressed = (event: PointerEvent) => {
      if (event.isTrusted) typedAt.current = -Infinity;
    };
    window.addEventListener("keydown", note, true);
    window.addEventListener("pointerdown", pressed, true);
    return () => {
      window.removeEventListener("keydown", note, true);
      window.removeEventListener("pointerdown", pressed, true);
    };
  }, []);
  return (event) => (event.key === " " || event.key === "Enter") && event.timeStamp - previous.current < TYPING_GAP_MS;
}

// When a page-tool batch ends, the focus goes back to where it was in the panel as the run started:
// the tool may have moved it into the app. Not once the user moved it (a press or Tab of their own).
export function useRunFocus(controller: Pick<AssistantController, "watchRun">, panel: RefObject<HTMLElement | null>) {
  useEffect(() => {
    let origin: HTMLElement | null = null;
    const forget = (event: Event) => {
      if (!event.isTrusted || (event instanceof KeyboardEvent && event.key !== "Tab")) return;
      origin = null;
    };
    const listen = (on: boolean) => {
      for (const type of ["pointerdown", "keydown"]) {
        if (on) window.addEventListener(type, forget, true);
        else window.removeEventListener(type, forget, true);
      }
    };
    const unwatch = controller.watchRun({
      runStarted() {
        const section = panel.current;
        const focused = section === null ? null : focusedIn(section);
        origin = focused instanceof HTMLElement && section!.contains(focused) ? focused : null;
        if (origin !== null) listen(true);
      },
      pageBatchEnded() {
        const section = panel.current;
        if (origin === null || section === null || !section.contains(origin)) return;
        if (focusedIn(section) !== origin) origin.focus({ preventScroll: true });
      },
      runEnded() {
        origin = null;
        listen(false);
      },
    });
    return () => {
      unwatch();
      listen(false);
    };
  }, [controller, panel]);
}
