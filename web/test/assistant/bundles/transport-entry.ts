// Test bundle for the Chromium transport suite: drives one or two requests of
// native_transport against the fake bridge with a scripted list of steps.
import { NATIVE_MODEL_BASE_URL, native_transport } from "../../../runtime-ai/player-calls/native-transport";
import { TRANSPORT_EVENT } from "../../../runtime-ai/player-calls/player-bridge";

type Call = {
  id: number;
  handlerName: string;
  args: Record<string, unknown>[];
};
type Step =
  | { emit: Record<string, unknown>; to?: number }
  | { abort: true; to?: number }
  | { cancelBody: true; to?: number }
  | { settle: true };

interface Options {
  requests?: number;
  preAborted?: boolean;
  startRejects?: string;
  url?: string;
  method?: string;
  steps: Step[];
}

const w = window as unknown as {
  __calls: Call[];
  __autoAnswer: Record<string, [boolean, unknown]> | null;
  __drive: (options: Options) => Promise<unknown>;
};

// A task turn without the timer clamping of nested timeouts.
const channel = new MessageChannel();
const waiting: (() => void)[] = [];
channel.port1.onmessage = () => waiting.shift()?.();
const tick = () =>
  new Promise<void>((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });
const describe = (e: unknown) =>
  e instanceof Error || e instanceof DOMException ? `${e.name}: ${e.message}` : `text: ${String(e)}`;

w.__drive = async (options) => {
  w.__calls.length = 0;
  w.__autoAnswer = {
    quinletPlayerAiTransport:
      options.startRejects === undefined ? [true, { accepted: true }] : [false, options.startRejects],
  };
  const errors: string[] = [];
  const originalError = console.error;
  console.error = (...args: unknown[]) => errors.push(args.map(String).join(" "));
  const fetcher = native_transport("key-1");
  const count = options.requests ?? 1;
  const requests = Array.from({ length: count }, (_, i) => {
    const controller = new AbortController();
    if (options.preAborted) controller.abort();
    const state = {
      controller,
      outcome: "pending" as string,
      status: 0,
      headers: {} as Record<string, string>,
      body: "",
      bodyEnd: "open" as string,
      reader: null as ReadableStreamDefaultReader<Uint8Array> | null,
      requestId: "",
    };
    fetcher(options.url ?? `${NATIVE_MODEL_BASE_URL}/chat/completions`, {
      method: options.method ?? "POST",
      body: JSON.stringify({ request: i }),
      signal: controller.signal,
    }).then(
      (response) => {
        state.outcome = "resolved";
        state.status = response.status;
        response.headers.forEach((value, name) => (state.headers[name] = value));
        const reader = response.body!.getReader();
        state.reader = reader;
        const decoder = new TextDecoder();
        const pump = (): Promise<void> =>
          reader.read().then(
            ({ done, value }) => {
              if (done) {
                state.bodyEnd = "closed";
                return;
              }
              state.body += decoder.decode(value, { stream: true });
              return pump();
            },
            (error) => {
              state.bodyEnd = `errored ${describe(error)}`;
            },
          );
        void pump();
      },
      (error) => (state.outcome = `rejected ${describe(error)}`),
    );
    return state;
  });
  // Every request has sent its start (or failed before).
  for (let i = 0; i < 50; i++) await tick();
  const starts = w.__calls.filter((c) => c.args[0]?.action === "start");
  requests.forEach((r, i) => (r.requestId = String(starts[i]?.args[0]?.requestId ?? "")));
  for (const step of options.steps) {
    const target = requests["to" in step && step.to !== undefined ? step.to : 0];
    if ("emit" in step) {
      const detail = { requestId: target.requestId, ...step.emit };
      window.dispatchEvent(new CustomEvent(TRANSPORT_EVENT, { detail }));
    } else if ("abort" in step) {
      target.controller.abort();
    } else if ("cancelBody" in step) {
      await target.reader?.cancel();
    }
    for (let i = 0; i < 5; i++) await tick();
  }
  for (let i = 0; i < 20; i++) await tick();
  console.error = originalError;
  return {
    calls: w.__calls.map((c) => ({ handlerName: c.handlerName, ...c.args[0] })),
    requests: requests.map(({ outcome, status, headers, body, bodyEnd, requestId }) => ({
      outcome,
      status,
      headers,
      body,
      bodyEnd,
      requestId,
    })),
    errors,
  };
};
