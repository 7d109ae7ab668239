// Where the keyboard focus goes as the panel opens and closes, and after the
// page tool acted on the page.
import { useEffect, useRef, type RefObject } from "react";
import type { AssistantController } from "../agent/assistant-controller";

// The field that takes the keys once the panel opens (data-panel-first-field): the composer, or the
// documents view's search.
const FIRST_FIELD = "[data-panel-first-field]";

function focusedIn(node: Node): Element | null {
  return (node.getRootNode() as Document | ShadowRoot).activeElement;
}

// Opening puts the focus in the view's first field, as soon as it takes input, unless the user has
// moved it on; until then the panel itself holds it. Closing gives it back to the launcher.
export function usePanelFocus(
  open: boolean,
  panel: RefObject<HTMLElement | null>,
  launcher: RefObject<HTMLElement | null>,
) {
  const wasOpen = useRef(false);
  const pending = useRef(false);
  useEffect(() => {
    if (open !== wasOpen.current) {
      wasOpen.current = open;
      pending.current = open;
      if (!open) launcher.current?.focus();
    }
    const section = panel.current;
    if (!pending.current || section === null) return;
    const settle = () => {
      const focused = focusedIn(section);
      if (focused !== null && focused !== section) {
        pending.current = false;
        return;
      }
      const field = section.querySelector<HTMLInputElement>(FIRST_FIELD);
      if (field !== null && !field.disabled) {
        pending.current = false;
        field.focus();
      } else if (focused === null) {
        section.focus();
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
