// A page script for the panel suites: mounts the whole panel in a shadow root (open, so that the
// suite's locators reach it) with an in-memory conversation store, a scripted model and two fake
// tools. Built like the assistant script itself (lazy parts as module texts).
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { Type } from "typebox";
import {
  createAssistantMessageEventStream,
  type AssistantMessage,
  type AssistantMessageEventStream,
} from "@earendil-works/pi-ai";
import type { AgentTool } from "@earendil-works/pi-agent-core";
import type { PageBatch, PageBatchWatch } from "../../runtime-ai/page/page-tools";
import { AssistantController } from "../../runtime-ai/agent/assistant-controller";
import type { ModelStreamFunction } from "../../runtime-ai/agent/assistant-model";
import { fitModelContext, modelLimits } from "../../runtime-ai/agent/model-context";
import type { PlayerSettingsSnapshot } from "../../runtime-ai/mount/settings-snapshot";
import type { PageCursor } from "../../runtime-ai/page/page-cursor";
import { PlayerAiPanel } from "../../runtime-ai/panel/PlayerAiPanel";
import type { WholeSessionState } from "../../runtime-ai/sessions/session-state";
import type { AssistantSessionStore } from "../../runtime-ai/sessions/session-store";
import { memorySessionStore } from "./memory-session-store";
import { registryToolsFrom } from "./registry-tools";
import { loadLazyPart, registerLazyParts, shareModules } from "../../runtime-ai/lazy/load";
import { LAZY_PARTS } from "../../runtime-ai/lazy/parts";
import { SHARED_MODULES } from "../../runtime-ai/lazy/react-runtime";
import { PlainText } from "../../runtime-ai/panel/RenderBoundary";
import sheet from "../../runtime-ai/styles/player-ai.css?inline";

// This page renders React itself: the parts it loads share its copy.
shareModules(SHARED_MODULES);
registerLazyParts(LAZY_PARTS);

export interface ScriptedTurn {
  // Text chunks streamed one after another, `delayMs` apart.
  chunks?: string[];
  delayMs?: number;
  toolCalls?: { id: string; name: string; arguments: Record<string, unknown> }[];
  // Ends the turn with a model error.
  error?: string;
  // The turn waits until the suite calls release() (or the run is stopped).
  hold?: boolean;
}

export interface PageBatchScript {
  focus?: string;
  keys?: string[];
  acted?: boolean;
  hold?: boolean;
}

export interface PanelMountOptions {
  language?: "zh" | "en";
  theme?: "light" | "dark";
  currentKey?: string | null;
  model?: boolean;
  state?: WholeSessionState;
  // Tool results the fake tools answer, in call order. `batch`: the page tool acts as a batch on the
  // page: it focuses the element of `focus` (a selector), dispatches `keys` as synthetic key downs
  // there, tells that it acted when `acted` is set, and holds until released (or stopped) when `hold` is set.
  toolResults?: {
    content: unknown[];
    details: unknown;
    isError?: boolean;
    batch?: PageBatchScript;
  }[];
  // A plain text the Settings button's bridge call rejects with, in place of an error object.
  settingsRejection?: string;
  // The store's reads wait until the suite calls releaseRead().
  holdRead?: boolean;
}

const ai = {
  provider: "custom",
  api: "openai-completions" as const,
  model: "scripted",
  reasoning: false,
  input: ["text" as const, "image" as const],
  contextWindow: 100_000,
  maxTokens: 4096,
};

const turns: ScriptedTurn[] = [];
const held: (() => void)[] = [];
const states = new Map<string, WholeSessionState>();
let toolResults: NonNullable<PanelMountOptions["toolResults"]> = [];
let root: Root | null = null;
let host: HTMLElement | null = null;
let controller: AssistantController | null = null;

const memory: AssistantSessionStore = memorySessionStore(states);
let readGate: { promise: Promise<void>; release(): void } | null = null;
const store: AssistantSessionStore = {
  ...memory,
  read: async (...args) => {
    await readGate?.promise;
    return memory.read(...args);
  },
};

