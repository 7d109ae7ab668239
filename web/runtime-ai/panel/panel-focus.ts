// Where the keyboard focus goes as the panel opens, closes and changes views, and after the page tool
// acted on the page; the keys typed while a view comes, and the caret the user left in its field.
import { createContext, useCallback, useEffect, useRef, type RefObject } from "react";
import type { AssistantController } from "../agent/assistant-controller";
import { firstOnWindow, notFirstOnWindow } from "../page/first-listener";
import { typedText } from "./typed-keys";

// The field that takes the keys once a view shows (data-panel-first-field): the composer, or the
// documents view's search.
const FIRST_FIELD = "[data-panel-first-field]";

// Where the focus goes after an action: the element in the panel that takes the next key, or null while
// the view it belongs to has not come yet. A disabled element is waited for too.
export type FocusTarget = (panel: HTMLElement) => HTMLElement | null;

// The first element of the panel that one of the selectors finds, in their order.
export const firstOf =
  (...selectors: string[]): FocusTarget =>
  (panel) => {
    for (const selector of selectors) {
      const found = panel.querySelector<HTMLElement>(selector);
      if (found !== null) return found;
    }
    return null;
  };

const firstField = firstOf(FIRST_FIELD);

// What holds the focus while nothing can take the keys and no read will bring a field: the Retry of a
// failed read, or the alert or status that says why. Visible, and read out, unlike the bare panel.
const STAND_IN_SELECTOR = "[data-panel-stand-in]";
export const STAND_IN = { "data-panel-stand-in": "" };

// Asks the panel to put the focus on the target once it shows, keeping the keys typed meanwhile. Outside
// the panel (a reader of its own) nothing asks.
export type FocusAfter = (target: FocusTarget) => void;
export const FocusAfterContext = createContext<FocusAfter>(() => undefined);

// Keys further apart than this are no longer one stream of typing.
const TYPING_GAP_MS = 1000;

type Field = HTMLInputElement | HTMLTextAreaElement;

// A key kept while its view comes: text, or the keys that edit or submit it.
export type KeptKey = { text: string } | { key: "Backspace" | "Enter" };

// The key as one to keep: its text, or a plain Backspace or Enter; else null.
export function keptKey(event: KeyboardEvent): KeptKey | null {
  const text = typedText(event);
  if (text !== null) return { text };
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey && !event.isComposing;
  return plain && (event.key === "Backspace" || event.key === "Enter") ? { key: event.key } : null;
}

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

