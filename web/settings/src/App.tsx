import { Settings } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../shared/error-text";
import type { PlayerCommands, PlayerStateSnapshot } from "./commands";
import { SettingsPage } from "./SettingsPage";
import { settingsTexts, type SettingsText } from "./texts";
import { applyTheme } from "./theme";
import { Button } from "./ui";

export type AppView = "loading" | "connecting" | "welcome" | "error" | "settings";
type ConnectMode = "startup" | "settings" | "automatic";

export const RETRY_DELAY_MS = 5000;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

export function SettingsApp({ commands }: { commands: PlayerCommands }) {
  const [snapshot, setSnapshot] = useState<PlayerStateSnapshot | null>(null);
  const [view, setView] = useState<AppView>("loading");
  const [diagnostic, setDiagnostic] = useState<string | null>(null);
  const [retryable, setRetryable] = useState(false);
  const [identityChanged, setIdentityChanged] = useState(false);
  const [retryCount, setRetryCount] = useState(0);
  // Answers carry the number of their attempt; a stale number drops them.
  const attemptSequence = useRef(0);
  const autoConnectDone = useRef(false);
  const snapshotRef = useRef<PlayerStateSnapshot | null>(null);

  const theme = snapshot?.config.theme ?? "system";
  const texts = settingsTexts(snapshot?.config.language ?? "system");
  const textsRef = useRef<SettingsText>(texts);
  textsRef.current = texts;
  snapshotRef.current = snapshot;

  useEffect(() => applyTheme(document.documentElement, theme), [theme]);

  const runConnection = useCallback(
    async (command: "connect" | "retry", mode: ConnectMode = "startup"): Promise<void> => {
      const number = ++attemptSequence.current;
      if (mode !== "automatic") {
        setView(mode === "settings" ? "settings" : "connecting");
        setDiagnostic(null);
      }
      try {
        await (command === "connect" ? commands.connect() : commands.retry());
        return;
      } catch (err) {
        if (number !== attemptSequence.current) return;
        let detail =
          isObject(err) && typeof err.detail === "string"
            ? err.detail
            : errorText(err, { fallback: textsRef.current.unknownError });
        const changed = isObject(err) && err.identityChanged === true;
        setRetryable(mode !== "settings" && isObject(err) && err.retryable === true);
        setIdentityChanged(changed);
        setView(mode === "settings" ? "settings" : "error");
        try {
          const reloaded = await commands.loadState();
          if (number === attemptSequence.current) setSnapshot(reloaded);
        } catch (reloadError) {
          if (number === attemptSequence.current) {
            detail = `${detail}\n${errorText(reloadError, { fallback: textsRef.current.unknownError })}`;
            setRetryable(false);
          }
        }
        if (number !== attemptSequence.current) return;
        setDiagnostic(detail);
        if (mode === "settings") throw new Error(changed ? textsRef.current.deviceChangedHint : detail);
        setRetryCount((n) => n + 1);
      }
    },
    [commands],
  );

  useEffect(() => {
    let alive = true;
    commands.loadState().then(
      (answer) => {
        if (!alive) return;
        setSnapshot(answer);
        setDiagnostic(answer.error);
        const origin = answer.config.runtimeOrigin;
        setView(answer.view === "settings" && (origin === null || origin === "") ? "welcome" : answer.view);
        if (answer.view === "connecting" && !autoConnectDone.current) {
          autoConnectDone.current = true;
          void runConnection("connect", "startup");
        }
      },
      (error: unknown) => {
        if (!alive) return;
        setDiagnostic(errorText(error, { fallback: settingsTexts("system").unknownError }));
        setView("error");
      },
    );
    return () => {
      alive = false;
      attemptSequence.current += 1;
    };
  }, [commands, runConnection]);

  useEffect(() => {
    if (view !== "error" || !retryable) return;
    const timer = setTimeout(() => void runConnection("retry", "automatic"), RETRY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [view, retryable, retryCount, runConnection]);

  const openSettingsFromStatus = async () => {
    attemptSequence.current += 1;
    setRetryable(false);
    try {
      await commands.cancelConnection();
      if (snapshotRef.current === null) setSnapshot(await commands.loadState());
      setView("settings");
    } catch (error) {
      setDiagnostic(errorText(error, { fallback: textsRef.current.unknownError }));
      setView("error");
    }
  };

  if (view === "loading" || view === "connecting") {
    return (
      <main className="startup" aria-busy="true">
        <p className="startup-hint" role="status">
          {texts.loading}
        </p>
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
        <Button variant="ghost" className="status-settings" onClick={() => void openSettingsFromStatus()}>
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
      onSaved={setSnapshot}
      onConnect={(next) => {
        setSnapshot(next);
        setIdentityChanged(false);
        return runConnection("connect", "settings");
      }}
      onBack={() => {
        const origin = snapshotRef.current?.config.runtimeOrigin;
        if (origin) void runConnection("retry", "startup");
        else setView("welcome");
      }}
    />
  );
}
