// The panel's views: for each, what the header shows (back control, title, the view's own
// buttons, Documents among them), whether the open conversation is in sight, and the body below
// the header. A new view is one more member of PanelView and one more case in panelView(); a view
// with state of its own carries its store in its member (the documents carry their reader's).
import { ArrowLeft, BookOpen, Plus } from "lucide-react";
import { useSyncExternalStore, type ReactNode } from "react";
import { DocumentReader } from "../../reader/DocumentReader";
import { manualReaderClient } from "../../reader/manual-access";
import { ReaderController } from "../../reader/reader-controller";
import { readerTexts } from "../../reader/texts";
import { ConversationArea, type ConversationAreaProps } from "./ConversationArea";
import { documentClosedTarget } from "../focus-targets";
import type { FocusAfter } from "../panel-focus";
import { panelTexts, type PanelLanguage } from "../texts";

export type PanelView = { kind: "conversation" } | { kind: "documents"; reader: ReaderController };

export const conversationView: PanelView = { kind: "conversation" };
// The documents with a new reader: each time they show, they start from the list.
export const documentsView = (reader: ReaderController): PanelView => ({ kind: "documents", reader });
const newReader = (currentKey: string | null) => new ReaderController(manualReaderClient, currentKey);

// The view a closed panel opens again with: the same one, the documents with a new reader (a closed
// panel keeps nothing of what its view showed).
export const reopenedView = (view: PanelView, currentKey: string | null): PanelView =>
  view.kind === "documents" ? documentsView(newReader(currentKey)) : view;

export interface HeaderAction {
  label: string;
  icon: ReactNode;
  onClick(): void;
  disabled?: boolean;
  /** A toggle's state; none for a plain button. */
  pressed?: boolean;
}

export interface PanelViewParts {
  /** The button before the title, or none. */
  back: HeaderAction | null;
  title: string;
  /** A view's name (small, semibold) rather than a conversation's own title (extra small, muted). */
  titleStrong: boolean;
  /** The view's own buttons after the title. */
  actions: HeaderAction[];
  /** The open conversation is in sight while this view shows (it may become read). */
  attention: boolean;
  body: ReactNode;
}

// What the views need of the panel.
export interface PanelViewContext {
  language: PanelLanguage;
  currentKey: string | null;
  show(view: PanelView): void;
  /** The conversation area's inputs; also what the conversation's header reads. */
  conversation: ConversationAreaProps;
  startView: boolean;
  title: string | null;
  onNewChat(): void;
  /** Chat history: a new chat, the focus in the history's search. */
  onHistory(): void;
  newChatDisabled: boolean;
  focusAfter: FocusAfter;
}

const noStore = () => () => undefined;
const noState = () => null;

// Renders the panel again whenever the shown view's own store changes (what panelView reads of it).
export function useViewStore(view: PanelView): void {
  const reader = view.kind === "documents" ? view.reader : null;
  useSyncExternalStore(reader?.subscribe ?? noStore, reader?.getState ?? noState);
}

// The header's Documents button: it switches between the documents and the conversation.
function documentsToggle(view: PanelView, context: PanelViewContext): HeaderAction {
  const shown = view.kind === "documents";
  return {
    label: panelTexts[context.language].documents,
    icon: <BookOpen aria-hidden="true" />,
    pressed: shown,
    onClick: () => context.show(shown ? conversationView : documentsView(newReader(context.currentKey))),
  };
}

export function panelView(view: PanelView, context: PanelViewContext): PanelViewParts {
  const { language } = context;
  const texts = panelTexts[language];
  switch (view.kind) {
    case "conversation": {
      const { startView, newChatDisabled, onNewChat, onHistory } = context;
      return {
        back: startView
          ? null
          : {
              label: texts.history,
              icon: <ArrowLeft aria-hidden="true" />,
              disabled: newChatDisabled,
              onClick: onHistory,
            },
        title: startView ? texts.new : context.title || texts.new,
        titleStrong: startView,
        actions: [
          { label: texts.new, icon: <Plus aria-hidden="true" />, disabled: newChatDisabled, onClick: onNewChat },
          documentsToggle(view, context),
        ],
        attention: true,
        body: <ConversationArea {...context.conversation} />,
      };
    }
    case "documents": {
      const { reader } = view;
      // With a document open, the header's one back control closes it.
      const documentOpen = reader.getState().selection !== null;
      return {
        back: documentOpen
          ? {
              label: readerTexts(language).back,
              icon: <ArrowLeft aria-hidden="true" />,
              // The same button turns into Back to chat: the focus goes on to where the document was opened.
              onClick: () => {
                const { openedItem } = reader.getState();
                reader.dispatch({ type: "documentClosed" });
                context.focusAfter(documentClosedTarget(openedItem));
              },
            }
          : {
              label: texts.back,
              icon: <ArrowLeft aria-hidden="true" />,
              onClick: () => context.show(conversationView),
            },
        title: texts.documents,
        titleStrong: true,
        actions: [documentsToggle(view, context)],
        attention: false,
        body: (
          <div className="min-h-0 flex-1">
            <DocumentReader controller={reader} language={language} currentKey={context.currentKey} />
          </div>
        ),
      };
    }
  }
}