function emptyMessage(): AssistantMessage {
  return {
    role: "assistant",
    content: [],
    api: ai.api,
    provider: ai.provider,
    model: ai.model,
    usage: {
      input: 0,
      output: 0,
      cacheRead: 0,
      cacheWrite: 0,
      totalTokens: 0,
      cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 },
    },
    stopReason: "stop",
    timestamp: Date.now(),
  } as AssistantMessage;
}

const wait = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve) => {
    // The listener goes with the timer, so thousands of chunk waits leave none behind.
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener("abort", done, { once: true });
  });

async function play(stream: AssistantMessageEventStream, turn: ScriptedTurn, signal?: AbortSignal) {
  const message = emptyMessage();
  stream.push({ type: "start", partial: message });
  const aborted = () => {
    message.stopReason = "aborted";
    message.errorMessage = "Request was aborted.";
    stream.push({ type: "error", reason: "aborted", error: message });
  };
  if (turn.hold) {
    await new Promise<void>((resolve) => {
      held.push(resolve);
      signal?.addEventListener("abort", () => resolve(), { once: true });
    });
  }
  if (turn.chunks !== undefined) {
    message.content.push({ type: "text", text: "" });
    const index = message.content.length - 1;
    stream.push({ type: "text_start", contentIndex: index, partial: message });
    for (const chunk of turn.chunks) {
      if (signal?.aborted) return aborted();
      await wait(turn.delayMs ?? 0, signal);
      if (signal?.aborted) return aborted();
      (message.content[index] as { text: string }).text += chunk;
      stream.push({ type: "text_delta", contentIndex: index, delta: chunk, partial: message });
    }
    stream.push({ type: "text_end", contentIndex: index, content: "", partial: message });
  }
  if (signal?.aborted) return aborted();
  for (const call of turn.toolCalls ?? []) {
    message.content.push({ type: "toolCall", id: call.id, name: call.name, arguments: call.arguments as never });
    const index = message.content.length - 1;
    stream.push({ type: "toolcall_start", contentIndex: index, partial: message });
    stream.push({
      type: "toolcall_end",
      contentIndex: index,
      toolCall: message.content[index],
      partial: message,
    } as never);
  }
  if (turn.error !== undefined) {
    message.stopReason = "error";
    message.errorMessage = turn.error;
    stream.push({ type: "error", reason: "error", error: message });
    return;
  }
  message.stopReason = turn.toolCalls?.length ? "toolUse" : "stop";
  stream.push({ type: "done", reason: message.stopReason as "stop", message });
}

// The questions of each conversation request as the Player would get it (fitted as the real stream
// function fits it), oldest first.
const requests: string[][] = [];

const scriptedStream: ModelStreamFunction = (model, context, options) => {
  const stream = createAssistantMessageEventStream();
  // The title request: its system prompt and one question (the whole of a long conversation is not
  // turned into text on every request).
  const title = JSON.stringify(context.messages.slice(0, 2)).includes("Generate a concise");
  if (!title)
    requests.push(
      fitModelContext(context.messages, modelLimits(model)).flatMap((m) =>
        m.role !== "user" ? [] : typeof m.content === "string" ? [m.content] : [JSON.stringify(m.content)],
      ),
    );
  const turn: ScriptedTurn = title
    ? { chunks: ['{"title":"Scripted title"}'] }
    : (turns.shift() ?? { chunks: ["(no script)"] });
  void play(stream, turn, options?.signal);
  return stream;
};

async function actOnPage(batch: PageBatchScript, watch: PageBatch, signal?: AbortSignal) {
  const target = batch.focus === undefined ? null : document.querySelector<HTMLElement>(batch.focus);
  target?.focus();
  for (const key of batch.keys ?? []) {
    target?.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, composed: true }));
  }
  if (batch.acted) watch.acted();
  if (batch.hold) {
    await new Promise<void>((resolve) => {
      held.push(resolve);
      signal?.addEventListener("abort", () => resolve(), { once: true });
    });
  }
}

