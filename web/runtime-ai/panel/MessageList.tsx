// The message view: the groups of the displayed messages, the waiting line
// and the log that keeps them in view.
import { useMemo, useState } from "react";
import { AnswerGroup } from "./AnswerGroup";
import { conversationTexts } from "./conversation-texts";
import { ConversationLog } from "./ConversationLog";
import { completedToolCallIds, earlierStart, groupMessages, type PanelMessage } from "./message-groups";
import { latestWindow, withEarlier, withLater, type ShownWindow } from "./message-window";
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
  // Grouped once per list: a window move renders the list again, and a long one takes a while.
  const groups = useMemo(() => groupMessages(messages), [messages]);
  // The list is a new array after every agent event; the set stays the same
  // object while its ids do, so that memoised messages are not rendered again.
  const completedKey = useMemo(() => JSON.stringify([...completedToolCallIds(messages)]), [messages]);
  const completed = useMemo(() => new Set<string>(JSON.parse(completedKey) as string[]), [completedKey]);
  const newest = messages.at(-1);
  const waiting = busy && (newest === undefined || newest.role === "user");
  const texts = conversationTexts[language];
  // A conversation opened or loaded shows its latest batch of groups, and so
  // does a send from a window away from the end; the window moves batch by
  // batch as the user scrolls. Its ends are kept as
  // indices, so that new groups at the end move nothing.
  const [shown, setShown] = useState(() => ({
    head: messages[0],
    requests: scrollRequests,
    range: latestWindow(groups),
  }));
  let range = shown.range;
  // A request for the end (a send) keeps a window that reaches it: new messages join it.
  if (shown.head !== messages[0] || (shown.requests !== scrollRequests && range.last !== null)) {
    range = latestWindow(groups);
    setShown({ head: messages[0], requests: scrollRequests, range });
  } else if (shown.requests !== scrollRequests) setShown({ ...shown, requests: scrollRequests });
  const last = Math.min(range.last ?? groups.length, groups.length);
  const live = range.last === null;
  // A window that reaches the end shows at least the latest batch, whatever list it now shows.
  const first = Math.min(range.first, last, live ? earlierStart(groups, groups.length) : last);
  // From where the window shows its first group.
  const move = (next: (now: ShownWindow) => ShownWindow) =>
    setShown((now) => ({ ...now, range: next({ ...now.range, first: Math.min(now.range.first, first) }) }));
  return (
    <ConversationLog
      scrollRequests={scrollRequests}
      jumpLabel={texts.jumpToLatest}
      windowKey={`${first}:${range.last}`}
      live={live}
      onShowEarlier={first > 0 ? (keepEnd) => move((now) => withEarlier(groups, now, keepEnd)) : null}
      onShowLater={live ? null : () => move((now) => withLater(groups, now))}
      onShowLatest={() => move(() => latestWindow(groups))}
    >
      {groups.slice(first, last).map((group, j) => {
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
      {waiting && live ? <Shimmer text={texts.thinking} /> : null}
    </ConversationLog>
  );
}
