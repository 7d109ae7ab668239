// The assistant's conversation controller: one per panel, not tied to markup.
//
// The panel drives it and renders its view:
//
//   const controller = new AssistantController({ buildTools: buildAssistantTools });  // agent/assistant-tools
//   controller.configure({ deploymentKey, ai, cursor, host });  // at mount and on every snapshot/key change
//   const view = useSyncExternalStore(controller.subscribe, controller.getView);
//   controller.sendPrompt(composerText);   // resolves when the run has ended
//   controller.stopRun();                  // the stop button
//   controller.pressEscape();              // the composer's Escape during a run: the second within 2 s stops it
//   controller.watchRun({ runStarted, pageBatchEnded });  // told as they happen, not once per frame
//   controller.openSettings();             // the Settings button: stops the run, then asks the Player
//   controller.newChat(); controller.selectSession(id); controller.deleteSession(id);
//   controller.renameSession(id, text);    // false: the text is blank, keep the edit open
//   controller.setAttention(panelOpen && !documentsShown);  // lets the open conversation become read
//   controller.dispose();                  // the panel goes away
//
// View (a new object after every change; treat it as read-only):
//   loaded, busy, errorText (the error's string form, "Error: …", or null),
//   state (AssistantSessionState), messages (what the message list shows; a new list after
//     every agent event, but the reply being streamed is the library's own object, changed in
//     place: render from the list, do not memoise on the message object),
//   generation (changes at every reset: clear rename/delete/search UI state),
//   scrollRequests (scroll the message list to its end when it changes),
//   composerClears (clear the composer when it changes),
//   canSend (loaded, a key and model settings, not busy),
//   storageFull (once per panel: older screenshots' images were dropped to make room; cleared
//     when another conversation opens),
//   escapeArmed (one Escape taken: the next within two seconds stops the run).
//
// While a page-tool batch acts on the page, the user's own Escape keys (trusted events, not the
// tool's synthetic ones) count wherever the focus is: the tool may have moved it into the app.
// listSessions(view.state, search) from sessions/session-state gives the history list.
//
// view.state is the small index of the conversations; only the open conversation's messages
// are read (when it opens). Each message is stored when it ends, the reply being streamed
// when the page goes away.
//
// Results that arrive after a reset (generation moved on) are dropped.
import type { Agent, AgentMessage } from "@earendil-works/pi-agent-core";
import { errorText as sharedErrorText } from "../../shared/error-text";
import { openPlayerSettings, randomUuidV4 } from "../bridge/player-bridge";
import type { PlayerAiSettings } from "../mount/settings-snapshot";
import type { PageCursor } from "../page/page-cursor";
import {
  activeSession,
  emptySessionState,
  newSession,
  updateSession,
  type AssistantSessionState,
  type StoredMessage,
} from "../sessions/session-state";
import {
  indexedDbSessionStore,
  type AssistantSessionStore,
  type SessionChange,
  type WriteOutcome,
} from "../sessions/session-store";
import { generateSessionTitle, provisionalSessionTitle } from "../sessions/session-title";
import { createAssistantAgent, visibleMessages } from "./assistant-agent";
import { modelStreamFunction, type ModelStreamFunction } from "./assistant-model";
import type { BuildTools } from "./tool-registry";

// The part of PageCursor the run uses.
export type RunCursor = Pick<PageCursor, "begin" | "finish" | "cancel">;

export interface AssistantConfiguration {
  deploymentKey: string | null;
  ai: PlayerAiSettings | null;
  cursor: RunCursor;
  host: HTMLElement;
}

const ESCAPE_WINDOW_MS = 2000;

// Moments of a run, told synchronously; the page's focus needs them before the next frame.
export interface RunWatcher {
  runStarted?(): void;
  pageBatchStarted?(): void;
  pageBatchEnded?(): void;
  runEnded?(): void;
}