function fakeTool(name: string, pageBatches?: PageBatchWatch): AgentTool<any> {
  return {
    name,
    label: name,
    description: name,
    parameters: Type.Object({}, { additionalProperties: true }),
    execute: async (_id, _args, signal) => {
      const next = toolResults.shift() ?? { content: [{ type: "text", text: "ok" }], details: {} };
      if (next.batch !== undefined && pageBatches !== undefined) {
        const batch = pageBatches();
        try {
          await actOnPage(next.batch, batch, signal);
        } finally {
          batch.ended();
        }
      }
      if (next.isError) throw new Error(String((next.content[0] as { text?: string })?.text ?? "failed"));
      return { content: next.content as never, details: next.details };
    },
  } as AgentTool<any>;
}

const cursor = { begin() {}, finish() {}, cancel() {} } as unknown as PageCursor;

function mount(options: PanelMountOptions = {}) {
  root?.unmount();
  host?.remove();
  controller = null;
  turns.length = 0;
  requests.length = 0;
  toolResults = options.toolResults ?? [];
  const key = options.currentKey === undefined ? "key-1" : options.currentKey;
  states.clear();
  if (options.state !== undefined && key !== null) states.set(key, options.state);
  readGate?.release();
  readGate = null;
  if (options.holdRead) {
    let release = () => undefined as void;
    const promise = new Promise<void>((resolve) => (release = resolve));
    readGate = { promise, release };
  }
  host = document.createElement("div");
  host.setAttribute("data-player-ai", "");
  document.documentElement.append(host);
  const shadow = host.attachShadow({ mode: "open" });
  const style = document.createElement("style");
  style.textContent = sheet;
  shadow.append(style);
  const container = document.createElement("div");
  shadow.append(container);
  const snapshot = {
    language: options.language ?? "en",
    theme: options.theme ?? "light",
    ai: options.model === false ? null : ai,
  } as unknown as PlayerSettingsSnapshot;
  root = createRoot(container);
  root.render(
    <PlayerAiPanel
      host={host}
      cursor={cursor}
      snapshot={snapshot}
      currentKey={key}
      language={options.language ?? "en"}
      createController={() =>
        (controller = new AssistantController({
          buildTools: ({ pageBatches }) =>
            registryToolsFrom((name) => fakeTool(name, name === "quinlet_ui" ? pageBatches : undefined)),
          store,
          streamFunction: () => scriptedStream,
          openSettings: () =>
            Promise.reject(options.settingsRejection ?? new Error("Settings are not available here.")),
        }))
      }
    />,
  );
}

