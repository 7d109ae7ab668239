// The start view: the conversation history with its search.
import { Search } from "lucide-react";
import { listSessions, type AssistantSessionState } from "../sessions/session-state";
import { conversationTexts } from "./conversation-texts";
import { SessionRow } from "./SessionRow";
import { panelTexts, type PanelLanguage } from "./texts";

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
  const texts = conversationTexts[language];
  const listed = listSessions(state, search);
  const now = Date.now();
  return (
    <div className="player-scroll h-full overflow-x-hidden overflow-y-scroll">
      <div className="mx-auto flex max-w-[48rem] flex-col gap-2 px-3 pt-4 pb-[calc(var(--ai-composer-height,0px)+0.75rem)]">
        <h2 className="px-2 text-sm font-semibold">{panelTexts[language].history}</h2>
        {state.sessions.length > 0 ? (
          <label className="flex h-8 items-center gap-2 rounded-md border border-input bg-background px-2 text-muted-foreground focus-within:ring-2 focus-within:ring-ring">
            <Search aria-hidden="true" className="size-4 shrink-0" />
            <input
              type="search"
              value={search}
              aria-label={texts.searchName}
              placeholder={texts.searchPlaceholder}
              onChange={(event) => props.onSearch(event.target.value)}
              className="h-full min-w-0 flex-1 bg-transparent text-sm text-foreground outline-none placeholder:text-muted-foreground"
            />
          </label>
        ) : null}
        {loaded && listed.length === 0 ? (
          <div className="rounded-md border border-dashed border-border px-3 py-6 text-center text-xs text-muted-foreground">
            {texts.noConversations}
          </div>
        ) : null}
        <div className="flex flex-col gap-0.5">
          {listed.map((session) => (
            <SessionRow
              key={session.id}
              session={session}
              active={session.id === state.activeSessionId}
              busy={busy}
              now={now}
              language={language}
              editText={rows.editing?.id === session.id ? rows.editing.text : null}
              confirmingDelete={rows.confirmDelete === session.id}
              onSelect={() => props.onSelect(session.id)}
              onStartRename={() =>
                props.onRows({ editing: { id: session.id, text: session.title }, confirmDelete: null })
              }
              onEditText={(text) => props.onRows({ ...rows, editing: { id: session.id, text } })}
              onSubmitRename={() => {
                if (props.onRename(session.id, rows.editing?.text ?? "")) props.onRows({ ...rows, editing: null });
              }}
              onCancelRename={() => props.onRows({ ...rows, editing: null })}
              onAskDelete={() => props.onRows({ ...rows, confirmDelete: session.id })}
              onDelete={() => {
                props.onDelete(session.id);
                props.onRows({ ...rows, confirmDelete: null });
              }}
              onCancelDelete={() => props.onRows({ ...rows, confirmDelete: null })}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
