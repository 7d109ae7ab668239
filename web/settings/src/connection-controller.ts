// The settings root's connection flow: start-up, the automatic connect and retry, cancel, back.
// It sends the commands and runs the retry timer; what each answer changes is a transition of
// connection-state.ts.
//
//   const [flow] = useState(() => new ConnectionController(commands));
//   const state = useSyncExternalStore(flow.subscribe, flow.getState);
//   useEffect(() => { flow.start(); return () => flow.stop(); }, [flow]);  // at mount, and when the root goes
//   flow.openSettingsFromStatus();   // the status page's Settings button
//   flow.saved(snapshot);            // a section saved
//   flow.connectFromSettings(snapshot);  // the device section saved an address; rejects with the text to show
//   flow.back();                     // the settings page's back button
import { errorText } from "../../shared/error-text";
import type { PlayerCommands, PlayerStateSnapshot } from "./commands";
import {
  RETRY_DELAY_MS,
  connectionFailure,
  connectionTransition,
  initialConnectionState,
  retryDue,
  retryTimerKey,
  type ConnectMode,
  type ConnectionEvent,
  type ConnectionState,
} from "./connection-state";
import { settingsTexts, type SettingsText } from "./texts";

export class ConnectionController {
  private state: ConnectionState = initialConnectionState;
  private readonly listeners = new Set<() => void>();
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  // Start-up answers of an earlier mount are dropped.
  private mount = 0;

  constructor(private readonly commands: PlayerCommands) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): ConnectionState => this.state;

  // Loads the Player's state; the first answer that shows the Player connecting starts the one
  // automatic connect of the page load, however often the root mounts.
  readonly start = (): void => {
    const mount = ++this.mount;
    this.armRetry();
    this.commands.loadState().then(
      (snapshot) => {
        if (mount !== this.mount) return;
        const before = this.state;
        this.dispatch({ type: "loaded", snapshot });
        if (this.state.autoConnectDone && !before.autoConnectDone) void this.runConnection("connect", "startup");
      },
      (error: unknown) => {
        if (mount !== this.mount) return;
        this.dispatch({
          type: "loadFailed",
          diagnostic: errorText(error, { fallback: settingsTexts("system").unknownError }),
        });
      },
    );
  };

  readonly stop = (): void => {
    this.mount += 1;
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    this.dispatch({ type: "detached" });
  };

  readonly openSettingsFromStatus = async (): Promise<void> => {
    this.dispatch({ type: "cancelRequested" });
    try {
      // The Player cancels the running attempt, whose promise then resolves with null.
      await this.commands.cancelConnection();
      const snapshot = this.state.snapshot === null ? await this.commands.loadState() : null;
      this.dispatch({ type: "settingsOpened", snapshot });
    } catch (error) {
      this.dispatch({ type: "failed", diagnostic: errorText(error, { fallback: this.texts().unknownError }) });
    }
  };

  readonly saved = (snapshot: PlayerStateSnapshot): void => this.dispatch({ type: "saved", snapshot });

  readonly connectFromSettings = (snapshot: PlayerStateSnapshot): Promise<void> => {
    this.dispatch({ type: "deviceSaved", snapshot });
    return this.runConnection("connect", "settings");
  };

  readonly back = (): void => {
    if (this.state.snapshot?.config.runtimeOrigin) void this.runConnection("retry", "startup");
    else this.dispatch({ type: "welcomeShown" });
  };

  // On success nothing changes: the Player navigates the window to the runtime page.
  private async runConnection(command: "connect" | "retry", mode: ConnectMode): Promise<void> {
    this.dispatch({ type: "attemptStarted", mode });
    const attempt = this.state.attempt;
    try {
      await (command === "connect" ? this.commands.connect() : this.commands.retry());
      return;
    } catch (error) {
      if (attempt !== this.state.attempt) return;
      const failure = connectionFailure(error, this.texts().unknownError);
      let detail = failure.detail;
      this.dispatch({
        type: "attemptFailed",
        attempt,
        mode,
        retryable: failure.retryable,
        identityChanged: failure.identityChanged,
      });
      try {
        const snapshot = await this.commands.loadState();
        this.dispatch({ type: "attemptReloaded", attempt, snapshot });
      } catch (reloadError) {
        if (attempt === this.state.attempt) {
          detail = `${detail}\n${errorText(reloadError, { fallback: this.texts().unknownError })}`;
          this.dispatch({ type: "attemptReloadFailed", attempt });
        }
      }
      if (attempt !== this.state.attempt) return;
      this.dispatch({ type: "attemptEnded", attempt, mode, detail });
      // The device section shows why its connect failed.
      if (mode === "settings") throw new Error(failure.identityChanged ? this.texts().deviceChangedHint : detail);
    }
  }

  private texts(): SettingsText {
    return settingsTexts(this.state.snapshot?.config.language ?? "system");
  }

  private dispatch(event: ConnectionEvent): void {
    const before = this.state;
    this.state = connectionTransition(before, event);
    if (this.state === before) return;
    if (retryTimerKey(this.state) !== retryTimerKey(before)) this.armRetry();
    for (const listener of this.listeners) listener();
  }

  // Each retryable failure of the error view arms the next retry; leaving the view ends the cycle.
  private armRetry(): void {
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    if (!retryDue(this.state)) return;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = undefined;
      void this.runConnection("retry", "automatic");
    }, RETRY_DELAY_MS);
  }
}
