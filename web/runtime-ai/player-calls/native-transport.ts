// The fetch that the LLM client library is given: it accepts only the two
// model routes of a sentinel address, hands the body to the Player and
// rebuilds a streamed response from the Player's transport events. The real
// endpoint and the API key stay in the Player.
import {
  cancelNativeRequest,
  randomUuidV4,
  startNativeRequest,
  subscribeTransportEvents,
  type PlayerAiTransportEvent,
} from "./player-bridge";

// Under the reserved .invalid name: should a request ever escape, it reaches nothing.
export const NATIVE_MODEL_BASE_URL = "https://quinlet-player.invalid/v1";
// What a stopped request fails with; the panel shows it as the stopped reply's error.
export const REQUEST_ABORTED = "Request was aborted.";
export const NATIVE_API_KEY = "native-transport";

const ROUTES = new Set([`${NATIVE_MODEL_BASE_URL}/responses`, `${NATIVE_MODEL_BASE_URL}/chat/completions`]);

const encoder = new TextEncoder();

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

export function native_transport(currentKey: string): typeof fetch {
  return async function nativeFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    const request = new Request(input, init);
    // The parsed URL's whole text: a query or a fragment makes it differ.
    if (!ROUTES.has(new URL(request.url).href)) {
      throw new Error("Unsupported Player AI native route.");
    }
    if (request.method !== "POST") throw new Error("Player AI transport only accepts POST requests.");
    const requestId = randomUuidV4();
    const body = await request.text();
    const signal = request.signal;

    let responded = false;
    let finished = false;
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let resolveResponse!: (response: Response) => void;
    let rejectResponse!: (error: unknown) => void;
    const pending = new Promise<Response>((resolve, reject) => {
      resolveResponse = resolve;
      rejectResponse = reject;
    });
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      cancel() {
        // The reader gave up (openai does so after its last event): tell the
        // Player unless the answer already ended.
        if (finished) return;
        finished = true;
        cleanUp();
        cancelNativeRequest(requestId, currentKey);
      },
    });

    let unsubscribe: (() => void) | null = null;
    const onAbort = () => {
      fail(new DOMException(REQUEST_ABORTED, "AbortError"));
      cancelNativeRequest(requestId, currentKey);
    };

    function cleanUp(): void {
      unsubscribe?.();
      unsubscribe = null;
      signal.removeEventListener("abort", onAbort);
    }

    function fail(error: unknown): void {
      if (finished) return;
      finished = true;
      cleanUp();
      if (responded) {
        try {
          controller.error(error);
        } catch {
          // The stream is already closed or errored.
        }
      } else {
        rejectResponse(error);
      }
    }

    function handle(event: PlayerAiTransportEvent): void {
      if (finished || event.requestId !== requestId) return;
      switch (event.type) {
        case "response": {
          if (responded) {
            fail(new Error("Player AI returned an invalid HTTP response."));
            return;
          }
          let response: Response;
          try {
            const headers = new Headers();
            for (const [name, value] of Object.entries(event.headers)) headers.set(name, value);
            response = new Response(stream, { status: event.status, headers });
          } catch (error) {
            fail(error);
            return;
          }
          responded = true;
          resolveResponse(response);
          return;
        }
        case "chunk":
          if (!responded) {
            fail(new Error("Player AI returned an invalid HTTP chunk."));
            return;
          }
          if (event.chunk !== "") controller.enqueue(encoder.encode(event.chunk));
          return;
        case "end":
          if (!responded) {
            fail(new Error("Player AI response ended before it started."));
            return;
          }
          finished = true;
          cleanUp();
          controller.close();
          return;
        case "error":
          fail(new Error(event.message));
          return;
      }
    }

    // Subscribed before the start is sent, so that no event can be missed.
    unsubscribe = subscribeTransportEvents(handle);
    if (signal.aborted) {
      onAbort();
      return pending;
    }
    signal.addEventListener("abort", onAbort, { once: true });
    startNativeRequest(requestId, currentKey, body).catch((error: unknown) => fail(asError(error)));
    return pending;
  };
}