// Streams a long Markdown answer with code blocks into the open panel and watches the frames:
// the gaps between animation frames show dropped frames and long main-thread tasks.
async function benchStream(tokens: number, chunkChars = 16, delayMs = 2) {
  mount({});
  const launcher = host!.shadowRoot!.querySelector<HTMLButtonElement>(".player-launcher");
  launcher?.click();
  const para =
    "The pump **P-101** keeps the tank between 30 and 85 %; see `setpoint` and the [manual](manual/pump.md). ";
  const code = "```ts\nconst dose = (ml: number) => pump.start({ ml, rate: 12.5 });\n```\n\n";
  let text = "";
  // About four characters per token.
  while (text.length < tokens * 4) text += `## Step ${text.length}\n\n${para.repeat(6)}\n\n${code}`;
  const chunks: string[] = [];
  for (let i = 0; i < text.length; i += chunkChars) chunks.push(text.slice(i, i + chunkChars));
  await new Promise((resolve) => setTimeout(resolve, 500));
  // A busy machine may not have rendered the panel yet.
  await harnessUntil(() => controller !== null);
  turns.push({ chunks, delayMs });
  const frames: number[] = [];
  let watching = true;
  const frame = (t: number) => {
    frames.push(t);
    if (watching) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const probe = mainThreadProbe();
  const start = performance.now();
  await controller!.sendPrompt("bench");
  const total = performance.now() - start;
  watching = false;
  const held = probe.stop();
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  // A long frame gap is the page's when its main thread was held for more
  // than 50 ms within it; the others are the compositor's painting.
  const longGaps = frames.slice(1).flatMap((t, i) => (t - frames[i] > 50 ? [[frames[i], t]] : []));
  const heldWithin = ([a, b]: number[]) =>
    held.some(([s, e]) => Math.min(b, e) - Math.max(a, s) > 50 && e - s - 4 > 50);
  const interval = 1000 / 60;
  const wall = Date.now() - performance.now();
  return {
    // The page's holds over 50 ms within long frame gaps, where they began on the wall clock, for the
    // bench to read what the page's main thread did meanwhile.
    gapHolds: held
      .filter(
        ([a, b]) => b - a > 50 && longGaps.some((gap) => heldWithin(gap) && Math.min(b, gap[1]) > Math.max(a, gap[0])),
      )
      .map(([a, b]) => ({ at: Math.round(wall + a), ms: Math.round(b - a) })),
    chunks: chunks.length,
    characters: text.length,
    totalMs: Math.round(total),
    idealMs: Math.round(chunks.length * delayMs),
    frames: frames.length,
    droppedFrames: gaps.reduce((sum, gap) => sum + Math.max(0, Math.round(gap / interval) - 1), 0),
    longTasks: gaps.filter((gap) => gap > 50).length,
    pageLongGaps: longGaps.filter(heldWithin).length,
    longestMainThreadHoldMs: Math.round(Math.max(0, ...held.map(([a, b]) => b - a))),
    maxGapMs: Math.round(Math.max(0, ...gaps)),
    msPerChunk: Number((total / chunks.length).toFixed(3)),
    overheadMsPerChunk: Number(((total - chunks.length * delayMs) / chunks.length).toFixed(3)),
  };
}

// The page's main thread as its own timer sees it: each gap between two of
// its callbacks (past the timer's own few milliseconds) is a task or a
// rendering update that held the thread.
function mainThreadProbe() {
  const held: [number, number][] = [];
  let last = performance.now();
  let timer = 0;
  const tick = () => {
    const now = performance.now();
    if (now - last > 20) held.push([last, now]);
    last = now;
    timer = window.setTimeout(tick, 0);
  };
  timer = window.setTimeout(tick, 0);
  return {
    stop() {
      clearTimeout(timer);
      return held;
    },
  };
}

// A long reply of every kind of block, about `bytes` characters.
function longReply(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let n = 1; size < bytes; n++) {
    const part =
      `## Section ${n}\n\nThe pump **P-${n}** keeps the tank between ${n % 90} and 85 %; see \`setpoint\` ` +
      `and the [manual](manual/pump-${n}.md). It *never* runs dry.\n\n` +
      `- check the hoses of line ${n}\n- fill the tank\n  - then wait\n\n` +
      "```ts\n" +
      `const dose${n} = (ml: number) => pump.start({ ml, rate: ${n}.5 });\n`.repeat(8) +
      "```\n\n" +
      `| step | value |\n|---|---|\n| ${n} | ${n * 2} ml |\n| next | ${n * 3} ml |\n\n` +
      `> Note ${n}: a quoted remark about the pump.\n\n`;
    parts.push(part);
    size += part.length;
  }
  return parts.join("").slice(0, bytes);
}

// Replies of one kind, about `bytes` characters: every kind of block, one
// code block, or one paragraph line.
export type ReplyKind = "mixed" | "code" | "line" | "codeBlocks";

