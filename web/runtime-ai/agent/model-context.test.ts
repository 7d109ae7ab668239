import type { AssistantMessage, Message, ToolResultMessage, UserMessage } from "@earendil-works/pi-ai";
import { describe, expect, it } from "vitest";
import type { PlayerAiSettings } from "../mount/settings-snapshot";
import { assistantModel, modelStreamFunction, NATIVE_API_KEY } from "./assistant-model";
import {
  fitModelContext,
  KEPT_IMAGES,
  MAX_AI_REQUEST_BODY_BYTES,
  OMITTED_IMAGE_TEXT,
  utf8Length,
  withEarlierMessages,
  type ContextLimits,
} from "./model-context";

const system: Message = { role: "system", content: "Be brief.", timestamp: 0 };
const user = (text: string): UserMessage => ({ role: "user", content: [{ type: "text", text }], timestamp: 1 });
const assistant = (text: string, calls: string[] = []): AssistantMessage => ({
  role: "assistant",
  content: [
    { type: "text", text },
    ...calls.map((id) => ({ type: "toolCall" as const, id, name: "quinlet_ui", arguments: { actions: [] } })),
  ],
  api: "openai-completions",
  provider: "p",
  model: "m",
  usage: {
    input: 0,
    output: 0,
    cacheRead: 0,
    cacheWrite: 0,
    totalTokens: 0,
    cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 },
  },
  stopReason: calls.length > 0 ? "toolUse" : "stop",
  timestamp: 1,
});
const result = (id: string, text: string, image?: string): ToolResultMessage => ({
  role: "toolResult",
  toolCallId: id,
  toolName: "quinlet_capture",
  content: [{ type: "text", text }, ...(image ? [{ type: "image" as const, data: image, mimeType: "image/png" }] : [])],
  details: { big: "d".repeat(50_000) },
  isError: false,
  timestamp: 1,
});

const roomy: ContextLimits = { contextWindow: 1_000_000, maxTokens: 4096, maxBodyBytes: MAX_AI_REQUEST_BODY_BYTES };

// A conversation of `count` turns: a question, a reply with one tool call and its result, an answer.
function conversation(count: number, image?: (turn: number) => string | undefined, observed = ""): Message[] {
  const messages: Message[] = [];
  for (let t = 0; t < count; t++) {
    messages.push(user(`question ${t}`), assistant(`looking ${t}`, [`call_${t}`]));
    messages.push(result(`call_${t}`, `seen ${t}${observed}`, image?.(t)), assistant(`answer ${t}`));
  }
  return messages;
}

const texts = (messages: readonly Message[]) =>
  messages.flatMap((m) =>
    typeof m.content === "string"
      ? [m.content]
      : m.content.map((p) => (p.type === "text" ? p.text : p.type === "image" ? "<image>" : p.type)),
  );

// The rules every fitted request keeps, whatever was left out.
function expectWellFormed(input: Message[], output: Message[]): void {
  expect(output[0]).toBe(input[0]);
  const calls = new Set(
    output.flatMap((m) =>
      m.role === "assistant" ? m.content.filter((p) => p.type === "toolCall").map((p) => p.id) : [],
    ),
  );
  const results = new Set(output.flatMap((m) => (m.role === "toolResult" ? [m.toolCallId] : [])));
  expect([...results].every((id) => calls.has(id))).toBe(true);
  expect([...calls].every((id) => results.has(id))).toBe(true);
}

