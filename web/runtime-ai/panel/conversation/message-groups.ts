// How the message list reads the agent's message records: which messages go
// together, which entry of an answer is the final reply, and the one-line
// summary of a tool result. Records come from storage as well, so every
// member is read defensively.
import { toolDescriptor } from "../../agent/tool-descriptors";
import { isGap } from "../../sessions/session-state";
import { REQUEST_ABORTED } from "../../player-calls/native-transport";
import { DROPPED_IMAGE_TEXT } from "../../sessions/session-store";
import { panelTexts, type PanelLanguage } from "../texts";

export type PanelMessage = { role: string } & Record<string, unknown>;

export interface MessagePart {
  type: string;
  text?: unknown;
  id?: unknown;
  name?: unknown;
  arguments?: unknown;
  data?: unknown;
  mimeType?: unknown;
}

export type MessageGroup = { kind: "user"; message: PanelMessage } | { kind: "answer"; messages: PanelMessage[] };

// Each user message stands alone, as does the gap line of a message that could
// not be read; consecutive messages of the other roles form one answer.
export function groupMessages(messages: readonly PanelMessage[]): MessageGroup[] {
  const groups: MessageGroup[] = [];
  for (const message of messages) {
    if (message.role === "user" || isGap(message)) {
      groups.push({ kind: "user", message });
      continue;
    }
    const last = groups.at(-1);
    if (last?.kind === "answer") last.messages.push(message);
    else groups.push({ kind: "answer", messages: [message] });
  }
  return groups;
}

// The message's content as parts: a text counts as one text part; anything
// that is neither a text nor a list gives none.
export function messageParts(message: PanelMessage): MessagePart[] {
  const content = message.content;
  if (typeof content === "string") return [{ type: "text", text: content }];
  if (!Array.isArray(content)) return [];
  return content.filter(
    (part): part is MessagePart => typeof part === "object" && part !== null && typeof part.type === "string",
  );
}

export function textOf(part: MessagePart): string {
  return typeof part.text === "string" ? part.text : "";
}

// A part's text as the panel shows it. The store leaves an English line for the model where it
// dropped an image's pixels; the user reads it in the panel's language.
export function shownTextOf(part: MessagePart, language: PanelLanguage): string {
  const text = textOf(part);
  return text === DROPPED_IMAGE_TEXT ? panelTexts[language].droppedScreenshot : text;
}

export function errorMessageOf(message: PanelMessage): string | null {
  const error = message.errorMessage;
  return typeof error === "string" && error !== "" ? error : null;
}

// A reply's error as the panel shows it: a stop is stored in the transport's English words (the model
// reads them), and the user reads it in the panel's language.
export function shownErrorOf(message: PanelMessage, language: PanelLanguage): string | null {
  const error = errorMessageOf(message);
  return error === REQUEST_ABORTED ? panelTexts[language].aborted : error;
}

// A long conversation shows its latest groups first and earlier ones as the
// user scrolls towards its start: a batch of about `chars` characters of text
// (at most `count` groups, at least one) is what one task renders. Small, so
// that a batch, its layout and its paint fit a frame on a busy machine: the
// log asks for the next one as soon as the last is in place.
export const earlierBatch = { chars: 6 * 1024, count: 16 };

// Where the batch before the group at `from` starts.
export function earlierStart(groups: readonly MessageGroup[], from: number, batch = earlierBatch): number {
  const end = Math.min(from, groups.length);
  let start = end;
  let chars = 0;
  while (start > 0 && end - start < batch.count && (start === end || chars < batch.chars)) {
    start--;
    chars += groupTextLength(groups[start]);
  }
  // An answer comes with the question it answers.
  if (start > 0 && start < end && groups[start].kind !== "user" && groups[start - 1].kind === "user") start--;
  return start;
}

// Where the batch from the group at `from` on ends.
export function laterEnd(groups: readonly MessageGroup[], from: number, batch = earlierBatch): number {
  const start = Math.max(0, Math.min(from, groups.length));
  let end = start;
  let chars = 0;
  while (end < groups.length && end - start < batch.count && (end === start || chars < batch.chars)) {
    chars += groupTextLength(groups[end]);
    end++;
  }
  return end;
}

function groupTextLength(group: MessageGroup): number {
  let chars = 0;
  for (const message of group.kind === "user" ? [group.message] : group.messages) chars += textLength(message);
  return chars;
}

