// Installed by the shell at document start in the top frame, before the page-bridge script. It
// defines `window.__quinletIpc`. The shell replaces the two tokens below with string literals
// (the secret is this process's own); the build checks that each survives once as written.
declare const __QUINLET_IPC_HANDLER_NAME__: string;
declare const __QUINLET_IPC_SECRET__: string;

(() => {
  type MessageHandler = { postMessage(message: unknown): Promise<unknown> };
  const win = window as unknown as { webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> } };

  const handlers = win.webkit && win.webkit.messageHandlers;
  const handler = handlers && handlers[__QUINLET_IPC_HANDLER_NAME__];
  if (!handler) return;
  // Kept in this closure only: frames can reach the message handler too, but not the secret.
  const secret = __QUINLET_IPC_SECRET__;
  // Calls wait for the document token, which the shell hands over once this document has
  // committed; a message carrying another document's token is refused natively. A page that
  // binds a token of its own only cuts itself off. The page's scripts run after this one and may
  // replace built-ins: JSON's methods are kept from the start, and the waiting list grows without push.
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  let token = "";
  let waiting: Array<() => void> = [];
  const bound = (): Promise<void> =>
    token
      ? Promise.resolve()
      : new Promise<void>((done) => {
          waiting[waiting.length] = done;
        });
  const bind = (next: unknown): void => {
    if (typeof next !== "string" || next === "") return;
    token = next;
    const ready = waiting;
    waiting = [];
    for (let i = 0; i < ready.length; i += 1) ready[i]();
  };
  const invoke = (command: unknown, args: unknown): Promise<unknown> => {
    let payload: unknown;
    try {
      payload = args === undefined ? {} : parse(stringify(args));
    } catch (error) {
      return Promise.reject(String((error && (error as { message?: unknown }).message) || error));
    }
    const name = String(command);
    // The shell answers with the JSON envelope as the text of a rejection; a rejection whose text is
    // no envelope is WebKit's own and stays as it is.
    return bound()
      .then(() => post({ secret, token, command: name, args: payload }))
      .then(null, (error: { message: string }) => {
        let answer: { ok?: unknown; value?: unknown; error?: unknown } | null;
        try {
          answer = parse(error.message);
        } catch {
          throw error;
        }
        if (answer === null || typeof answer !== "object" || typeof answer.ok !== "boolean") throw error;
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  };
  Object.defineProperty(window, "__quinletIpc", {
    value: Object.freeze({ invoke, bind }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