describe("fitModelContext", () => {
  it("sends a conversation that fits unchanged", () => {
    const messages = [system, ...conversation(3)];
    const fitted = fitModelContext(messages, roomy);
    expect(fitted).toHaveLength(messages.length);
    fitted.forEach((m, i) => expect(m).toBe(messages[i]));
  });

  it("replaces earlier images by a text and keeps the newest of the current turn, leaving the stored ones", () => {
    const history = conversation(3, (t) => `png-${t}`);
    const current = [
      user("and now?"),
      assistant("three looks", ["c1", "c2", "c3"]),
      result("c1", "one", "png-a"),
      result("c2", "two", "png-b"),
      result("c3", "three", "png-c"),
    ];
    const messages = [system, ...history, ...current];
    const before = JSON.stringify(messages);
    const fitted = fitModelContext(messages, roomy);
    const images = texts(fitted).filter((t) => t === "<image>" || t === OMITTED_IMAGE_TEXT);
    expect(images).toEqual([...Array(4).fill(OMITTED_IMAGE_TEXT), ...Array(KEPT_IMAGES).fill("<image>")]);
    expect((fitted.at(-1) as ToolResultMessage).content[1]).toEqual({
      type: "image",
      data: "png-c",
      mimeType: "image/png",
    });
    expect(JSON.stringify(messages)).toBe(before);
  });

  it("leaves out the oldest whole turns when the window is full", () => {
    const messages = [system, ...conversation(200)];
    const fitted = fitModelContext(messages, { ...roomy, contextWindow: 20_000 });
    expect(fitted.length).toBeLessThan(messages.length);
    expect(fitted[1]!.role).toBe("user");
    // What is kept is the newest part of the conversation, in order.
    expect(fitted.slice(1)).toEqual(messages.slice(messages.length - fitted.length + 1));
    expect(texts([fitted.at(-4)!])).toEqual(["question 199"]);
  });

  it.each([4_000, 9_000, 20_000, 45_000, 120_000])(
    "keeps tool calls with their results and the newest question in a window of %i tokens",
    (contextWindow) => {
      const messages = [
        system,
        ...conversation(60),
        user("the newest question"),
        assistant("step", ["a1", "a2"]),
        result("a1", "x".repeat(3_000)),
        result("a2", "y".repeat(3_000)),
        assistant("step", ["b1"]),
        result("b1", "z".repeat(3_000)),
      ];
      const fitted = fitModelContext(messages, { ...roomy, contextWindow });
      expectWellFormed(messages, fitted);
      expect(fitted.some((m) => m.role === "user" && texts([m])[0] === "the newest question")).toBe(true);
      expect(fitted.at(-1)).toBe(messages.at(-1));
    },
  );

  it("leaves out the oldest steps of a run longer than the window, and the turns before it", () => {
    const run: Message[] = [user("the long run")];
    for (let n = 0; n < 30; n++) run.push(assistant(`step ${n}`, [`s${n}`]), result(`s${n}`, "x".repeat(9_000)));
    const messages = [system, user("hi"), assistant("hello"), ...run];
    const fitted = fitModelContext(messages, { ...roomy, contextWindow: 20_000 });
    expect(fitted[1]).toBe(run[0]);
    expect(fitted.length).toBeGreaterThan(3);
    expect(fitted.slice(2)).toEqual(messages.slice(messages.length - fitted.length + 2));
    expectWellFormed(messages, fitted);
  });

  it("cuts the text of a single message that alone exceeds the body limit", () => {
    const huge = "é".repeat(1_500_000);
    const messages = [system, ...conversation(2), user("read this"), assistant("ok", ["h"]), result("h", huge)];
    const fitted = fitModelContext(messages, roomy);
    const last = fitted.at(-1) as ToolResultMessage;
    expect(last.toolCallId).toBe("h");
    const text = (last.content[0] as { text: string }).text;
    expect(text.length).toBeLessThan(huge.length);
    expect(text.endsWith("left out of this request.]")).toBe(true);
    expect(utf8Length(JSON.stringify(fitted))).toBeLessThan(MAX_AI_REQUEST_BODY_BYTES);
    expect(fitted.at(-2)!.role).toBe("assistant");
  });

  it("keeps the newest question whole and leaves out an oversized old one", () => {
    const messages = [system, user("a".repeat(2_500_000)), assistant("no"), user("short question")];
    const fitted = fitModelContext(messages, roomy);
    expect(fitted).toEqual([system, messages[3]]);
  });

  it("counts UTF-8 bytes as the body carries them", () => {
    expect(["a", "é", "世", "😀", "\ud800"].map(utf8Length)).toEqual([1, 2, 3, 4, 3]);
  });
});