function replyOf(kind: ReplyKind, bytes: number): string {
  if (kind === "mixed") return longReply(bytes);
  if (kind === "code") {
    const line = (n: number) => `const dose${n} = (ml: number) => pump.start({ ml, rate: ${n}.5 });\n`;
    const lines: string[] = ["```ts\n"];
    for (let n = 0, size = 6; size < bytes - 4; n++) {
      lines.push(line(n));
      size += line(n).length;
    }
    return (lines.join("") + "```\n").slice(0, bytes);
  }
  if (kind === "codeBlocks") {
    const block = (n: number) =>
      "```ts\n" + `const dose${n} = (ml: number) => pump.start({ ml });\n`.repeat(3) + "```\n\n";
    const blocks: string[] = [];
    for (let n = 0, size = 0; size < bytes; n++) {
      blocks.push(block(n));
      size += block(n).length;
    }
    return blocks.join("").slice(0, bytes);
  }
  const words = "the pump keeps the tank between thirty and eighty five percent; see the manual ";
  return words.repeat(Math.ceil(bytes / words.length)).slice(0, bytes);
}

// The reply renderer alone against the same text shown as plain text, fed
// `chunk` characters a frame. Each frame is timed in three phases: the
// synchronous render (script and DOM changes), a forced layout read, and the
// rest of the rendering update after the next animation frame (painting
// under Xvfb is done in software there). The page's longest main-thread hold
// is taken by its own timer beside them.
async function benchReply(bytes = 1024 * 1024, chunk = 2048, kind: ReplyKind = "mixed", baseline = true) {
  const text = replyOf(kind, bytes);
  const { AssistantMarkdown, waitingTurns } = await loadLazyPart("assistant-markdown");
  const frame = () => new Promise<number>((done) => requestAnimationFrame(done));
  // Where each frame's phases fell on the page's clock, to say which phase a long hold was.
  const phases: { phase: string; chunk: number; start: number; end: number }[] = [];
  // From inside an animation frame to the first task after its rendering update.
  const afterFrame = (chunk: number) =>
    new Promise<number>((done) =>
      requestAnimationFrame(() => {
        const start = performance.now();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          const end = performance.now();
          phases.push({ phase: "rest of the frame", chunk, start, end });
          done(end - start);
        };
        channel.port2.postMessage(null);
      }),
    );
  const run = async (kind: "markdown" | "plain") => {
    // In a shadow root with the panel's sheet, as the panel shows replies.
    const frameHost = document.createElement("div");
    document.body.append(frameHost);
    const shadow = frameHost.attachShadow({ mode: "open" });
    const style = document.createElement("style");
    style.textContent = sheet;
    const box = document.createElement("div");
    // Scrolling like the panel's log.
    box.className = "player-scroll";
    box.style.cssText = "width:600px;height:600px;overflow:auto;position:fixed;top:0;right:0;background:#fff";
    shadow.append(style, box);
    const view = createRoot(box);
    const show = (shown: string, streaming: boolean) =>
      flushSync(() =>
        view.render(
          kind === "markdown" ? (
            <AssistantMarkdown text={shown} streaming={streaming} portal={null} />
          ) : (
            <PlainText text={shown} />
          ),
        ),
      );
    await frame();
    const probe = mainThreadProbe();
    const renders: number[] = [];
    const scripts: number[] = [];
    const layouts: number[] = [];
    const updates: number[] = [];
    phases.length = 0;
    for (let end = chunk, n = 0; ; end += chunk, n++) {
      const last = end >= text.length;
      const start = performance.now();
      show(text.slice(0, Math.min(end, text.length)), !last);
      const rendered = performance.now();
      void box.scrollHeight;
      box.scrollTop = box.scrollHeight;
      const laidOut = performance.now();
      scripts.push(rendered - start);
      layouts.push(laidOut - rendered);
      renders.push(laidOut - start);
      phases.push(
        { phase: "render", chunk: n, start, end: rendered },
        { phase: "layout", chunk: n, start: rendered, end: laidOut },
      );
      updates.push(await afterFrame(n));
      if (last) break;
    }
    // Blocks still waiting for their turn to render as Markdown are part of the cost.
    const drainStart = performance.now();
    while (waitingTurns() > 0) await frame();
    const drainMs = performance.now() - drainStart;
    phases.push({ phase: "Markdown turns", chunk: renders.length, start: drainStart, end: performance.now() });
    await frame();
    const held = probe.stop();
    const shownText = box.textContent ?? "";
    view.unmount();
    frameHost.remove();
    const sum = (values: number[]) => Math.round(values.reduce((a, b) => a + b, 0));
    const max = (values: number[]) => Math.round(Math.max(0, ...values));
    return {
      renderMs: sum(renders),
      longestRenderMs: max(renders),
      scriptMs: sum(scripts),
      longestScriptMs: max(scripts),
      layoutMs: sum(layouts),
      longestLayoutMs: max(layouts),
      updateMs: sum(updates),
      longestUpdateMs: max(updates),
      longestTaskMs: max(held.map(([a, b]) => b - a)),
      holds: heldPhases(held, phases),
      drainMs: Math.round(drainMs),
      frames: renders.length,
      shownChars: shownText.length,
    };
  };
  const plain = baseline ? await run("plain") : null;
  const markdown = await run("markdown");
  return { kind, characters: text.length, chunk, plain, markdown };
}

