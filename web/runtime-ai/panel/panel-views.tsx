// The panel's views: for each, what the header shows (back control, title, the view's own
// buttons), whether the open conversation is in sight, and the body below the header.
// A new view is one more member of PanelView and one more case in panelView().
import { ArrowLeft, Plus } from "lucide-react";
import type { ReactNode } from "react";
import { DocumentReader } from "../reader/DocumentReader";
import { readerTexts } from "../reader/texts";
import { ConversationArea, type ConversationAreaProps } from "./ConversationArea";
import { conversationTexts } from "./conversation-texts";
import { panelTexts, type PanelLanguage } from "./texts";

export type PanelView = { kind: "conversation" } | { kind: "documents" };

export const conversationView: PanelView = { kind: "conversation" };
export const documentsView: PanelView = { kind: "documents" };

// The header's Documents button switches between the documents and the conversation.
export const toggleDocuments = (view: PanelView): PanelView =>
  view.kind === "documents" ? conversationView : documentsView;

export interface HeaderAction {
  label: string;
  icon: ReactNode;
  onClick(): void;
  disabled?: boolean;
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
  newChatDisabled: boolean;
  /** While the reader shows a document: how to close it (the header's back does). */
  readerBack: (() => void) | null;
  onReaderBack(back: (() => void) | null): void;
}

export function panelView(view: PanelView, context: PanelViewContext): PanelViewParts {
  const { language } = context;
  const texts = panelTexts[language];
  const more = conversationTexts[language];
  switch (view.kind) {
    case "conversation": {
      const { startView, newChatDisabled, onNewChat } = context;
      return {
        back: startView
          ? null
          : {
              label: texts.history,
              icon: <ArrowLeft aria-hidden="true" />,
              disabled: newChatDisabled,
              onClick: onNewChat,
            },
        title: startView ? texts.new : context.title || texts.new,
        titleStrong: startView,
        actions: [
          { label: texts.new, icon: <Plus aria-hidden="true" />, disabled: newChatDisabled, onClick: onNewChat },
        ],
        attention: true,
        body: <ConversationArea {...context.conversation} />,
      };
    }
    case "documents": {
      const { readerBack, currentKey } = context;
      return {
        back:
          readerBack !== null
            ? { label: readerTexts(language).back, icon: <ArrowLeft aria-hidden="true" />, onClick: readerBack }
            : {
                label: more.back,
                icon: <ArrowLeft aria-hidden="true" />,
                onClick: () => context.show(conversationView),
              },
        title: more.documents,
        titleStrong: true,
        actions: [],
        attention: false,
        body: (
          <div className="min-h-0 flex-1">
            <DocumentReader
              key={currentKey ?? ""}
              language={language}
              currentKey={currentKey}
              onBackChange={context.onReaderBack}
            />
          </div>
        ),
      };
    }
  }
}