function textLength(message: PanelMessage): number {
  return messageParts(message).reduce((sum, part) => sum + textOf(part).length, 0);
}

export interface SplitAnswer {
  work: PanelMessage[];
  final: PanelMessage | null;
}

// The final reply is the group's last assistant message when it failed, or
// when it asks for no tool and says something; everything else is work.
export function splitAnswer(entries: readonly PanelMessage[]): SplitAnswer {
  let lastAssistant = -1;
  for (let i = entries.length - 1; i >= 0; i--) {
    if (entries[i].role === "assistant") {
      lastAssistant = i;
      break;
    }
  }
  if (lastAssistant !== -1) {
    const message = entries[lastAssistant];
    const parts = messageParts(message);
    const isFinal =
      errorMessageOf(message) !== null ||
      (!parts.some((p) => p.type === "toolCall") && parts.some((p) => p.type === "text" && textOf(p).trim() !== ""));
    if (isFinal)
      return {
        work: entries.filter((_, i) => i !== lastAssistant),
        final: message,
      };
  }
  return { work: [...entries], final: null };
}

export function toolLabel(name: string, language: PanelLanguage): string {
  return toolDescriptor(name)?.labels[language] ?? name;
}

const resultStates = {
  zh: { cancelled: "已取消", failed: "失败", completed: "完成", step: "步", steps: "步" },
  en: {
    cancelled: "Cancelled",
    failed: "Failed",
    completed: "Completed",
    step: "step",
    steps: "steps",
  },
} as const;

// The state of a call that did not finish: its result never came.
export function cancelledText(language: PanelLanguage): string {
  return resultStates[language].cancelled;
}

function detailsOf(message: PanelMessage): Record<string, unknown> {
  const details = message.details;
  return typeof details === "object" && details !== null && !Array.isArray(details)
    ? (details as Record<string, unknown>)
    : {};
}

export function toolResultFailed(message: PanelMessage): boolean {
  return message.isError === true || detailsOf(message).status === "failed";
}

// "Summary · 3/5 steps · Failed": the tool result's trigger line.
export function toolResultLine(message: PanelMessage, language: PanelLanguage): string {
  const details = detailsOf(message);
  const texts = resultStates[language];
  const summary =
    typeof details.summary === "string" && details.summary !== ""
      ? details.summary
      : toolLabel(typeof message.toolName === "string" ? message.toolName : "", language);
  const pieces = [summary];
  if (typeof details.totalSteps === "number" && details.totalSteps > 0) {
    const completed = typeof details.completedSteps === "number" ? details.completedSteps : 0;
    pieces.push(`${completed}/${details.totalSteps} ${details.totalSteps === 1 ? texts.step : texts.steps}`);
  }
  pieces.push(
    details.status === "cancelled" ? texts.cancelled : toolResultFailed(message) ? texts.failed : texts.completed,
  );
  return pieces.join(" · ");
}

// Tool-call ids that already have a result among the displayed messages.
export function completedToolCallIds(messages: readonly PanelMessage[]): Set<string> {
  const ids = new Set<string>();
  for (const message of messages) {
    if (message.role === "toolResult" && typeof message.toolCallId === "string") ids.add(message.toolCallId);
  }
  return ids;
}

// What the copy button writes: the text parts joined by two line feeds.
export function copyText(message: PanelMessage): string {
  return messageParts(message)
    .filter((p) => p.type === "text")
    .map(textOf)
    .join("\n\n");
}

// A reply stored as the page went away before it ended.
export function isCutOff(message: PanelMessage): boolean {
  return message.role === "assistant" && message.cutOff === true;
}

// A cut-off reply with nothing to show: the page was left before the model's answer began.
export function isEmptyCutOff(message: PanelMessage): boolean {
  return (
    isCutOff(message) &&
    errorMessageOf(message) === null &&
    !messageParts(message).some((p) => p.type === "toolCall" || (p.type === "text" && textOf(p).trim() !== ""))
  );
}

export function canCopy(message: PanelMessage, streaming: boolean): boolean {
  if (message.role !== "assistant" || streaming || isCutOff(message)) return false;
  const parts = messageParts(message);
  return !parts.some((p) => p.type === "toolCall") && copyText(message) !== "";
}
