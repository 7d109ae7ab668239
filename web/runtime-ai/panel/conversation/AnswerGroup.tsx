// The messages between two user messages: while the run goes on every entry
// shows as it streams; afterwards the work folds away above the final reply.
import { memo } from "react";
import { ChevronRight } from "lucide-react";
import { Collapsible } from "radix-ui";
import { isCutOff, isEmptyCutOff, splitAnswer, type PanelMessage } from "./message-groups";
import { MessageView } from "./MessageView";
import { panelTexts, type PanelLanguage } from "../texts";

export interface AnswerGroupProps {
  entries: PanelMessage[];
  active: boolean;
  language: PanelLanguage;
  completedToolCallIds: ReadonlySet<string>;
}

// The agent writes only the last entry of the active group; the entries
// before it are finished.
function AnswerGroupInner({ entries, active, language, completedToolCallIds }: AnswerGroupProps) {
  if (active) {
    return (
      <div className="space-y-3">
        {entries.map((message, i) => (
          <MessageView
            key={i}
            message={message}
            language={language}
            completedToolCallIds={completedToolCallIds}
            streaming
            live={i === entries.length - 1}
          />
        ))}
      </div>
    );
  }
  const split = splitAnswer(entries);
  const final = split.final;
  // An answer the page left before it began shows nothing of its own: its line says it.
  const work = split.work.filter((m) => !isEmptyCutOff(m));
  const incomplete = final === null && work.some((m) => m.role === "toolResult" && m.isError === true);
  // A run the page left while it worked has no final reply: said once, below its folded work.
  const cutOff = final === null && entries.length > 0 && isCutOff(entries[entries.length - 1]);
  const texts = panelTexts[language];
  return (
    <div className="space-y-3">
      {work.length > 0 ? (
        <Collapsible.Root>
          <Collapsible.Trigger
            className={
              "group flex w-full cursor-pointer items-center gap-1 rounded-sm border-b border-border pb-1 text-left text-xs focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-4 focus-visible:ring-offset-background focus-visible:outline-none " +
              (incomplete ? "text-destructive" : "text-muted-foreground")
            }
          >
            <span>{incomplete ? texts.operationIncomplete : texts.workDetails}</span>
            <ChevronRight
              aria-hidden="true"
              className="size-3.5 transition-transform group-data-[state=open]:rotate-90"
            />
          </Collapsible.Trigger>
          <Collapsible.Content className="mt-2 space-y-3">
            {work.map((message, i) => (
              <MessageView
                key={i}
                message={message}
                language={language}
                completedToolCallIds={completedToolCallIds}
                streaming={false}
                cutOffSaid={cutOff}
              />
            ))}
          </Collapsible.Content>
        </Collapsible.Root>
      ) : null}
      {final !== null ? (
        <MessageView
          message={final}
          language={language}
          completedToolCallIds={completedToolCallIds}
          streaming={false}
        />
      ) : null}
      {cutOff ? (
        <div data-player-cut-off="" className="text-xs text-muted-foreground">
          {work.length === 0 ? texts.noReply : texts.cutOff}
        </div>
      ) : null}
    </div>
  );
}

// The groups are rebuilt at every change of the list; a finished group keeps
// its message records, so it renders again only when one of them changes.
export const AnswerGroup = memo(
  AnswerGroupInner,
  (a, b) =>
    !a.active &&
    !b.active &&
    a.language === b.language &&
    a.completedToolCallIds === b.completedToolCallIds &&
    a.entries.length === b.entries.length &&
    a.entries.every((message, i) => message === b.entries[i]),
);