function takesText(target: Element): target is Field {
  return (
    target instanceof HTMLTextAreaElement ||
    (target instanceof HTMLInputElement && ["search", "text", ""].includes(target.getAttribute("type") ?? ""))
  );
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

// Each view takes the focus in its first field as it shows (the panel opening, or another view), and an
// action's target (`FocusAfter`) once it shows, as soon as it takes input, unless the user has moved the
// focus on meanwhile; until then the panel holds it and keeps the keys typed, which go to the field when
// it comes. The field gets its caret back where the user left it. Closing gives the focus back to the
// launcher. `typedBefore`: what the user typed after reaching for the launcher while the panel's code was
// still coming, for the first view. Answers the panel's `FocusAfter`.
export function usePanelFocus(
  open: boolean,
  view: string,
  panel: RefObject<HTMLElement | null>,
  launcher: RefObject<HTMLElement | null>,
  typedBefore = "",
): FocusAfter {
  const shown = useRef<string | null>(null);
  const pending = useRef(false);
  const target = useRef<FocusTarget>(firstField);
  // What had the focus as the view changed or the action ran (its button): the focus there has not
  // moved on yet.
  const from = useRef<Element | null>(null);
  const kept = useRef<KeptKey[]>([]);
  const first = useRef(true);
  const caret = useRef<Caret | null>(null);
  const observer = useRef<MutationObserver | null>(null);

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
      const key = keptKey(event);
      if (key === null) return;
      kept.current.push(key);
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

  const settle = useCallback(() => {
    const section = panel.current;
    if (!pending.current || section === null) return;
    const focused = focusedIn(section);
    const standIn = section.querySelector<HTMLElement>(STAND_IN_SELECTOR);
    if (focused !== null && focused !== section && focused !== from.current && focused !== standIn) {
      pending.current = false;
      kept.current = [];
      return;
    }
    const element = target.current(section);
    if (element !== null && !(element as HTMLButtonElement).disabled) {
      pending.current = false;
      element.focus({ preventScroll: true });
      const keys = kept.current;
      kept.current = [];
      if (!takesText(element)) return;
      placeCaret(element, caret.current);
      deliver(element, keys);
    } else {
      const holder = standIn ?? section;
      if (focused !== holder) holder.focus({ preventScroll: true });
    }
  }, [panel]);

  // Settles now, and again as the panel's content changes until the target came: the documents view
  // shows its field only once the manual has been read, without a render here.
  const watch = useCallback(() => {
    settle();
    const section = panel.current;
    if (!pending.current || section === null || observer.current !== null) return;
    const watching = new MutationObserver(() => {
      settle();
      if (pending.current) return;
      watching.disconnect();
      observer.current = null;
    });
    watching.observe(section, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["disabled", "data-panel-stand-in"],
    });
    observer.current = watching;
  }, [panel, settle]);

  useEffect(() => {
    const current = open ? view : null;
    if (current !== shown.current) {
      const wasOpen = shown.current !== null;
      shown.current = current;
      pending.current = current !== null;
      target.current = firstField;
      kept.current = first.current && current !== null && typedBefore !== "" ? [{ text: typedBefore }] : [];
      if (current !== null) first.current = false;
      const section = panel.current;
      from.current = wasOpen && current !== null && section !== null ? focusedIn(section) : null;
      if (current === null && wasOpen) launcher.current?.focus();
      // A closed panel's section is gone: its watch with it.
      observer.current?.disconnect();
      observer.current = null;
    }
    watch();
  });
  useEffect(() => () => observer.current?.disconnect(), []);

  return useCallback(
    (next: FocusTarget) => {
      const section = panel.current;
      if (section === null) return;
      pending.current = true;
      target.current = next;
      kept.current = [];
      from.current = focusedIn(section);
      watch();
    },
    [panel, watch],
  );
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

// The user's keys are the user's while the assistant's page tool holds the page. After each action of a
// batch (which may have focused a control of the app, as frameworks expect) and at the batch's end, the focus
// goes back to where the user had it: in the panel, or on the launcher with the panel folded. A key of the
// user's that would reach the page meanwhile (the page moved the focus itself, or into one of its frames, also
// one that loaded a new document) goes to that place (else the composer), in order with the rest; with the
// panel folded its text is kept for the composer (`keep`); so does a key for the assistant while a capture
// hides it. Only trusted events: the tool's own keys reach the page. Outside a batch, keys are untouched. Once
// the user presses into the page, the focus there is theirs: it is not taken back, though keys still keep away
// from the page until the batch ends. The guard listens on each window ahead of the document's own listeners,
// through the Player's early hook in every frame.
export interface RunFocusParts {
  panel: RefObject<HTMLElement | null>;
  launcher: RefObject<HTMLElement | null>;
  host: HTMLElement;
  // Text (or a Backspace) the user typed with the panel folded: the composer's draft takes it.
  keep: (key: KeptKey) => void;
  // The launcher is about to get the focus back: no tooltip for that.
  quietLauncher: () => void;
}

export function useRunFocus(controller: Pick<AssistantController, "watchRun">, parts: RunFocusParts) {
  const { panel, launcher, host, keep, quietLauncher } = parts;
  const keepRef = useRef(keep);
  keepRef.current = keep;
  const quietRef = useRef(quietLauncher);
  quietRef.current = quietLauncher;
  useEffect(() => {
    let origin: HTMLElement | null = null;
    let running = false;
    // Each guarded window with the document it was guarded in: a frame that loaded a new document keeps its
    // window object but not the listeners of the one before.
    const guarded = new Map<Window, Document>();
    const top = host.ownerDocument.defaultView;

    const within = (event: Event) => event.composedPath().includes(host);
    // A capture hides the assistant while the engine may still give its field the keys: an invisible field
    // takes their text but leaves its caret behind it, so later keys would land before them.
    const hidden = () => top !== null && top.getComputedStyle(host).visibility === "hidden";
    // The user's own moves: a place in the panel, or the launcher, is where keys go back to; a press into the
    // page is a choice.
    const followFocus = () => {
      const section = panel.current;
      const button = launcher.current;
      const anchor = section ?? button;
      const focused = anchor === null ? null : focusedIn(anchor);
      if (!(focused instanceof HTMLElement)) return;
      if (focused === button || (section !== null && section.contains(focused))) origin = focused;
    };
    const pressed = (event: Event) => {
      if (event.isTrusted && !within(event)) origin = null;
    };
    const focusQuietly = (element: HTMLElement) => {
      if (focusedIn(element) === element) return;
      if (element === launcher.current) quietRef.current();
      element.focus({ preventScroll: true });
    };
    const returnFocus = () => {
      if (origin !== null && origin.isConnected) focusQuietly(origin);
    };
    // Where a key kept from the page goes: the user's place, else the panel's first field, else (folded)
    // the launcher.
    const keyHome = (): HTMLElement | null => {
      const section = panel.current;
      if (origin !== null && origin.isConnected) return origin;
      if (section !== null) return firstField(section);
      return launcher.current;
    };
    const guard = (event: Event) => {
      if (!event.isTrusted || (within(event) && !hidden())) return;
      event.stopImmediatePropagation();
      // Escape was taken already (two stop the run).
      const taken = event.defaultPrevented;
      if (event.cancelable) event.preventDefault();
      if (event.type !== "keydown" && event.type !== "compositionstart") return;
      const home = keyHome();
      if (home === null || taken) return;
      focusQuietly(home);
      // A frame's events are of its own window's kinds: no instanceof of this one's.
      if (event.type !== "keydown") return;
      const kept = keptKey(event as KeyboardEvent);
      if (kept === null) return;
      if (takesText(home)) deliver(home, [kept]);
      else if (home === launcher.current) keepRef.current(kept);
    };
    const guardTypes = ["keydown", "keypress", "keyup", "beforeinput", "compositionstart"];
    // A frame's new document shows as its element's load, heard in the capture phase of the document above.
    const reguard = (event: Event) => {
      if (guarded.size > 0 && top !== null && event.target instanceof Element && event.target.localName === "iframe")
        guardWindows(top);
    };
    // The top window and every same-origin frame under it, as they are now (a frame may have come or
    // loaded anew since the last action). A cross-origin frame is not the tool's to act in.
    const guardWindows = (win: Window) => {
      const doc = win.document;
      if (guarded.get(win) !== doc) {
        for (const type of guardTypes) firstOnWindow(win, type, guard);
        doc.addEventListener("load", reguard, true);
        guarded.set(win, doc);
      }
      for (let i = 0; i < win.frames.length; i++) {
        try {
          const frame = win.frames[i]!;
          void frame.document;
          guardWindows(frame);
        } catch {
          // Another origin's frame.
        }
      }
    };
    const unguard = () => {
      for (const [win, doc] of guarded) {
        try {
          for (const type of guardTypes) notFirstOnWindow(win, type, guard);
          doc.removeEventListener("load", reguard, true);
        } catch {
          // A frame gone to another origin.
        }
      }
      guarded.clear();
    };
    const listen = (on: boolean) => {
      if (top === null) return;
      if (on) {
        top.addEventListener("focusin", followFocus, true);
        top.addEventListener("pointerdown", pressed, true);
      } else {
        top.removeEventListener("focusin", followFocus, true);
        top.removeEventListener("pointerdown", pressed, true);
      }
    };
    const unwatch = controller.watchRun({
      runStarted() {
        running = true;
        origin = null;
        followFocus();
        listen(true);
      },
      pageBatchStarted() {
        if (running && top !== null) guardWindows(top);
      },
      pageActed() {
        if (top !== null && guarded.size > 0) guardWindows(top);
        returnFocus();
      },
      pageBatchEnded() {
        unguard();
        returnFocus();
      },
      runEnded() {
        running = false;
        origin = null;
        unguard();
        listen(false);
      },
    });
    return () => {
      unwatch();
      unguard();
      listen(false);
    };
  }, [controller, panel, launcher, host]);
}
