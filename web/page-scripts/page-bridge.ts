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
