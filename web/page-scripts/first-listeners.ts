// Installed by the shell at document start in every frame of window "main", before any script of the
// frame's document: key listeners called ahead of every listener the document's own scripts add, so that the
// assistant's guard (reaching a same-origin frame from the top page) comes first there too. It carries no
// bridge and no IPC: a frame that uses it only orders its own listeners. Built into a classic script: no
// imports or exports here, everything stays inside the outer function.
(function () {
  type FirstListener = (event: Event) => void;

  const win = window;
  // Kept from our start: the document's own scripts run after this one and may replace built-ins.
  const apply = Reflect.apply;
  const cancelBubble = Object.getOwnPropertyDescriptor(Event.prototype, "cancelBubble")?.get;
  const stopped = (event: Event) => (cancelBubble === undefined ? event.cancelBubble : apply(cancelBubble, event, []));

  const FIRST_TYPES = ["keydown", "keypress", "keyup", "beforeinput", "compositionstart"];
  const firstListeners: Record<string, FirstListener[]> = Object.create(null) as Record<string, FirstListener[]>;
  for (let t = 0; t < FIRST_TYPES.length; t++) {
    const type = FIRST_TYPES[t]!;
    firstListeners[type] = [];
    win.addEventListener(
      type,
      (event: Event) => {
        const listeners = firstListeners[type]!;
        for (let i = 0; i < listeners.length; i++) {
          try {
            apply(listeners[i]!, undefined, [event]);
          } catch {
            // One failing listener leaves the others theirs.
          }
          // One that stops the event's propagation stops the ones after it, as on the window itself.
          if (stopped(event)) return;
        }
      },
      true,
    );
  }

  // Beside the page's bridge rather than on it: the bridge's shape is the page's contract.
  Object.defineProperty(win, "__quinletFirstListeners", {
    value: Object.freeze({
      addFirstListener(type: unknown, listener: unknown): boolean {
        const listeners = typeof type === "string" ? firstListeners[type] : undefined;
        if (listeners === undefined || typeof listener !== "function") return false;
        // A fresh list: a dispatch under way goes on with the one it began with. No spread: the page may have
        // replaced the array iterator.
        const next: FirstListener[] = [];
        for (let i = 0; i < listeners.length; i++) {
          if (listeners[i] === listener) return true;
          next[i] = listeners[i]!;
        }
        next[listeners.length] = listener as FirstListener;
        firstListeners[type as string] = next;
        return true;
      },
      removeFirstListener(type: unknown, listener: unknown): void {
        const listeners = typeof type === "string" ? firstListeners[type] : undefined;
        if (listeners === undefined) return;
        const rest: FirstListener[] = [];
        for (let i = 0; i < listeners.length; i++) if (listeners[i] !== listener) rest[rest.length] = listeners[i]!;
        firstListeners[type as string] = rest;
      },
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
