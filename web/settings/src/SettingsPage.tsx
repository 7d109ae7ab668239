// The settings page: its header with the back button, the unsaved-changes dialog, the three
// sections over one shared context, and the diagnostics panel.
import { ArrowLeft } from "lucide-react";
import { AlertDialog } from "radix-ui";
import { useMemo, useRef, useState } from "react";
import { AssistantSection } from "./AssistantSection";
import type { PlayerCommands, PlayerStateSnapshot } from "./commands";
import { DeviceSection } from "./DeviceSection";
import { DiagnosticsPanel } from "./DiagnosticsPanel";
import { DisplaySection } from "./DisplaySection";
import { assistantFlags, diagnosticsText, initialAssistantState, type AssistantState } from "./rules";
import { SettingsProvider, useSectionTasks, type SettingsContextValue } from "./settings-context";
import type { SettingsText } from "./texts";
import { Button } from "./ui";

export interface SettingsPageProps {
  commands: PlayerCommands;
  snapshot: PlayerStateSnapshot;
  diagnostic: string | null;
  identityChanged: boolean;
  texts: SettingsText;
  onSaved(snapshot: PlayerStateSnapshot): void;
  onConnect(snapshot: PlayerStateSnapshot): Promise<void>;
  onBack(): void;
}

export function SettingsPage(props: SettingsPageProps) {
  const { commands, snapshot, diagnostic, identityChanged, texts, onSaved, onConnect, onBack } = props;
  const { busySection, sectionStatus, tasks } = useSectionTasks(commands, onSaved);
  const [unsavedDialogOpen, setUnsavedDialogOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const backButton = useRef<HTMLButtonElement>(null);
  // The page holds the assistant's form: the back button asks before dropping its changes.
  const [assistant, setAssistant] = useState<AssistantState>(() => initialAssistantState(snapshot.config.ai));

  const context = useMemo<SettingsContextValue>(
    () => ({ commands, snapshot, identityChanged, texts, busySection, sectionStatus, tasks, onConnect }),
    [commands, snapshot, identityChanged, texts, busySection, sectionStatus, tasks, onConnect],
  );

  const busy = busySection !== null;
  const { changed } = assistantFlags(assistant, snapshot.config.ai, snapshot.hasApiKey);
  const diagnostics = diagnosticsText(
    snapshot.config.runtimeOrigin,
    snapshot.config.runtimeIdentity?.instanceId,
    diagnostic,
  );

  return (
    <SettingsProvider value={context}>
      <main className="settings mx-auto flex max-w-3xl flex-col gap-6 px-4">
        {/* Opaque: where the engine paints on the processor a backdrop blur is not drawn, and the page
            scrolled beneath would read through a translucent header. */}
        <header className="sticky top-0 z-10 -mx-4 flex items-center gap-2 bg-background px-4 py-3">
          <Button
            ref={backButton}
            variant="ghost"
            className="px-0"
            aria-label={texts.back}
            disabled={busy}
            onClick={() => (changed ? setUnsavedDialogOpen(true) : onBack())}
          >
            <ArrowLeft className="!size-5" aria-hidden />
          </Button>
          <h1 className="text-xl font-semibold">{texts.settings}</h1>
        </header>

        <AlertDialog.Root open={unsavedDialogOpen} onOpenChange={setUnsavedDialogOpen}>
          <AlertDialog.Portal>
            <AlertDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
            {/* The dialog has no trigger of its own: closed, it gives the focus back to the button that
                opened it, or the focus falls out of the page and Tab walks the window's own widgets. */}
            <AlertDialog.Content
              onCloseAutoFocus={(event) => {
                event.preventDefault();
                backButton.current?.focus();
              }}
              className="settings fixed top-1/2 left-1/2 z-50 flex w-[min(28rem,calc(100vw-2rem))] -translate-1/2 flex-col gap-3 rounded-(--radius) border border-border bg-card p-6 text-foreground shadow-lg"
            >
              <AlertDialog.Title className="text-lg font-semibold">{texts.unsavedChanges}</AlertDialog.Title>
              <AlertDialog.Description className="text-sm text-muted-foreground">
                {texts.unsavedHint}
              </AlertDialog.Description>
              <div className="mt-2 flex justify-end gap-2">
                <AlertDialog.Cancel asChild>
                  <Button variant="outline">{texts.continueEditing}</Button>
                </AlertDialog.Cancel>
                <AlertDialog.Action asChild>
                  <Button onClick={onBack}>{texts.discard}</Button>
                </AlertDialog.Action>
              </div>
            </AlertDialog.Content>
          </AlertDialog.Portal>
        </AlertDialog.Root>

        <fieldset disabled={busy} className="m-0 flex min-w-0 flex-col gap-6 border-0 p-0">
          <DeviceSection />
          <DisplaySection />
          <AssistantSection state={assistant} setState={setAssistant} />
        </fieldset>

        {diagnostic ? (
          <DiagnosticsPanel diagnostics={diagnostics} copied={copied} onCopied={() => setCopied(true)} />
        ) : null}
      </main>
    </SettingsProvider>
  );
}
