// Everything below the header outside the documents view: failures and
// notes, then the start view or the messages, with the composer over them.
import { useContext, useEffect } from "react";
import type { AssistantController, AssistantView, StorageNote } from "../../agent/assistant-controller";
import { hasOpenConversation } from "../../sessions/session-state";
import { Composer } from "../composer/Composer";
import { ComposerArea } from "../composer/ComposerArea";
import { openedTarget } from "../focus-targets";
import type { PanelMessage } from "../conversation/message-groups";
import { MessageList } from "../conversation/MessageList";
import { preloadMarkdown } from "../conversation/MessageMarkdown";
import { FocusAfterContext, STAND_IN } from "../panel-focus";
import { StartView, type RowEditState } from "../history/StartView";
import { panelTexts, type PanelLanguage } from "../texts";

export interface ConversationAreaProps {
  controller: Pick<
    AssistantController,
    | "sendPrompt"
    | "stopRun"
    | "pressEscape"
    | "selectSession"
    | "renameSession"
    | "deleteSession"
    | "loadEarlierMessages"
    | "retryRead"
  >;
  view: AssistantView;
  language: PanelLanguage;
  currentKey: string | null;
  hasModel: boolean;
  initializationError?: string;
  composer: string;
  onComposer(text: string): void;
  search: string;
  onSearch(text: string): void;
  rows: RowEditState;
  onRows(rows: RowEditState): void;
}

// What the panel says of its storage: what could not be read, a move under way, what a write refused.
function storageNotes(view: AssistantView, language: PanelLanguage): string[] {
  const texts = panelTexts[language];
  const notes: string[] = [];
  if (view.moving !== null) notes.push(texts.moving(view.moving.done, view.moving.total));
  if (view.listSetAside) notes.push(texts.listSetAside);
  if (view.unreadable > 0) notes.push(texts.unreadable(view.unreadable));
  if (view.keptUnreadable > 0) notes.push(texts.keptUnreadable(view.keptUnreadable));
  const said: Record<StorageNote, string> = {
    full: texts.storageFull,
    image: texts.imageNotStored,
    failed: texts.storageFailed,
    changeFailed: texts.changeFailed,
    moveStopped: texts.moveStopped,
  };
  for (const note of view.storageNotes) notes.push(said[note]);
  return notes;
}

// Whether the conversations are being read: not once the read failed, nor without a deployment to read them for.
export function readUnderWay(
  view: Pick<AssistantView, "loaded" | "readFailed">,
  currentKey: string | null,
  initializationError: string | undefined,
): boolean {
  return !view.loaded && !view.readFailed && currentKey !== null && initializationError === undefined;
}

// What the body shows: while the conversations are being read and that read is all there is to show (no
// list yet, or a conversation open whose messages have not come), a line that says so; then the history
// (the start view) when no conversation is open or none can be read, else the messages.
export function conversationBody(view: Pick<AssistantView, "loaded" | "state" | "messages">, reading: boolean) {
  const open = hasOpenConversation(view.state);
  if (view.messages.length > 0) return "messages";
  if (reading && (open || view.state.sessions.length === 0)) return "reading";
  return open && (view.loaded || reading) ? "messages" : "history";
}

export function ConversationArea(props: ConversationAreaProps) {
  const { controller, view, language, currentKey, hasModel, initializationError } = props;
  const { composer, search, rows } = props;
  const focusAfter = useContext(FocusAfterContext);

  // The renderer compiles while the user writes, so that the first reply finds it ready.
  useEffect(() => void preloadMarkdown().catch(() => undefined), []);

  const alert = view.errorText ?? initializationError ?? null;
  const reading = readUnderWay(view, currentKey, initializationError);
  const body = conversationBody(view, reading);
  const disabled = !view.loaded || !hasModel;
  const texts = panelTexts[language];
  const notes = storageNotes(view, language);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {alert !== null ? (
        <div
          role="alert"
          // Nothing else takes the keys: the focus waits here, where the reason is.
          {...(view.readFailed || reading ? {} : { ...STAND_IN, tabIndex: -1 })}
          className="flex max-h-28 shrink-0 items-start gap-2 overflow-auto border-b border-border bg-destructive/10 px-3 py-2 text-xs whitespace-pre-wrap text-destructive-text focus:ring-2 focus:ring-ring focus:outline-none focus:ring-inset"
        >
          {/* A paragraph of its own: the words are a node of the accessibility tree beside Retry. */}
          <p className="min-w-0 flex-1">
            {view.readFailed ? texts.readFailed : null}
            {alert}
          </p>
          {view.readFailed ? (
            <button
              type="button"
              onClick={() => controller.retryRead()}
              {...STAND_IN}
              className="shrink-0 rounded-md border border-destructive/40 px-2 py-0.5 text-destructive-text hover:bg-destructive/10 focus:ring-2 focus:ring-ring focus:outline-none"
            >
              {texts.retry}
            </button>
          ) : null}
        </div>
      ) : null}
      {notes.map((note) => (
        <div key={note} role="status" className="shrink-0 px-3 py-2 text-xs text-muted-foreground">
          {note}
        </div>
      ))}
      {currentKey === null && initializationError === undefined ? (
        <div
          role="status"
          {...(alert === null ? { ...STAND_IN, tabIndex: -1 } : {})}
          className="shrink-0 px-3 py-2 text-xs text-muted-foreground focus:ring-2 focus:ring-ring focus:outline-none focus:ring-inset"
        >
          {panelTexts[language].noApplication}
        </div>
      ) : null}
      {hasModel ? null : (
        <div className="shrink-0 px-3 py-2 text-xs text-muted-foreground">{panelTexts[language].unconfigured}</div>
      )}
      <ComposerArea
        body={
          body === "reading" ? (
            // The open conversation may be among what is being read: no empty history meanwhile.
            <div role="status" className="px-5 pt-4 text-xs text-muted-foreground">
              {texts.reading}
            </div>
          ) : body === "history" ? (
            <StartView
              state={view.state}
              loaded={view.loaded}
              busy={view.busy}
              language={language}
              search={search}
              onSearch={props.onSearch}
              rows={rows}
              onRows={props.onRows}
              onSelect={(id) => {
                controller.selectSession(id);
                focusAfter(openedTarget);
              }}
              onRename={(id, text) => controller.renameSession(id, text)}
              onDelete={(id) => controller.deleteSession(id)}
            />
          ) : (
            <MessageList
              messages={view.messages as unknown as PanelMessage[]}
              busy={view.busy}
              language={language}
              scrollRequests={view.scrollRequests}
              hasEarlier={view.hasEarlierMessages}
              onLoadEarlier={() => void controller.loadEarlierMessages()}
            />
          )
        }
        composer={
          <Composer
            value={composer}
            onChange={props.onComposer}
            onSend={(text) => void controller.sendPrompt(text)}
            onStop={() => controller.stopRun()}
            onEscape={() => controller.pressEscape()}
            escapeArmed={view.escapeArmed}
            busy={view.busy}
            disabled={disabled}
            language={language}
          />
        }
      />
    </div>
  );
}
