// Installed by the shell at document start in the top frame of window "main",
// right after the shell's IPC object. Built into a classic script: no imports
// or exports here, everything stays inside the outer function.
(function () {
  // Types, erased: the reports' names are checked against the bridge's list, their keys against the
  // Player's tables (KeyedBy).
  type BridgeHandlerName = import("../shared/bridge-handlers").BridgeHandlerName;
  type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

  const READY_EVENT = "quinletPlayerPlatformReady";
  const UNAVAILABLE = "Quinlet Player bridge is unavailable.";
  const DEFAULT_FAILURE = "The runtime page failed before load completed.";

  const win = window as unknown as Window & { __quinletIpc?: { invoke?: unknown } };

  // Kept from our start: the page's own scripts run after this one and may replace built-ins.
  const apply = Reflect.apply;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const EventConstructor = Event;
  const defer = queueMicrotask;

  // Looked up on every call: the shell may define the IPC object after us.
  function currentInvoke(): Invoke | undefined {
    const ipc = win.__quinletIpc;
    if (ipc === null || (typeof ipc !== "object" && typeof ipc !== "function")) return undefined;
    const invoke = ipc.invoke;
    if (typeof invoke !== "function") return undefined;
    return (command, args) => apply(invoke, ipc, [command, args]) as Promise<unknown>;
  }

  // The assistant's key listeners, called ahead of every listener of the page: this script runs before any
  // of the page's, so its own capture listeners on the window come first. One that stops the event's
  // propagation stops the ones after it, as on the window itself.
  type FirstListener = (event: Event) => void;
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
          if (event.cancelBubble) return;
        }
      },
      true,
    );
  }

  const bridge = Object.freeze({
    call(handlerName: unknown, ...args: unknown[]): Promise<unknown> {
      const invoke = currentInvoke();
      if (invoke === undefined) return Promise.reject(new Error(UNAVAILABLE));
      return invoke("player_bridge_call", { handlerName, args });
    },
  });

  Object.defineProperty(win, "quinletPlayer", {
    value: bridge,
    configurable: false,
    enumerable: false,
    writable: false,
  });

  // The assistant's way to them, beside the page's bridge rather than on it: the bridge's shape is the
  // page's contract.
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

  win.open = function () {
    return null;
  };

  function announceReady(): void {
    apply(dispatchEvent, win, [new EventConstructor(READY_EVENT)]);
  }

  defer(announceReady);
  document.addEventListener("DOMContentLoaded", announceReady, { once: true });

  const history = win.history;
  for (const name of ["pushState", "replaceState"] as const) {
    const original = history[name].bind(history);
    history[name] = function (...args: Parameters<History["pushState"]>) {
      const result = original(...args);
      defer(announceReady);
      return result;
    };
  }
  win.addEventListener("popstate", announceReady);

  let started = false;

  // Fire and forget: a refused report (settings pages) must not turn into a
  // new unhandled rejection, which would be reported again.
  function send(handlerName: BridgeHandlerName, report: Record<string, unknown>): void {
    bridge.call(handlerName, report).catch(() => undefined);
  }

  function reportFailure(candidate: unknown): void {
    if (started || typeof candidate !== "string") return;
    const message = candidate.trim();
    if (message === "") return;
    send("quinletPlayerReportLoadFailure", {
      message,
      url: win.location.href,
    } satisfies import("../shared/table-keys").KeyedBy<"LoadFailureReport", { url: string; message: string }>);
  }

  win.addEventListener("error", (event: ErrorEvent) => {
    const message = event.message;
    reportFailure(typeof message === "string" && message !== "" ? message : DEFAULT_FAILURE);
  });

  win.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    reportFailure(reason instanceof Error ? reason.message : String(reason));
  });

  win.addEventListener(
    "load",
    () => {
      let status = Number.NaN;
      try {
        const entry = performance.getEntriesByType("navigation")[0] as
          (PerformanceEntry & { responseStatus?: unknown }) | undefined;
        status = Number(entry?.responseStatus);
      } catch {
        // No navigation timing: nothing to report; the shell reports natively.
      }
      if (Number.isInteger(status) && status >= 400) {
        send("quinletPlayerReportNavigationError", {
          status,
          url: win.location.href,
        } satisfies import("../shared/table-keys").KeyedBy<"NavigationErrorReport", { status: number; url: string }>);
      }
      started = true;
    },
    { once: true },
  );
})();
