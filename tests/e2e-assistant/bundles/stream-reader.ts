// Benchmark page script: a long model answer read through native_transport, then the same answer
// taken straight from the Player's events (what the page pays without the transport's stream).
import { NATIVE_MODEL_BASE_URL, native_transport } from "../../../web/runtime-ai/player-calls/native-transport";
import { randomUuidV4 } from "../../../web/runtime-ai/player-calls/player-bridge";

type Harness = { report(name: string, value: unknown): Promise<void> };
const harness = (window as unknown as { harness: Harness }).harness;
const body = JSON.stringify({ model: "m", stream: true, messages: [{ role: "user", content: "long" }] });

async function throughTransport(key: string) {
  const t0 = performance.now();
  const response = await native_transport(key)(`${NATIVE_MODEL_BASE_URL}/chat/completions`, { method: "POST", body });
  const reader = response.body!.getReader();
  let bytes = 0;
  let reads = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes += value.length;
    reads++;
  }
  const seconds = (performance.now() - t0) / 1000;
  return { bytes, reads, seconds, mb_s: bytes / seconds / 1e6 };
}

function eventsOnly(key: string) {
  return new Promise((done) => {
    const requestId = randomUuidV4();
    let chars = 0;
    let events = 0;
    const t0 = performance.now();
    const listener = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (detail?.requestId !== requestId) return;
      events++;
      if (detail.type === "chunk") chars += detail.chunk.length;
      if (detail.type === "end" || detail.type === "error") {
        window.removeEventListener("quinletPlayerAiTransportEvent", listener);
        const seconds = (performance.now() - t0) / 1000;
        done({ chars, events, seconds, type: detail.type });
      }
    };
    window.addEventListener("quinletPlayerAiTransportEvent", listener);
    const bridge = (window as unknown as { quinletPlayer: { call(...a: unknown[]): Promise<unknown> } }).quinletPlayer;
    void bridge.call("quinletPlayerAiTransport", { action: "start", currentKey: key, requestId, body });
  });
}

// Alternating rounds, the fastest of each kind: the machine's load varies from second to second.
(async () => {
  const key = (await (await fetch("/api/deployment")).json()).deployment.currentKey as string;
  const transport: { seconds: number }[] = [];
  const events: { seconds: number }[] = [];
  try {
    for (let round = 0; round < 3; round++) {
      events.push((await eventsOnly(key)) as { seconds: number });
      transport.push(await throughTransport(key));
    }
  } catch (error) {
    await harness.report("stream-rate", { error: String(error) });
    return;
  }
  const fastest = <T extends { seconds: number }>(runs: T[]) => runs.reduce((a, b) => (b.seconds < a.seconds ? b : a));
  await harness.report("raw-rate", { ...fastest(events), rounds: events.map((r) => r.seconds) });
  await harness.report("stream-rate", { ...fastest(transport), rounds: transport.map((r) => r.seconds) });
})();
