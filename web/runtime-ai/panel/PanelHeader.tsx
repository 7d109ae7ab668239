// The panel's header row: back or history, the title, new chat, documents,
// settings, width and close.
import { ArrowLeft, BookOpen, Maximize2, Minimize2, Plus, Settings2, X } from "lucide-react";
import { conversationTexts } from "./conversation-texts";
import { HeaderButton } from "./HeaderButton";
import { frameTexts, panelTexts, type PanelLanguage } from "./texts";

export interface PanelHeaderProps {
  language: PanelLanguage;
  documents: boolean;
  startView: boolean;
  title: string | null;
  wide: boolean;
  newChatDisabled: boolean;
  // The back button's name when it does something else than leave the documents.
  backLabel?: string;
  onBack(): void;
  onNewChat(): void;
  onToggleDocuments(): void;
  onSettings(): void;
  onToggleWide(): void;
  onClose(): void;
}

export function PanelHeader(props: PanelHeaderProps) {
  const { language, documents, startView, title, wide, newChatDisabled } = props;
  const texts = panelTexts[language];
  const frame = frameTexts[language];
  const more = conversationTexts[language];
  const titleText = documents ? more.documents : startView ? texts.new : title || texts.new;
  const titleClass = documents || startView ? "text-sm font-semibold" : "text-xs text-muted-foreground";
  // The same column as the history, the messages and the composer: 12 px insets, at most 48 rem, centred.
  return (
    <header className="flex h-10 shrink-0 border-b border-border px-3">
      <div className="mx-auto flex w-full max-w-[48rem] items-center gap-2">
        {documents ? (
          <HeaderButton
            label={props.backLabel ?? more.back}
            icon={<ArrowLeft aria-hidden="true" />}
            onClick={props.onBack}
          />
        ) : !startView ? (
          <HeaderButton
            label={texts.history}
            icon={<ArrowLeft aria-hidden="true" />}
            disabled={newChatDisabled}
            onClick={props.onNewChat}
          />
        ) : null}
        <div className={"min-w-0 flex-1 truncate " + titleClass}>{titleText}</div>
        {documents ? null : (
          <HeaderButton
            label={texts.new}
            icon={<Plus aria-hidden="true" />}
            disabled={newChatDisabled}
            onClick={props.onNewChat}
          />
        )}
        <HeaderButton
          label={more.documents}
          icon={<BookOpen aria-hidden="true" />}
          aria-pressed={documents}
          onClick={props.onToggleDocuments}
        />
        <HeaderButton label={texts.settings} icon={<Settings2 aria-hidden="true" />} onClick={props.onSettings} />
        <HeaderButton
          label={wide ? frame.restore : frame.expand}
          icon={wide ? <Minimize2 aria-hidden="true" /> : <Maximize2 aria-hidden="true" />}
          className="player-expand"
          onClick={props.onToggleWide}
        />
        <HeaderButton label={texts.close} icon={<X aria-hidden="true" />} onClick={props.onClose} />
      </div>
    </header>
  );
}
