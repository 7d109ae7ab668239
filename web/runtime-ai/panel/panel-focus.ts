// Where the keyboard focus goes as the panel opens and closes.
import { useEffect, useRef, type RefObject } from "react";

// Opening puts the focus in the composer, as soon as it takes input, unless the user has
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
    const focused = (section.getRootNode() as Document | ShadowRoot).activeElement;
    if (focused !== null && focused !== section) {
      pending.current = false;
      return;
    }
    const field = section.querySelector<HTMLTextAreaElement>('textarea[name="message"]');
    if (field !== null && !field.disabled) {
      pending.current = false;
      field.focus();
    } else if (focused === null) {
      section.focus();
    }
  });
}
