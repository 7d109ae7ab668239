// The assistant's conversation controller: one per panel, not tied to markup.
//
// The panel drives it and renders its view:
//
//   const controller = new AssistantController({ buildTools: buildAssistantTools });  // agent/assistant-tools
//   controller.configure({ deploymentKey, ai, cursor, host });  // at mount and on every snapshot/key change
//   const view = useSyncExternalStore(controller.subscribe, controller.getView);
//   controller.sendPrompt(composerText);   // resolves when the run has ended
//   controller.stopRun();                  // the stop button (and the second Escape)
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
//   canSend (loaded, a key and model settings, not busy).
// listSessions(view.state, search) from sessions/session-state gives the history list.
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
import { indexedDbSessionStore, type AssistantSessionStore } from "../sessions/session-store";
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
  private agent: Agent | null = null;
  private readonly titleRequests = new Set<AbortController>();
  private writes: Promise<void> = Promise.resolve();
  private attention = false;
  private markingRead = false;
  private disposed = false;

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
    };
    document.addEventListener("visibilitychange", this.onVisibilityChange);
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getView = (): AssistantView => this.view;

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
    this.abandonRun(this.config);
    this.listeners.clear();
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
      });
      agent = createAssistantAgent(
        ai,
        key,
        tools,
        session.messages as AgentMessage[],
        this.options.streamFunction(key),
      );
    } catch (error) {
      this.update({ errorText: errorText(error), busy: false });
      return;
    }

    config.cursor.begin();
    this.agent = agent;
    const unsubscribe = agent.subscribe(() => {
      if (this.view.generation === generation) this.update({ messages: visibleMessages(agent) });
    });
    if (created) this.startTitle(ai, key, sessionId, text, session.title, generation);

    let succeeded = false;
    try {
      await agent.prompt(text);
      succeeded = agent.state.errorMessage === undefined;
    } catch (error) {
      if (this.view.generation === generation) this.update({ errorText: errorText(error) });
    } finally {
      unsubscribe();
      if (this.view.generation === generation) {
        config.cursor.finish();
        const messages = visibleMessages(agent);
        const unread = succeeded && lastMessageCompleted(messages);
        const updatedAt = this.options.now();
        this.save(
          updateSession(this.view.state, sessionId, (s) => ({
            ...s,
            messages: messages as StoredMessage[],
            updatedAt,
            unread,
          })),
          { messages, busy: false },
        );
      }
      if (this.agent === agent) this.agent = null;
    }
  }

  stopRun(): void {
    this.agent?.abort();
    this.config?.cursor.cancel();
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
    this.save({ ...this.view.state, activeSessionId: null }, this.openedView([]));
  }

  selectSession(id: string): void {
    if (this.view.busy) return;
    const session = this.view.state.sessions.find((s) => s.id === id);
    if (session === undefined) return;
    this.save({ ...this.view.state, activeSessionId: id }, this.openedView(session.messages as AgentMessage[]));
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
      composerClears: this.view.composerClears + 1,
      scrollRequests: this.view.scrollRequests + 1,
    };
  }

  private readonly onVisibilityChange = () => this.markRead();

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
    this.options.store.read(key).then(
      (state) => {
        if (this.view.generation !== generation) return;
        this.update({
          state,
          messages: (activeSession(state)?.messages ?? []) as AgentMessage[],
          loaded: true,
        });
      },
      (error: unknown) => {
        if (this.view.generation === generation) this.update({ errorText: errorText(error) });
      },
    );
  }

  // Ends everything of the current generation: late results are dropped.
  private abandonRun(config: AssistantConfiguration | null): void {
    this.view = { ...this.view, generation: this.view.generation + 1 };
    for (const request of this.titleRequests) request.abort();
    this.titleRequests.clear();
    this.agent?.abort();
    this.agent = null;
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

  // Replaces the state at once and queues a write of exactly this state. The write is queued before
  // the view changes: a save that the change itself causes (marking the conversation read) must be
  // written after this one.
  private save(state: AssistantSessionState, extra: Partial<AssistantView> = {}): void {
    const key = this.config?.deploymentKey ?? null;
    if (key !== null) {
      const generation = this.view.generation;
      const store = this.options.store;
      this.writes = this.writes
        .then(() => store.write(key, state))
        .catch((error: unknown) => {
          if (this.view.generation === generation) this.update({ errorText: errorText(error) });
        });
    }
    this.update({ ...extra, state });
  }

  private update(change: Partial<AssistantView>): void {
    const next = { ...this.view, ...change };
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
