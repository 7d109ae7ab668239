// The message view: the groups of the displayed messages, the waiting line
// and the log that keeps them in view.
import { useMemo } from "react";
import { AnswerGroup } from "./AnswerGroup";
import { conversationTexts } from "./conversation-texts";
import { ConversationLog } from "./ConversationLog";
import { completedToolCallIds, groupMessages, type PanelMessage } from "./message-groups";
import { MessageView } from "./MessageView";
import { Shimmer } from "./Shimmer";
import type { PanelLanguage } from "./texts";

export interface MessageListProps {
  messages: readonly PanelMessage[];
  busy: boolean;
  language: PanelLanguage;
  scrollRequests: number;
}

export function MessageList({ messages, busy, language, scrollRequests }: MessageListProps) {
  const groups = groupMessages(messages);
  // The list is a new array after every agent event; the set stays the same
  // object while its ids do, so that memoised messages are not rendered again.
  const completedKey = useMemo(() => JSON.stringify([...completedToolCallIds(messages)]), [messages]);
  const completed = useMemo(() => new Set<string>(JSON.parse(completedKey) as string[]), [completedKey]);
  const last = messages.at(-1);
  const waiting = busy && (last === undefined || last.role === "user");
  const texts = conversationTexts[language];
  return (
    <ConversationLog scrollRequests={scrollRequests} jumpLabel={texts.jumpToLatest}>
      {groups.map((group, i) =>
        group.kind === "user" ? (
          <MessageView
            key={i}
            message={group.message}
            language={language}
            completedToolCallIds={completed}
            streaming={false}
          />
        ) : (
          <AnswerGroup
            key={i}
            entries={group.messages}
            active={busy && i === groups.length - 1}
            language={language}
            completedToolCallIds={completed}
          />
        ),
      )}
      {waiting ? <Shimmer text={texts.thinking} /> : null}
    </ConversationLog>
  );
}
