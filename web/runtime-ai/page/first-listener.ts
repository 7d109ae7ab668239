// Key listeners first in line on a window: the Player's early hook, installed in every frame's document
// before any of its scripts, calls them ahead of every listener the document added. Without it (a browser
// without the Player) they go on the window's capture phase, after any capture listener the page added
// there before them.
type Listener = (event: Event) => void;

interface EarlyHook {
  addFirstListener(type: string, listener: Listener): boolean;
  removeFirstListener(type: string, listener: Listener): void;
}

function earlyHook(win: Window): EarlyHook | null {
  try {
    const hook = (win as unknown as { __quinletFirstListeners?: Partial<EarlyHook> }).__quinletFirstListeners;
    if (typeof hook?.addFirstListener === "function" && typeof hook.removeFirstListener === "function")
      return hook as EarlyHook;
  } catch {
    // Another origin's window.
  }
  return null;
}

// `type` names the kind of event the listener is for (a key listener on "keydown").
export function firstOnWindow<E extends Event>(win: Window, type: string, listener: (event: E) => void): void {
  if (earlyHook(win)?.addFirstListener(type, listener as Listener) === true) return;
  win.addEventListener(type, listener as Listener, true);
}

export function notFirstOnWindow<E extends Event>(win: Window, type: string, listener: (event: E) => void): void {
  earlyHook(win)?.removeFirstListener(type, listener as Listener);
  win.removeEventListener(type, listener as Listener, true);
}
