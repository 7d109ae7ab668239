// Escape during a run: the first press arms, a second within the window stops the run. While a
// page-tool batch acts on the page, the user's own Escape keys (trusted events, not the tool's
// synthetic ones) count wherever the focus is: the tool may have moved it into the app.
import { firstOnWindow, notFirstOnWindow } from "../page/first-listener";
import type { PageBatch } from "../page/page-tools";
import type { RunWatcher } from "./controller-types";

export const ESCAPE_WINDOW_MS = 2000;

// What the Escape handling needs of the controller.
export interface EscapeHost {
  busy(): boolean;
  armed(): boolean;
  setArmed(armed: boolean): void;
  stopRun(): void;
  tell(moment: keyof RunWatcher): void;
}

export class RunEscape {
  private pageBatch: object | null = null;
  private disarmTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly host: EscapeHost) {}

  // Two Escapes within the window stop the run; one arms.
  press(): void {
    if (!this.host.busy()) return;
    clearTimeout(this.disarmTimer);
    if (this.host.armed()) {
      this.host.setArmed(false);
      this.host.stopRun();
      return;
    }
    this.host.setArmed(true);
    this.disarmTimer = setTimeout(() => this.host.setArmed(false), ESCAPE_WINDOW_MS);
  }

  // The armed state ends (the run started or ended): the pending disarm has nothing left to do.
  disarm(): void {
    clearTimeout(this.disarmTimer);
  }

  // A page-tool batch begins; `current` says whether its run is still the view's. Answers the
  // batch, whose moments do nothing once another batch began or the run ended it.
  startPageBatch(current: () => boolean): PageBatch {
    const batch = {};
    this.pageBatch = batch;
    firstOnWindow(window, "keydown", this.onPageKeyDown);
    if (current()) this.host.tell("pageBatchStarted");
    return {
      acted: () => {
        if (this.pageBatch === batch && current()) this.host.tell("pageActed");
      },
      ended: () => {
        if (this.pageBatch === batch) this.endPageBatch(current());
      },
    };
  }

  // Ends the batch under way, if any; the watchers hear of it when `tellWatchers`.
  endPageBatch(tellWatchers: boolean): void {
    if (this.pageBatch === null) return;
    this.pageBatch = null;
    notFirstOnWindow(window, "keydown", this.onPageKeyDown);
    if (tellWatchers) this.host.tell("pageBatchEnded");
  }

  // Only the user's own keys, taken before the page sees them; the rest of the time the page keeps Escape.
  private readonly onPageKeyDown = (event: KeyboardEvent) => {
    if (!event.isTrusted || event.key !== "Escape" || event.repeat || event.defaultPrevented) return;
    if (event.isComposing || event.keyCode === 229) return;
    // Taken whole: the page never sees the user's key, also not the one that ends the batch.
    event.preventDefault();
    event.stopImmediatePropagation();
    this.press();
  };
}