export interface AssistantView {
  loaded: boolean;
  busy: boolean;
  errorText: string | null;
  state: AssistantSessionState;
  messages: readonly AgentMessage[];
  generation: number;
  scrollRequests: number;
  composerClears: number;
  canSend: boolean;
  storageFull: boolean;
  escapeArmed: boolean;
}

export interface AssistantControllerOptions {
  buildTools: BuildTools;
  store?: AssistantSessionStore;
  streamFunction?: (deploymentKey: string) => ModelStreamFunction;
  openSettings?: () => Promise<void>;
  newId?: () => string;
  now?: () => number;
  isPageVisible?: () => boolean;
}

// An error's string form ("Error: …"); a text the bridge rejects with is shown as it is.
const errorText = (error: unknown) => sharedErrorText(error, { withName: true });

function lastMessageCompleted(messages: readonly AgentMessage[]): boolean {
  const last = messages.at(-1);
  return last?.role === "assistant" && last.stopReason !== "aborted" && last.stopReason !== "error";
}

export class AssistantController {
  private readonly options: Required<AssistantControllerOptions>;
  private config: AssistantConfiguration | null = null;
  private configText = "";
  private view: AssistantView;
  private readonly listeners = new Set<() => void>();
  private readonly runWatchers = new Set<RunWatcher>();
  private pageBatch: object | null = null;
  private disarmTimer: ReturnType<typeof setTimeout> | undefined;
  private agent: Agent | null = null;
  private readonly titleRequests = new Set<AbortController>();
  private writes: Promise<void> = Promise.resolve();
  private attention = false;
  private markingRead = false;
  private disposed = false;
  private storageFullTold = false;
  // Which open of a conversation may still show its messages.
  private opening = 0;
  // Stores the reply being streamed, when the page goes away during a run.
  private storeStreaming: (() => void) | null = null;