// The page's holds over 50 ms, longest first, each with the phase of the frame
// that most of it fell in and where it began on the wall clock (so that the
// bench can read what the page's main thread did meanwhile).
function heldPhases(held: [number, number][], phases: { phase: string; chunk: number; start: number; end: number }[]) {
  const wall = Date.now() - performance.now();
  return held
    .filter(([a, b]) => b - a > 50)
    .sort((a, b) => b[1] - b[0] - (a[1] - a[0]))
    .slice(0, 200)
    .map(([a, b]) => {
      const overlap = (p: { start: number; end: number }) => Math.min(b, p.end) - Math.max(a, p.start);
      const most = phases.reduce<(typeof phases)[number] | null>(
        (best, p) => (overlap(p) > (best === null ? 0 : overlap(best)) ? p : best),
        null,
      );
      return {
        ms: Math.round(b - a),
        phase: most?.phase ?? "between frames",
        chunk: most?.chunk ?? -1,
        at: Math.round(wall + a),
      };
    });
}

// A conversation of `questions` questions and answers (every tenth answer a long
// one) beside a short one: the page's longest main-thread hold while the
// panel opens it, scrolls it to its start, sends one more message and
// switches to the other conversation and back; last, unless told not to, the
// panel opened on a history of thousands of conversations.
async function benchConversation(questions = 250, withHistory = true) {
  const messages: unknown[] = [];
  for (let n = 0; n < questions; n++) {
    messages.push({ role: "user", content: `Question ${n}`, timestamp: n });
    const text = n % 10 === 9 ? longReply(20_000) : `Answer ${n}: the pump **P-${n}** runs; see \`setpoint\`.`;
    messages.push({ role: "assistant", content: [{ type: "text", text }], stopReason: "stop", timestamp: n });
  }
  const session = (id: string, list: unknown[]) => ({
    id,
    title: id,
    createdAt: 1,
    updatedAt: 1,
    messages: list,
    unread: false,
  });
  const short = messages.slice(0, 2);
  mount({
    state: { version: 1, activeSessionId: "long", sessions: [session("long", messages), session("short", short)] },
  } as PanelMountOptions);
  const root = host!.shadowRoot!;
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const until = async (done: () => boolean) => {
    while (!done()) await frame();
  };
  const { waitingTurns } = await loadLazyPart("assistant-markdown");
  const settled = () => until(() => waitingTurns() === 0);
  const shown = () => root.querySelectorAll("[data-player-message]").length;
  // A long conversation shows its latest messages first: the end is in place
  // when the last question and an answer after it are shown.
  const endsWith = (question: string) => {
    const all = root.querySelectorAll("[data-player-message]");
    return all.length >= 2 && all[all.length - 2].textContent === question && all[all.length - 1].textContent !== "";
  };
  const phase = async (act: () => Promise<void>) => {
    await frame();
    const probe = mainThreadProbe();
    const start = performance.now();
    await act();
    const ms = performance.now() - start;
    await settled();
    await frame();
    const held = probe.stop();
    const longest = held.reduce<[number, number]>(
      (most, hold) => (hold[1] - hold[0] > most[1] - most[0] ? hold : most),
      [0, 0],
    );
    return {
      ms: Math.round(ms),
      longestTaskMs: Math.round(longest[1] - longest[0]),
      // Where it began on the wall clock, for the bench to read what the main thread did meanwhile.
      longestAt: Math.round(Date.now() - performance.now() + longest[0]),
    };
  };
  await until(() => root.querySelector(".player-launcher") !== null);
  const last = `Question ${questions - 1}`;
  const open = await phase(async () => {
    root.querySelector<HTMLButtonElement>(".player-launcher")!.click();
    await until(() => endsWith(last));
  });
  const shownAtOpen = shown();
  const log = () => root.querySelector<HTMLElement>("[role=log]")!;
  // Up to the conversation's first message, as a user dragging the scroll bar to the top.
  const scroll = await phase(async () => {
    log().dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    for (let i = 0; i < 30; i++) {
      log().scrollTop = log().scrollHeight * (1 - i / 30);
      await frame();
    }
    while (root.querySelector("[data-player-message]")?.textContent !== "Question 0") {
      log().scrollTop = 0;
      await frame();
    }
    log().dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
  });
  const shownAtStart = shown();
  turns.push({ chunks: ["One ", "more ", "**answer**."] });
  const send = await phase(async () => {
    await controller!.sendPrompt("one more");
    await until(() => endsWith("one more"));
  });
  const switched = await phase(async () => {
    controller!.selectSession("short");
    await until(() => shown() === 2);
    controller!.selectSession("long");
    await until(() => endsWith("one more"));
  });
  if (!withHistory) return { messages: questions * 2, shownAtOpen, shownAtStart, open, scroll, send, switched };
  const history = await phase(async () => {
    const sessions = Array.from({ length: HISTORY_SIZE }, (_, n) => ({
      ...session(`h${n}`, short),
      title: `History ${n}`,
      updatedAt: n + 1,
    }));
    mount({ state: { version: 1, activeSessionId: null, sessions } } as PanelMountOptions);
    const shadow = host!.shadowRoot!;
    await until(() => shadow.querySelector(".player-launcher") !== null);
    shadow.querySelector<HTMLButtonElement>(".player-launcher")!.click();
    await until(() => shadow.querySelector(`button[aria-label="Manage History ${HISTORY_SIZE - 1}"]`) !== null);
  });
  return {
    messages: questions * 2,
    shownAtOpen,
    shownAtStart,
    open,
    scroll,
    send,
    switched,
    history,
    historySize: HISTORY_SIZE,
  };
}

