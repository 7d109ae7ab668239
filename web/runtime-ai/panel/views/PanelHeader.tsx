// The panel's header row: the view's back control, title and own buttons (panel-views.tsx), then
// the panel's: settings, width and close.
import { Maximize2, Minimize2, Settings2, X } from "lucide-react";
import { HeaderButton } from "../HeaderButton";
import type { HeaderAction, PanelViewParts } from "./panel-views";
import { panelTexts, type PanelLanguage } from "../texts";

export interface PanelHeaderProps {
  language: PanelLanguage;
  view: Pick<PanelViewParts, "back" | "title" | "titleStrong" | "actions">;
  wide: boolean;
  onSettings(): void;
  onToggleWide(): void;
  onClose(): void;
}

function ActionButton({ action }: { action: HeaderAction }) {
  return (
    <HeaderButton
      label={action.label}
      icon={action.icon}
      disabled={action.disabled}
      aria-pressed={action.pressed}
      onClick={action.onClick}
    />
  );
}

export function PanelHeader(props: PanelHeaderProps) {
  const { language, view, wide } = props;
  const texts = panelTexts[language];
  const titleClass = view.titleStrong ? "text-sm font-semibold" : "text-xs text-muted-foreground";
  // The same column as the history, the messages and the composer: 12 px insets, at most 48 rem, centred.
  return (
    <header className="flex h-10 shrink-0 border-b border-border px-3">
      <div className="mx-auto flex w-full max-w-[48rem] items-center gap-2">
        {view.back !== null ? <ActionButton action={view.back} /> : null}
        <div className={"min-w-0 flex-1 truncate " + titleClass}>{view.title}</div>
        {view.actions.map((action) => (
          <ActionButton key={action.label} action={action} />
        ))}
        <HeaderButton label={texts.settings} icon={<Settings2 aria-hidden="true" />} onClick={props.onSettings} />
        <HeaderButton
          label={wide ? texts.restore : texts.expand}
          icon={wide ? <Minimize2 aria-hidden="true" /> : <Maximize2 aria-hidden="true" />}
          className="player-expand"
          onClick={props.onToggleWide}
        />
        <HeaderButton label={texts.close} icon={<X aria-hidden="true" />} onClick={props.onClose} />
      </div>
    </header>
  );
}