  constructor(options: AssistantControllerOptions) {
    this.options = {
      store: indexedDbSessionStore,
      streamFunction: (key) => modelStreamFunction(key),
      openSettings: openPlayerSettings,
      newId: randomUuidV4,
      now: Date.now,
      isPageVisible: () => document.visibilityState !== "hidden",
      ...options,
    };
    this.view = {
      loaded: false,
      busy: false,
      errorText: null,
      state: emptySessionState(),
      messages: [],
      generation: 0,
      scrollRequests: 0,
      composerClears: 0,
      canSend: false,
      storageFull: false,
      escapeArmed: false,
    };
    document.addEventListener("visibilitychange", this.onVisibilityChange);
    window.addEventListener("pagehide", this.onPageHide);
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getView = (): AssistantView => this.view;

  watchRun(watcher: RunWatcher): () => void {
    this.runWatchers.add(watcher);
    return () => this.runWatchers.delete(watcher);
  }

  // Resets when the key, the model settings (by their JSON text), the cursor
  // or the host changed since the last call.
  configure(config: AssistantConfiguration): void {
    const text = JSON.stringify([config.deploymentKey, config.ai]);
    const previous = this.config;
    if (
      previous !== null &&
      text === this.configText &&
      previous.cursor === config.cursor &&
      previous.host === config.host
    ) {
      return;
    }
    this.config = config;
    this.configText = text;
    this.reset(previous);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    document.removeEventListener("visibilitychange", this.onVisibilityChange);
    window.removeEventListener("pagehide", this.onPageHide);
    this.abandonRun(this.config);
    clearTimeout(this.disarmTimer);
    this.listeners.clear();
    this.runWatchers.clear();
  }

  // Resolves when every queued write has been tried.
  flushWrites(): Promise<void> {
    return this.writes;
  }

  async sendPrompt(composerText: string): Promise<void> {
    const text = composerText.trim();
    const config = this.config;
    const key = config?.deploymentKey ?? null;
    const ai = config?.ai ?? null;
    if (text === "" || !this.view.loaded || this.view.busy || ai === null || key === null || config === null) return;
    const generation = this.view.generation;
    this.update({
      errorText: null,
      busy: true,
      composerClears: this.view.composerClears + 1,
      scrollRequests: this.view.scrollRequests + 1,
    });

    let created = false;
    let session = activeSession(this.view.state);
    // The open conversation's messages are the view's own once loaded.
    const history = session === undefined ? [] : this.view.messages;
    if (session === undefined) {
      session = newSession(this.options.newId(), provisionalSessionTitle(text), this.options.now());
      created = true;
      this.save({
        ...this.view.state,
        sessions: [...this.view.state.sessions, session],
        activeSessionId: session.id,
      });
    }
    const sessionId = session.id;

    let agent: Agent;
    try {
      const tools = this.options.buildTools({
        host: config.host,
        cursor: config.cursor as PageCursor,
        deploymentKey: key,
        imageSupport: ai.input.includes("image"),
        pageBatches: () => this.startPageBatch(generation),
      });
      agent = createAssistantAgent(ai, key, tools, [...history], this.options.streamFunction(key));
    } catch (error) {
      this.update({ errorText: errorText(error), busy: false });
      return;
    }

    config.cursor.begin();
    this.agent = agent;
    this.tell("runStarted");
    // Each message is stored when it ends, so that what was said survives the page.
    let stored = history.length;
    const storeMessages = (messages: readonly AgentMessage[], extra: Partial<AssistantView> = {}, ended = {}) => {
      const from = Math.min(stored, messages.length);
      const list = messages.slice(from) as StoredMessage[];
      this.save(
        updateSession(this.view.state, sessionId, (s) => ({ ...s, ...ended, messageCount: messages.length })),
        extra,
        { messages: { sessionId, from, list } },
      );
    };
    const unsubscribe = agent.subscribe((event) => {
      if (this.view.generation !== generation) return;
      this.update({ messages: visibleMessages(agent) });
      if (event.type === "message_end") {
        const ended = agent.state.messages.filter((m) => m.role !== "system");
        storeMessages(ended);
        stored = ended.length;
      }
    });
    // The reply half-way stays in place; its end writes it again.
    this.storeStreaming = () => {
      if (this.view.generation === generation && agent.state.streamingMessage !== undefined)
        storeMessages(visibleMessages(agent));
    };
    if (created) this.startTitle(ai, key, sessionId, text, session.title, generation);

    let succeeded = false;
    try {
      await agent.prompt(text);
      succeeded = agent.state.errorMessage === undefined;
    } catch (error) {
      if (this.view.generation === generation) this.update({ errorText: errorText(error) });
    } finally {
      unsubscribe();
      this.storeStreaming = null;
      // A batch whose work never settled ends with the run.
      if (this.pageBatch !== null) this.endPageBatch(this.view.generation === generation);
      if (this.view.generation === generation) {
        config.cursor.finish();
        const messages = visibleMessages(agent);
        const unread = succeeded && lastMessageCompleted(messages);
        storeMessages(messages, { messages, busy: false }, { updatedAt: this.options.now(), unread });
        this.tell("runEnded");
      }
      if (this.agent === agent) this.agent = null;
    }
  }

  stopRun(): void {
    this.agent?.abort();
    this.config?.cursor.cancel();
  }

  // Two Escapes within the window stop the run; one arms.
  pressEscape(): void {
    if (!this.view.busy) return;
    clearTimeout(this.disarmTimer);
    if (this.view.escapeArmed) {
      this.update({ escapeArmed: false });
      this.stopRun();
      return;
    }
    this.update({ escapeArmed: true });
    this.disarmTimer = setTimeout(() => this.update({ escapeArmed: false }), ESCAPE_WINDOW_MS);
  }

  async openSettings(): Promise<void> {
    this.stopRun();
    try {
      await this.options.openSettings();
    } catch (error) {
      this.update({ errorText: errorText(error) });
    }
  }

  newChat(): void {
    if (this.view.busy || !this.view.loaded) return;
    this.opening += 1;
    this.save({ ...this.view.state, activeSessionId: null }, this.openedView([]));
  }

  // The conversation shows once its messages are read; a later open or a reset wins.
  selectSession(id: string): void {
    const key = this.config?.deploymentKey ?? null;
    if (this.view.busy || key === null) return;
    const session = this.view.state.sessions.find((s) => s.id === id);
    if (session === undefined) return;
    const generation = this.view.generation;
    const opening = ++this.opening;
    this.options.store.readMessages(key, id, session.messageCount).then(
      (messages) => {
        if (this.view.generation !== generation || this.opening !== opening || this.view.busy) return;
        if (!this.view.state.sessions.some((s) => s.id === id)) return;
        this.save({ ...this.view.state, activeSessionId: id }, this.openedView(messages as AgentMessage[]));
      },
      (error: unknown) => {
        if (this.view.generation === generation && this.opening === opening)
          this.update({ errorText: errorText(error) });
      },
    );
  }

  renameSession(id: string, text: string): boolean {
    const title = text.trim();
    if (title === "") return false;
    if (this.view.busy || !this.view.state.sessions.some((s) => s.id === id)) return true;
    this.save(updateSession(this.view.state, id, (s) => ({ ...s, title })));
    return true;
  }

  deleteSession(id: string): void {
    if (this.view.busy) return;
    const state = this.view.state;
    if (!state.sessions.some((s) => s.id === id)) return;
    const wasActive = state.activeSessionId === id;
    this.save(
      {
        ...state,
        sessions: state.sessions.filter((s) => s.id !== id),
        activeSessionId: wasActive ? null : state.activeSessionId,
      },
      wasActive ? { messages: [] } : {},
      { removed: [id] },
    );
  }

  // Whether the user can see the conversation: the panel is open and shows
  // the conversation rather than the documents.
  setAttention(attending: boolean): void {
    this.attention = attending;
    this.markRead();
  }

  private openedView(messages: readonly AgentMessage[]): Partial<AssistantView> {
    return {
      messages,
      errorText: null,
      storageFull: false,
      composerClears: this.view.composerClears + 1,
      scrollRequests: this.view.scrollRequests + 1,
    };
  }

  private readonly onVisibilityChange = () => this.markRead();

  private readonly onPageHide = () => this.storeStreaming?.();

  private tell(moment: keyof RunWatcher): void {
    for (const watcher of [...this.runWatchers]) watcher[moment]?.();
  }

  private startPageBatch(generation: number): () => void {
    const batch = {};
    this.pageBatch = batch;
    window.addEventListener("keydown", this.onPageKeyDown, true);
    if (this.view.generation === generation) this.tell("pageBatchStarted");
    return () => {
      if (this.pageBatch === batch) this.endPageBatch(this.view.generation === generation);
    };
  }

  private endPageBatch(tellWatchers: boolean): void {
    this.pageBatch = null;
    window.removeEventListener("keydown", this.onPageKeyDown, true);
    if (tellWatchers) this.tell("pageBatchEnded");
  }

  // Only the user's own keys, taken before the page sees them; the rest of the time the page keeps Escape.
  private readonly onPageKeyDown = (event: KeyboardEvent) => {
    if (!event.isTrusted || event.key !== "Escape" || event.repeat || event.defaultPrevented) return;
    if (event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    this.pressEscape();
  };

  private reset(previous: AssistantConfiguration | null): void {
    if (previous?.deploymentKey) this.abandonRun(previous);
    const generation = this.view.generation + 1;
    const key = this.config?.deploymentKey ?? null;
    this.update({
      generation,
      loaded: false,
      busy: false,
      errorText: null,
      state: emptySessionState(),
      messages: [],
      composerClears: this.view.composerClears + 1,
      scrollRequests: this.view.scrollRequests + 1,
    });
    if (key === null) return;
    const store = this.options.store;
    const read = async () => {
      const state = await store.read(key);
      const active = activeSession(state);
      const messages = active === undefined ? [] : await store.readMessages(key, active.id, active.messageCount);
      return { state, messages };
    };
    read().then(
      ({ state, messages }) => {
        if (this.view.generation !== generation) return;
        this.update({ state, messages: messages as AgentMessage[], loaded: true });
      },
      (error: unknown) => {
        if (this.view.generation === generation) this.update({ errorText: errorText(error) });
      },
    );
  }

  // Ends everything of the current generation: late results are dropped.
  private abandonRun(config: AssistantConfiguration | null): void {
    this.view = { ...this.view, generation: this.view.generation + 1 };
    this.storeStreaming = null;
    for (const request of this.titleRequests) request.abort();
    this.titleRequests.clear();
    this.agent?.abort();
    this.agent = null;
    if (this.pageBatch !== null) this.endPageBatch(false);
    config?.cursor.cancel();
  }

  private startTitle(
    ai: PlayerAiSettings,
    key: string,
    sessionId: string,
    text: string,
    provisional: string,
    generation: number,
  ): void {
    const request = new AbortController();
    this.titleRequests.add(request);
    generateSessionTitle(ai, key, text, request.signal, this.options.streamFunction(key))
      .then(
        (title) => {
          if (this.view.generation !== generation || request.signal.aborted) return;
          const session = this.view.state.sessions.find((s) => s.id === sessionId);
          if (session === undefined || session.title !== provisional) return;
          this.save(updateSession(this.view.state, sessionId, (s) => ({ ...s, title })));
        },
        (error: unknown) => {
          if (this.view.generation !== generation || request.signal.aborted) return;
          this.update({ errorText: errorText(error) });
        },
      )
      .finally(() => this.titleRequests.delete(request));
  }

  // Replaces the state at once and queues a write of this index and of the messages given. The
  // write is queued before the view changes: a save that the change itself causes (marking the
  // conversation read) must be written after this one. Each write is small, so the queue empties
  // within moments of a change.
  private save(
    state: AssistantSessionState,
    extra: Partial<AssistantView> = {},
    parts: Omit<SessionChange, "state"> = {},
  ): void {
    const key = this.config?.deploymentKey ?? null;
    if (key !== null) {
      const generation = this.view.generation;
      const store = this.options.store;
      const change: SessionChange = { ...parts, state };
      this.writes = this.writes
        .then(() => store.write(key, change))
        .then(
          (outcome: WriteOutcome) => {
            if (outcome !== "trimmed" || this.storageFullTold || this.view.generation !== generation) return;
            this.storageFullTold = true;
            this.update({ storageFull: true });
          },
          (error: unknown) => {
            if (this.view.generation === generation) this.update({ errorText: errorText(error) });
          },
        );
    }
    this.update({ ...extra, state });
  }

  private update(change: Partial<AssistantView>): void {
    const next = { ...this.view, ...change };
    // Any change of busy ends the armed state.
    if (next.busy !== this.view.busy) {
      next.escapeArmed = false;
      clearTimeout(this.disarmTimer);
    }
    next.canSend = next.loaded && !next.busy && this.config?.ai != null && !!this.config?.deploymentKey;
    this.view = next;
    for (const listener of [...this.listeners]) listener();
    this.markRead();
  }

  private markRead(): void {
    if (this.markingRead || this.disposed) return;
    const { loaded, state } = this.view;
    const session = activeSession(state);
    if (!loaded || !this.attention || !this.options.isPageVisible() || session === undefined || !session.unread) return;
    this.markingRead = true;
    try {
      this.save(updateSession(state, session.id, (s) => ({ ...s, unread: false })));
    } finally {
      this.markingRead = false;
    }
  }
}
