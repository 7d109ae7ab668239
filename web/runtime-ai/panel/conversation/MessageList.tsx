// The message view: the groups of the displayed messages, the waiting line
// and the log that keeps them in view.
import { startTransition, useEffect, useMemo, useRef, useState } from "react";
import { AnswerGroup } from "./AnswerGroup";
import { ConversationLog } from "./ConversationLog";
import { completedToolCallIds, earlierStart, groupMessages, type PanelMessage } from "./message-groups";
import { latestWindow, withEarlier, withLater, type ShownWindow } from "./message-window";
import { holdMarkdownWhileScrolling } from "./MessageMarkdown";
import { MessageView } from "./MessageView";
import { Shimmer } from "./Shimmer";
import { panelTexts, type PanelLanguage } from "../texts";

export interface MessageListProps {
  messages: readonly PanelMessage[];
  busy: boolean;
  language: PanelLanguage;
  scrollRequests: number;
  // The conversation has messages before `messages`, which `onLoadEarlier` brings in front of them.
  hasEarlier?: boolean;
  onLoadEarlier?: () => void;
}

export function MessageList({ messages, busy, language, scrollRequests, hasEarlier, onLoadEarlier }: MessageListProps) {
  // Grouped once per list: a window move renders the list again, and a long one takes a while.
  const groups = useMemo(() => groupMessages(messages), [messages]);
  // The list is a new array after every agent event; the set stays the same
  // object while its ids do, so that memoised messages are not rendered again.
  const completedKey = useMemo(() => JSON.stringify([...completedToolCallIds(messages)]), [messages]);
  const completed = useMemo(() => new Set<string>(JSON.parse(completedKey) as string[]), [completedKey]);
  const newest = messages.at(-1);
  const waiting = busy && (newest === undefined || newest.role === "user");
  const texts = panelTexts[language];
  // A conversation opened or loaded shows its latest batch of groups, and so
  // does a send from a window away from the end; the window moves batch by
  // batch as the user scrolls. Its ends are kept as
  // indices, so that new groups at the end move nothing.
  // Keys stay with their groups when earlier ones come in front (`keyShift`).
  const [shown, setShown] = useState(() => ({
    head: messages[0],
    requests: scrollRequests,
    range: latestWindow(groups),
    keyShift: 0,
  }));
  // A conversation opened comes in a render of its own after the view's, which React may cut into
  // small tasks: the click shows the view at once, and no one task holds the whole batch.
  const [opened, setOpened] = useState(false);
  useEffect(() => startTransition(() => setOpened(true)), []);
  // Whether the log follows its end, from its last ask for earlier messages.
  const earlierAsked = useRef(false);
  let range = shown.range;
  // Earlier messages read in front of the list: the window moves over them as over its own.
  const added = shown.head !== messages[0] && shown.head !== undefined ? messages.indexOf(shown.head) : -1;
  if (added > 0) {
    const moved = groupMessages(messages.slice(0, added)).length;
    const shifted = { first: range.first + moved, last: range.last === null ? null : range.last + moved };
    range = withEarlier(groups, shifted, earlierAsked.current);
    setShown({ ...shown, head: messages[0], range, keyShift: shown.keyShift + moved });
  } else if (shown.head !== messages[0] || (shown.requests !== scrollRequests && range.last !== null)) {
    // A request for the end (a send) keeps a window that reaches it: new messages join it.
    range = latestWindow(groups);
    setShown({ head: messages[0], requests: scrollRequests, range, keyShift: 0 });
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
      onShowEarlier={
        first > 0
          ? (keepEnd) => move((now) => withEarlier(groups, now, keepEnd))
          : hasEarlier && onLoadEarlier !== undefined
            ? (keepEnd) => {
                earlierAsked.current = keepEnd;
                onLoadEarlier();
              }
            : null
      }
      onShowLater={live ? null : () => move((now) => withLater(groups, now))}
      onShowLatest={() => move(() => latestWindow(groups))}
      onUserScroll={holdMarkdownWhileScrolling}
    >
      {(opened ? groups.slice(first, last) : []).map((group, j) => {
        const i = first + j;
        const key = i - shown.keyShift;
        return group.kind === "user" ? (
          <MessageView
            key={key}
            message={group.message}
            language={language}
            completedToolCallIds={completed}
            streaming={false}
          />
        ) : (
          <AnswerGroup
            key={key}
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