const HISTORY_SIZE = 3000;

// Streams `text` into the reply renderer `chunk` characters at a time, each
// update rendered at once, and says what became of the blocks: how many a
// later update replaced once they had settled and had their turn, what the
// reply shows as text, and the most blocks that waited for their turn at once
// while the first update settled (its blocks may first show a moment later,
// once a lazy part of the renderer has come).
async function streamReply(text: string, chunk: number) {
  const { AssistantMarkdown, waitingTurns } = await loadLazyPart("assistant-markdown");
  const frameHost = document.createElement("div");
  document.body.append(frameHost);
  const shadow = frameHost.attachShadow({ mode: "open" });
  const box = document.createElement("div");
  // A box as tall as the reply: none of it is far from the view, every block stays rendered.
  box.className = "player-scroll";
  shadow.append(box);
  const view = createRoot(box);
  const show = (shown: string, streaming: boolean) =>
    flushSync(() => view.render(<AssistantMarkdown text={shown} streaming={streaming} portal={null} />));
  // Sections set aside at the start come back once the engine reports them near: their blocks wait
  // for their turns only then.
  const drained = (first: boolean) =>
    harnessUntil(() => {
      if (first) waitingAfterFirst = Math.max(waitingAfterFirst, waitingTurns());
      return waitingTurns() === 0 && box.querySelector("[data-player-aside]") === null;
    });
  // The blocks in their sections.
  const blocks = () => [...box.querySelectorAll(".player-markdown > div > div > :not([hidden])")];
  // The reply's box and its sections' boxes, each with its last child when first seen.
  const containers = () => [...box.querySelectorAll(".player-markdown, .player-markdown > div > div")];
  const lastChildren = new Map<Element, Element | null>();
  let lastChildChanges = 0;
  let waitingAfterFirst = 0;
  const seen: Element[] = [];
  for (let end = Math.min(chunk, text.length); ; end = Math.min(end + chunk, text.length)) {
    show(text.slice(0, end), end < text.length);
    await drained(end === Math.min(chunk, text.length));
    for (const container of containers()) {
      const last = lastChildren.get(container);
      if (last !== undefined && last !== container.lastElementChild) lastChildChanges++;
      lastChildren.set(container, container.lastElementChild);
    }
    const now = blocks();
    // Every block but the last has settled: remember its node the first time.
    for (let i = seen.length; i < now.length - 1; i++) seen.push(now[i]);
    if (end === text.length) break;
  }
  const final = blocks();
  const out = {
    blocks: final.length,
    replaced: seen.filter((node, i) => final[i] !== node).length,
    sections: box.querySelectorAll(".player-markdown > div").length,
    lastChildChanges,
    waitingAfterFirst,
    text: box.textContent ?? "",
    plainPieces: box.querySelectorAll("[data-player-plain] > *").length,
    codeBlocks: box.querySelectorAll('[data-streamdown="code-block"]').length,
  };
  view.unmount();
  frameHost.remove();
  return out;
}

