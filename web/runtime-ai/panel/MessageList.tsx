// The message view: the groups of the displayed messages, the waiting line
// and the log that keeps them in view.
import { useMemo, useState } from "react";
import { AnswerGroup } from "./AnswerGroup";
import { conversationTexts } from "./conversation-texts";
import { ConversationLog } from "./ConversationLog";
import { completedToolCallIds, earlierStart, groupMessages, type PanelMessage } from "./message-groups";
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
  // A conversation opened or loaded shows its latest batch of groups; earlier
  // batches are added as the user scrolls up. Where the shown groups start is
  // kept as an index, so that new groups at the end move nothing.
  const latestStart = earlierStart(groups, groups.length);
  const [shown, setShown] = useState({ head: messages[0], first: latestStart });
  let first = Math.min(shown.first, latestStart);
  if (shown.head !== messages[0]) {
    first = latestStart;
    setShown({ head: messages[0], first });
  }
  const showEarlier = () => setShown((now) => ({ ...now, first: earlierStart(groups, Math.min(now.first, first)) }));
  return (
    <ConversationLog
      scrollRequests={scrollRequests}
      jumpLabel={texts.jumpToLatest}
      firstShown={first}
      onShowEarlier={first > 0 ? showEarlier : null}
    >
      {groups.slice(first).map((group, j) => {
        const i = first + j;
        return group.kind === "user" ? (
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
        );
      })}
      {waiting ? <Shimmer text={texts.thinking} /> : null}
    </ConversationLog>
  );
}
