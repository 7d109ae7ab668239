// The settings root: the view that the connection flow's state names (connection-controller.ts), in the
// theme and language of the Player's last answer.
import { Settings } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import type { PlayerCommands } from "./commands";
import { ConnectionController } from "./connection-controller";
import { SettingsPage } from "./SettingsPage";
import { languageTag } from "../../shared/language-tag";
import { resolveLanguage, settingsTexts } from "./texts";
import { applyTheme } from "./theme";
import { Button } from "./ui";

export function SettingsApp({ commands }: { commands: PlayerCommands }) {
  const [flow] = useState(() => new ConnectionController(commands));
  const { view, snapshot, diagnostic, retryable, identityChanged } = useSyncExternalStore(
    flow.subscribe,
    flow.getState,
  );

  const theme = snapshot?.config.theme ?? "system";
  const language = snapshot?.config.language ?? "system";
  const texts = settingsTexts(language);

  useEffect(() => applyTheme(document.documentElement, theme), [theme]);
  // A screen reader reads the texts in the voice of the document's language.
  useEffect(() => {
    document.documentElement.lang = languageTag(resolveLanguage(language));
  }, [language]);
  useEffect(() => {
    flow.start();
    return flow.stop;
  }, [flow]);

  if (view === "loading" || view === "connecting") {
    return (
      <main className="startup" aria-busy="true">
        {/* The page's one heading while it waits, announced as it comes. */}
        <div role="status">
          <h1 className="startup-hint">{texts.loading}</h1>
        </div>
      </main>
    );
  }

  if (view === "welcome" || view === "error") {
    const deviceName = snapshot?.config.runtimeIdentity?.name;
    const heading =
      view === "welcome" ? texts.notConfigured : identityChanged ? texts.deviceChanged : texts.connectionFailed;
    const detail =
      view === "welcome" ? texts.notConfiguredHint : retryable ? texts.reconnecting : texts.maintenanceRequired;
    return (
      <main className="status-page">
        <Button variant="ghost" className="status-settings" onClick={() => void flow.openSettingsFromStatus()}>
          <Settings size={20} className="!size-5" aria-hidden />
          {texts.settings}
        </Button>
        <div className="status-card">
          {view === "error" && deviceName ? <p className="device-name">{deviceName}</p> : null}
          <h1 aria-live="polite">{heading}</h1>
          <p className="status-detail" role="status">
            {detail}
          </p>
        </div>
      </main>
    );
  }

  if (snapshot === null) return null;
  return (
    <SettingsPage
      commands={commands}
      snapshot={snapshot}
      diagnostic={diagnostic}
      identityChanged={identityChanged}
      texts={texts}
      onSaved={flow.saved}
      onConnect={flow.connectFromSettings}
      onBack={flow.back}
    />
  );
}