async function harnessUntil(done: () => boolean) {
  for (let i = 0; i < 6000 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 10));
}

const fixture = {
  mount,
  benchStream,
  benchReply,
  streamReply,
  benchConversation,
  script: (...next: ScriptedTurn[]) => void turns.push(...next),
  release: () => held.splice(0).forEach((resolve) => resolve()),
  releaseRead: () => readGate?.release(),
  stored: (key = "key-1") => states.get(key) ?? null,
  busy: () => controller?.getView().busy ?? false,
  view: () => controller!.getView(),
  requests: () => requests,
  // What the panel holds of the open conversation: the user's questions in order.
  held: () => {
    const view = controller!.getView();
    return {
      count: view.messages.length,
      hasEarlier: view.hasEarlierMessages,
      questions: view.messages.flatMap((m) => (m.role === "user" && typeof m.content === "string" ? [m.content] : [])),
    };
  },
  loadEarlier: () => controller!.loadEarlierMessages(),
  flushWrites: () => controller!.flushWrites(),
  headChildren: () =>
    [...document.head.children].filter((el) => el.tagName !== "META").map((el) => el.outerHTML.slice(0, 200)),
  // Reply blocks still waiting for their turn to render as Markdown.
  waitingTurns: () => loadLazyPart("assistant-markdown").then((part) => part.waitingTurns()),
  // Whether blocks coming into view now keep their text (the user scrolls).
  turnsHeld: () => loadLazyPart("assistant-markdown").then((part) => part.turnsHeld()),
  // Compiles the reply renderer: resolves with nothing or the failure's text.
  markdownPart: () =>
    loadLazyPart("assistant-markdown").then(
      () => null,
      (error: unknown) => String(error),
    ),
};

export type PanelFixture = typeof fixture;
(window as unknown as { panelFixture: PanelFixture }).panelFixture = fixture;
