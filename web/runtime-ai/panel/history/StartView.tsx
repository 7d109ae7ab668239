// The start view: the conversation history with its search. Rows come a page
// at a time as the user scrolls down: thousands of conversations rendered at
// once would hold the app page for seconds.
import { memo, useContext, useEffect, useRef, useState, type RefObject } from "react";
import { Search } from "lucide-react";
import { listSessions, type AssistantSession, type AssistantSessionState } from "../../sessions/session-state";
import { LiveText } from "../LiveText";
import { deletedTarget, rowAfter, rowTarget } from "../focus-targets";
import { FocusAfterContext, type FocusAfter } from "../panel-focus";
import { SessionRow } from "./SessionRow";
import { panelTexts, type PanelLanguage } from "../texts";

const HISTORY_PAGE_ROWS = 25;
// How often the rows' ages move on while the history shows.
const CLOCK_MS = 15_000;

// One time for every page, so that the ages always follow the rows' order.
function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => window.clearInterval(timer);
  }, []);
  return now;
}

export interface RowEditState {
  editing: { id: string; text: string } | null;
  confirmDelete: string | null;
}

export interface StartViewProps {
  state: AssistantSessionState;
  loaded: boolean;
  busy: boolean;
  language: PanelLanguage;
  search: string;
  onSearch(text: string): void;
  rows: RowEditState;
  onRows(rows: RowEditState): void;
  onSelect(id: string): void;
  onRename(id: string, text: string): boolean;
  onDelete(id: string): void;
}

export function StartView(props: StartViewProps) {
  const { state, loaded, busy, language, search, rows } = props;
  const texts = panelTexts[language];
  const listed = listSessions(state, search);
  // A new search starts again at its first page.
  const [limit, setLimit] = useState({ search, rows: HISTORY_PAGE_ROWS });
  const shownRows = limit.search === search ? limit.rows : HISTORY_PAGE_ROWS;
  const more = () => setLimit({ search, rows: shownRows + HISTORY_PAGE_ROWS });
  const pages = Array.from({ length: Math.ceil(shownRows / HISTORY_PAGE_ROWS) }, (_, n) => n * HISTORY_PAGE_ROWS);
  const focusAfter = useContext(FocusAfterContext);
  const latest = useRef({ ...props, listed, focusAfter });
  latest.current = { ...props, listed, focusAfter };
  const now = useClock();
  return (
    <div data-history="" className="player-scroll h-full overflow-x-hidden overflow-y-scroll">
      {/* 48 rem within its 12 px insets: the header's and the composer's column. */}
      <div className="mx-auto flex max-w-[49.5rem] flex-col gap-2 px-3 pt-4 pb-[calc(var(--ai-composer-height,0px)+0.75rem)]">
        <h2 className="px-2 text-sm font-semibold">{texts.history}</h2>
        {state.sessions.length > 0 ? (
          <label className="flex h-8 items-center gap-2 rounded-md border border-input bg-background px-2 text-muted-foreground focus-within:ring-2 focus-within:ring-ring">
            <Search aria-hidden="true" className="size-4 shrink-0" />
            <input
              type="search"
              data-history-search=""
              value={search}
              aria-label={texts.searchName}
              placeholder={texts.searchPlaceholder}
              onChange={(event) => props.onSearch(event.target.value)}
              className="h-full min-w-0 flex-1 bg-transparent text-sm text-foreground outline-none placeholder:text-muted-foreground"
            />
          </label>
        ) : null}
        {/* With conversations stored, only the search can leave the list empty. Empty, the region takes
            back the gap it adds. */}
        <LiveText
          className="empty:-mb-2"
          textClassName="rounded-md border border-dashed border-border px-3 py-6 text-center text-xs text-muted-foreground"
          text={
            !loaded || listed.length > 0
              ? ""
              : state.sessions.length > 0
                ? texts.noMatchingConversations
                : texts.noConversations
          }
        />
        <div className="flex flex-col gap-0.5">
          {pages.map((first) => {
            const sessions = listed.slice(first, first + HISTORY_PAGE_ROWS);
            const holds = (id: string | null | undefined) => id != null && sessions.some((s) => s.id === id);
            return (
              <HistoryPage
                key={first}
                sessions={sessions}
                activeId={state.activeSessionId}
                busy={busy}
                now={now}
                language={language}
                editing={holds(rows.editing?.id) ? rows.editing : null}
                confirmDelete={holds(rows.confirmDelete) ? rows.confirmDelete : null}
                view={latest}
              />
            );
          })}
          {listed.length > shownRows ? <NextRows key={shownRows} onNear={more} /> : null}
        </div>
      </div>
    </div>
  );
}

