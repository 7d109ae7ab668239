// Test page script: model requests through native_transport and the real Player.
import { NATIVE_MODEL_BASE_URL, native_transport } from "../../../web/runtime-ai/player-calls/native-transport";

type Harness = { report(name: string, value: unknown): Promise<void> };
const harness = (window as unknown as { harness: Harness }).harness;

// A request with a tool, as the assistant's are: the fake endpoint answers a request without tools
// as a title request, and plays the scenario's turn (by the assistant turns before it) to the others.
function body(assistantTurns: number): string {
  const messages: { role: string; content: string }[] = [{ role: "user", content: "hello" }];
  for (let i = 0; i < assistantTurns; i++)
    messages.push({ role: "assistant", content: "ok" }, { role: "user", content: "again" });
  const tools = [{ type: "function", function: { name: "probe", parameters: { type: "object", properties: {} } } }];
  return JSON.stringify({ model: "page-model", stream: true, messages, tools });
}

async function stream(fetcher: typeof fetch) {
  const response = await fetcher(`${NATIVE_MODEL_BASE_URL}/chat/completions`, {
    method: "POST",
    body: body(0),
  });
  const reader = response.body!.getReader();
  const bytes: number[] = [];
  let reads = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    reads++;
    bytes.push(...value);
  }
  const text = new TextDecoder().decode(new Uint8Array(bytes));
  return {
    status: response.status,
    contentType: response.headers.get("content-type"),
    text,
    reads,
    byteLength: bytes.length,
  };
}

async function abortMidStream(fetcher: typeof fetch) {
  const controller = new AbortController();
  const response = await fetcher(`${NATIVE_MODEL_BASE_URL}/chat/completions`, {
    method: "POST",
    body: body(1),
    signal: controller.signal,
  });
  const reader = response.body!.getReader();
  const first = await reader.read();
  controller.abort();
  try {
    await reader.read();
    return { firstChunk: !first.done, after: "no error" };
  } catch (error) {
    const e = error as Error;
    return { firstChunk: !first.done, after: `${e.name}: ${e.message}` };
  }
}

async function refused(fetcher: typeof fetch) {
  try {
    await fetcher(`${NATIVE_MODEL_BASE_URL}/responses?x=1`, {
      method: "POST",
      body: "{}",
    });
    return "resolved";
  } catch (error) {
    return String(error);
  }
}

(async () => {
  const key = (await (await fetch("/api/deployment")).json()).deployment.currentKey as string;
  const fetcher = native_transport(key);
  const out: Record<string, unknown> = {};
  try {
    out.refused = await refused(fetcher);
    out.stream = await stream(fetcher);
    await harness.report("stream", out);
    out.abort = await abortMidStream(fetcher);
  } catch (error) {
    out.error = String(error);
  }
  await harness.report("transport", out);
})();
