// One message of the conversation: a user bubble, an assistant reply (its
// Markdown, pending tool calls, error and copy row) or a tool result.
import { memo } from "react";
import { MousePointer2 } from "lucide-react";
import { CopyRow } from "./CopyRow";
import { MessageMarkdown } from "./MessageMarkdown";
import { PlainText, RenderBoundary } from "../RenderBoundary";
import { isGap } from "../../sessions/session-state";
import {
  cancelledText,
  canCopy,
  isCutOff,
  messageParts,
  shownErrorOf,
  shownTextOf,
  textOf,
  toolLabel,
  type PanelMessage,
} from "./message-groups";
import { Shimmer } from "./Shimmer";
import { panelTexts, type PanelLanguage } from "../texts";
import { ToolResultView } from "./ToolResultView";

export interface MessageViewProps {
  message: PanelMessage;
  language: PanelLanguage;
  completedToolCallIds: ReadonlySet<string>;
  streaming: boolean;
  // The entry the agent is still writing: rendered at every change, never memoised.
  live?: boolean;
  // Its group says the run was cut off below its folded work: the entry does not say it again.
  cutOffSaid?: boolean;
}

function callSummary(part: { arguments?: unknown; name?: unknown }, language: PanelLanguage): string {
  const args = part.arguments;
  if (typeof args === "object" && args !== null && typeof (args as { summary?: unknown }).summary === "string") {
    return (args as { summary: string }).summary;
  }
  return toolLabel(typeof part.name === "string" ? part.name : "", language);
}

// The streamed reply is changed in place by the agent, so memoisation would
// miss its growth: every other message is memoised on its identity, so that a
// chunk renders the live entry alone.
function MessageViewInner({ message, language, completedToolCallIds, streaming, cutOffSaid }: MessageViewProps) {
  if (isGap(message))
    return (
      <div data-player-message="gap" className="text-center text-xs text-muted-foreground">
        {panelTexts[language].gap}
      </div>
    );
  if (message.content === undefined || message.content === null) return null;
  if (typeof message.content !== "string" && !Array.isArray(message.content)) return null;
  if (message.role === "toolResult") return <ToolResultView message={message} language={language} />;

  const parts = messageParts(message);
  const shown = parts.filter(
    (p) =>
      p.type === "text" || (p.type === "toolCall" && !(typeof p.id === "string" && completedToolCallIds.has(p.id))),
  );
  const error = message.role === "assistant" ? shownErrorOf(message, language) : null;
  const thinking = streaming && parts.at(-1)?.type === "thinking";

  if (message.role === "user") {
    return (
      <div data-player-message="user" className="flex justify-end">
        <div className="max-w-[95%] rounded-2xl bg-secondary px-4 py-3 break-words whitespace-pre-wrap text-secondary-foreground [overflow-wrap:anywhere]">
          {shown
            .filter((p) => p.type === "text")
            .map((p) => shownTextOf(p, language))
            .join("\n\n")}
        </div>
      </div>
    );
  }

  return (
    <div data-player-message={message.role} className="group/answer min-w-0 space-y-2">
      {shown.map((part, i) =>
        part.type === "text" ? (
          textOf(part) === "" ? null : (
            <MessageMarkdown key={i} text={shownTextOf(part, language)} streaming={streaming} />
          )
        ) : streaming ? (
          <Shimmer
            key={i}
            unit={1}
            className="text-xs"
            icon={<MousePointer2 className="size-3.5 shrink-0" aria-hidden="true" />}
            text={callSummary(part, language)}
          />
        ) : (
          // A step of a run that ended without its result (stopped, or cut off by the page leaving).
          <div key={i} data-player-step="stopped" className="flex items-center gap-1.5 text-xs text-muted-foreground">
            <MousePointer2 className="size-3.5 shrink-0" aria-hidden="true" />
            <span>
              {callSummary(part, language)} · {cancelledText(language)}
            </span>
          </div>
        ),
      )}
      {thinking ? <Shimmer text={panelTexts[language].thinking} className="text-xs" /> : null}
      {error !== null ? (
        <div
          role="alert"
          className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-xs break-words whitespace-pre-wrap text-destructive-text"
        >
          {error}
        </div>
      ) : null}
      {isCutOff(message) && cutOffSaid !== true ? (
        <div data-player-cut-off="" className="text-xs text-muted-foreground">
          {panelTexts[language].cutOff}
        </div>
      ) : null}
      {message.role === "assistant" && canCopy(message, streaming) ? (
        <CopyRow message={message} language={language} />
      ) : null}
    </div>
  );
}

// A message that cannot be rendered shows its text and affects no other.
function BoundedMessageView(props: MessageViewProps) {
  return (
    <RenderBoundary
      fallback={() => (
        <div data-player-message={props.message.role}>
          <PlainText
            text={messageParts(props.message)
              .filter((p) => p.type === "text")
              .map((p) => shownTextOf(p, props.language))
              .join("\n\n")}
          />
        </div>
      )}
    >
      <MessageViewInner {...props} />
    </RenderBoundary>
  );
}

// One component type whether live or not: an entry that stops being live
// keeps its rendered Markdown instead of being mounted again.
export const MessageView = memo(
  BoundedMessageView,
  (a, b) =>
    a.live !== true &&
    b.live !== true &&
    a.message === b.message &&
    a.language === b.language &&
    a.completedToolCallIds === b.completedToolCallIds &&
    a.streaming === b.streaming &&
    a.cutOffSaid === b.cutOffSaid,
);