interface HistoryPageProps {
  sessions: AssistantSession[];
  activeId: string | null;
  busy: boolean;
  now: number;
  language: PanelLanguage;
  // The row being renamed or asked about, when it is on this page.
  editing: RowEditState["editing"];
  confirmDelete: string | null;
  // The view's latest props and rows, for the rows' actions.
  view: RefObject<StartViewProps & { listed: AssistantSession[]; focusAfter: FocusAfter }>;
}

// A page of rows renders again only when one of its own rows changed: the
// pages the user scrolled through are not rendered again with every new one.
const HistoryPage = memo(function HistoryPage(props: HistoryPageProps) {
  const { sessions, activeId, busy, now, language, editing, confirmDelete, view } = props;
  const rows = () => view.current.rows;
  return sessions.map((session) => (
    <SessionRow
      key={session.id}
      session={session}
      active={session.id === activeId}
      busy={busy}
      now={now}
      language={language}
      editText={editing?.id === session.id ? editing.text : null}
      confirmingDelete={confirmDelete === session.id}
      onSelect={() => view.current.onSelect(session.id)}
      onStartRename={() =>
        view.current.onRows({ editing: { id: session.id, text: session.title }, confirmDelete: null })
      }
      onEditText={(text) => view.current.onRows({ ...rows(), editing: { id: session.id, text } })}
      onSubmitRename={() => {
        if (!view.current.onRename(session.id, rows().editing?.text ?? "")) return;
        view.current.onRows({ ...rows(), editing: null });
        view.current.focusAfter(rowTarget(session.id));
      }}
      onCancelRename={() => {
        view.current.onRows({ ...rows(), editing: null });
        view.current.focusAfter(rowTarget(session.id));
      }}
      onAskDelete={() => view.current.onRows({ ...rows(), confirmDelete: session.id })}
      onDelete={() => {
        const next = rowAfter(view.current.listed, session.id);
        view.current.onDelete(session.id);
        view.current.onRows({ ...rows(), confirmDelete: null });
        view.current.focusAfter(deletedTarget(session.id, next));
      }}
      onCancelDelete={() => {
        view.current.onRows({ ...rows(), confirmDelete: null });
        view.current.focusAfter(rowTarget(session.id));
      }}
    />
  ));
}, samePage);

function samePage(a: HistoryPageProps, b: HistoryPageProps): boolean {
  return (
    a.activeId === b.activeId &&
    a.busy === b.busy &&
    a.now === b.now &&
    a.language === b.language &&
    a.editing === b.editing &&
    a.confirmDelete === b.confirmDelete &&
    a.sessions.length === b.sessions.length &&
    a.sessions.every((session, i) => session === b.sessions[i])
  );
}

// Asks for the next page once it comes within a screen of the view; a new one
// (keyed by the rows shown) asks again while the end is still that near.
function NextRows({ onNear }: { onNear: () => void }) {
  const mark = useRef<HTMLDivElement>(null);
  const near = useRef(onNear);
  near.current = onNear;
  useEffect(() => {
    const element = mark.current;
    if (element === null) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) near.current();
      },
      { root: element.closest(".player-scroll"), rootMargin: "100% 0px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return <div ref={mark} aria-hidden="true" className="h-px" />;
}