// The real request body as the client library builds it, for both request styles.
async function requestBody(ai: PlayerAiSettings, messages: Message[]): Promise<string> {
  let body = "";
  const transport = () =>
    (async (_input: unknown, init?: RequestInit) => {
      body = String(init?.body);
      return new Response("", { status: 500 });
    }) as typeof fetch;
  const stream = modelStreamFunction("key", transport);
  await stream(assistantModel(ai), { messages } as never, { apiKey: NATIVE_API_KEY }).result();
  return body;
}

describe("withEarlierMessages", () => {
  // A conversation whose messages from `held` on are held; the rest are read back, each read logged.
  function heldFrom(messages: readonly Message[], held: number) {
    const reads: [number, number][] = [];
    const read = async (end: number, count: number) => {
      reads.push([end, count]);
      return messages.slice(end - count, end);
    };
    return { tail: [system, ...messages.slice(held)], reads, read };
  }

  it.each([
    ["a window that leaves turns out", 20_000, 600],
    ["a window that leaves turns out, the held part starting mid-turn", 20_000, 601],
    ["a window that takes all", 1_000_000, 600],
    ["a window too small for what is held", 4_000, 600],
  ])("%s: the request is what the whole conversation would give", async (_name, contextWindow, held) => {
    const messages = conversation(200);
    const limits = { ...roomy, contextWindow };
    const { tail, read } = heldFrom(messages, held);
    const request = await withEarlierMessages(tail, held, limits, read);
    expect(fitModelContext(request, limits)).toEqual(fitModelContext([system, ...messages], limits));
  });

  it("reads back only until a turn is left out, in growing batches, and keeps what it read for the run", async () => {
    const messages = conversation(1_500);
    // Room for some 130 of these messages: more than held, fewer than one read adds.
    const limits = { ...roomy, contextWindow: 12_000 };
    const held = messages.length - 100;
    const { tail, reads, read } = heldFrom(messages, held);
    const earlier: Message[] = [];
    const request = await withEarlierMessages(tail, held, limits, read, earlier);
    expect(fitModelContext(request, limits).length).toBeLessThan(request.length);
    expect(reads).toEqual([[held, 100]]);
    expect(request.slice(1)).toEqual(messages.slice(held - 100));
    // The run's next request reads nothing again.
    await withEarlierMessages([...tail, user("next")], held, limits, read, earlier);
    expect(reads.length).toBe(1);

    const all = heldFrom(messages, held);
    await withEarlierMessages(all.tail, held, { ...roomy, contextWindow: 2_000_000 }, all.read);
    expect(all.reads.map(([, count]) => count)).toEqual([100, 200, 400, 800, 1600, held - 3100]);
  });

  it("reads nothing for a conversation held from its start", async () => {
    const { tail, reads, read } = heldFrom(conversation(3), 0);
    expect(await withEarlierMessages(tail, 0, roomy, read)).toEqual(tail);
    expect(reads).toEqual([]);
  });
});

describe("the request body", () => {
  const screenshot = "iVBORw0KGgo" + "A".repeat(300_000);
  // Tool results of about a kilobyte, as page snapshots are: some 3 MB in all.
  const long = [
    system,
    ...conversation(1_500, undefined, '\n- button "Start" [ref=e1]'.repeat(40)),
    user("still there?"),
  ];
  const shots = [system, ...conversation(50, () => screenshot), user("what changed?")];

  it.each([
    ["openai-completions", "6,000 messages", long],
    ["openai-responses", "6,000 messages", long],
    ["openai-completions", "50 screenshots", shots],
    ["openai-responses", "50 screenshots", shots],
  ] as const)("%s with %s stays within 2 MiB and ends with the question", async (api, _name, messages) => {
    const ai: PlayerAiSettings = {
      provider: "custom",
      api,
      model: "m",
      reasoning: false,
      input: ["text", "image"],
      contextWindow: 2_000_000,
      maxTokens: 4096,
    };
    const body = await requestBody(ai, messages);
    expect(utf8Length(body)).toBeLessThan(MAX_AI_REQUEST_BODY_BYTES);
    expect(body).toContain(texts([messages.at(-1)!])[0]!);
  });
});
