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
//   controller.loadEarlierMessages();      // the log reached the start of what is held
//   controller.renameSession(id, text);    // false: the text is blank, keep the edit open
//   controller.setAttention(panelOpen && !documentsShown);  // lets the open conversation become read
//   controller.dispose();                  // the panel goes away
//
// View (a new object after every change; treat it as read-only):
//   loaded, busy, errorText (the error's string form, "Error: …", or null),
//   state (AssistantSessionState), messages (what the message list shows; a new list after
//     every agent event, but the reply being streamed is the library's own object, changed in
//     place: render from the list, do not memoise on the message object),
//   hasEarlierMessages (the open conversation has stored messages before view.messages: they
//     come in front of the list, as the same objects after them, once loadEarlierMessages reads them),
//   generation (changes at every reset: clear rename/delete/search UI state),
//   scrollRequests (scroll the message list to its end when it changes),
//   composerClears (clear the composer when it changes),
//   canSend (loaded, a key and model settings, not busy),
//   storageNote (what storage refused, each said once per panel and cleared when another
//     conversation opens: "full", older screenshots' images were dropped to make room; "image",
//     a screenshot was stored without its image; "failed", messages could not be stored and are
//     tried again with the next change),
//   unreadable (stored conversations that could not be read: not listed), listSetAside (the
//     stored list could not be read: kept aside, a new one begun), moving (an earlier layout's
//     history is being moved: how far; the list shows what has moved), readFailed (the stored
//     list could not be read at all: retryRead() tries again),
//   escapeArmed (one Escape taken: the next within two seconds stops the run).
//
// While a page-tool batch acts on the page, the user's own Escape keys (trusted events, not the
// tool's synthetic ones) count wherever the focus is: the tool may have moved it into the app.
// listSessions(view.state, search) from sessions/session-state gives the history list.
//
// view.state is the small index of the conversations; of the open conversation only its latest
// batch of messages is read when it opens, and each batch before it when the user scrolls to it.
// A model request carries as many earlier stored messages as fit it (agent/model-context), read
// back from the store while it is prepared. Each message is stored when it ends, the reply being
// streamed when the page goes away.
//
// Results that arrive after a reset (generation moved on) are dropped.
import type { Agent, AgentMessage } from "@earendil-works/pi-agent-core";
import type { Message } from "@earendil-works/pi-ai";
import { errorText as sharedErrorText } from "../../shared/error-text";
import { openPlayerSettings, randomUuidV4 } from "../bridge/player-bridge";
import type { PlayerAiSettings } from "../mount/settings-snapshot";
import type { PageCursor } from "../page/page-cursor";
import {
  activeSession,
  emptySessionState,
  hasOpenConversation,
  newSession,
  updateSession,
  type AssistantSessionState,
  type IndexRead,
  type LauncherIndexRead,
  type MoveProgress,
  type StoredMessage,
} from "../sessions/session-state";
import {
  indexedDbSessionStore,
  isRoomError,
  type AssistantSessionStore,
  type SessionChange,
  type WriteOutcome,
} from "../sessions/session-store";
import { generateSessionTitle, provisionalSessionTitle } from "../sessions/session-title";
import { createAssistantAgent, visibleMessages } from "./assistant-agent";
import { assistantModel, modelStreamFunction, type ModelStreamFunction } from "./assistant-model";
import { modelLimits, withEarlierMessages } from "./model-context";
import type { BuildTools } from "./tool-registry";

// Messages of the open conversation from stored position `from` on.
interface HeldMessages {
  from: number;
  messages: readonly AgentMessage[];
}

// The part of PageCursor the run uses.
export type RunCursor = Pick<PageCursor, "begin" | "finish" | "cancel">;

export interface AssistantConfiguration {
  deploymentKey: string | null;
  ai: PlayerAiSettings | null;
  cursor: RunCursor;
  host: HTMLElement;
}

const ESCAPE_WINDOW_MS = 2000;

// How many messages of a conversation one read brings: its latest when it opens, then each batch
// before them. A batch starts at a question where it holds one, so that no answer is split.
export const MESSAGE_BATCH = 100;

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
  hasEarlierMessages: boolean;
  generation: number;
  scrollRequests: number;
  composerClears: number;
  canSend: boolean;
  storageNote: StorageNote | null;
  unreadable: number;
  listSetAside: boolean;
  moving: MoveProgress | null;
  readFailed: boolean;
  escapeArmed: boolean;
}

export type StorageNote = "full" | "image" | "failed";

export interface AssistantControllerOptions {
  buildTools: BuildTools;
  store?: AssistantSessionStore;
  streamFunction?: (deploymentKey: string) => ModelStreamFunction;
  openSettings?: () => Promise<void>;
  newId?: () => string;
  now?: () => number;
  isPageVisible?: () => boolean;
  // The launcher's read of the index: shown while the first read of the same key runs.
  launcherRead?: LauncherIndexRead | null;
}

// An error's string form ("Error: …"); a text the bridge rejects with is shown as it is.
const errorText = (error: unknown) => sharedErrorText(error, { withName: true });

// A reply stored as the page went away before it ended: shown as cut off, and, as a stopped
// reply is, not sent to the model again.
function cutOff(message: AgentMessage): AgentMessage {
  return message.role === "assistant" ? ({ ...message, stopReason: "aborted", cutOff: true } as AgentMessage) : message;
}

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
  private readonly storageTold = new Set<StorageNote>();
  // Which open of a conversation may still show its messages.
  private opening = 0;
  // The stored position of view.messages[0] in the open conversation.
  private heldFrom = 0;
  // The read of the batch before what is held, while one runs.
  private earlierRead: Promise<void> | null = null;
  // Messages read in front of a running agent's own history: shown before its messages.
  private beforeRun: readonly AgentMessage[] = [];
  // The launcher's read of the index, until the first reset has used it.
  private launcherRead: LauncherIndexRead | null;
  // What the user did on the launcher's list before the panel's own read came: done once it has.
  private whenLoaded: (() => void)[] = [];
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
      launcherRead: null,
      ...options,
    };
    this.launcherRead = this.options.launcherRead;
    this.view = {
      loaded: false,
      busy: false,
      errorText: null,
      state: this.launcherState(this.launcherRead?.deploymentKey ?? null),
      messages: [],
      hasEarlierMessages: false,
      generation: 0,
      scrollRequests: 0,
      composerClears: 0,
      canSend: false,
      storageNote: null,
      unreadable: 0,
      listSetAside: false,
      moving: null,
      readFailed: false,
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
    let created = false;
    let session = activeSession(this.view.state);
    // The agent starts from what the view holds of the open conversation, stored from `base` on;
    // a request reads back what it may carry of the messages before.
    const history = session === undefined ? [] : this.view.messages;
    const base = session === undefined ? 0 : this.heldFrom;
    // The question shows with the send, after the answers before it as they were; the agent takes
    // in this same message.
    const question: AgentMessage = { role: "user", content: [{ type: "text", text }], timestamp: this.options.now() };
    this.update({
      errorText: null,
      busy: true,
      composerClears: this.view.composerClears + 1,
      scrollRequests: this.view.scrollRequests + 1,
      messages: [...history, question],
    });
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
      agent = createAssistantAgent(
        ai,
        key,
        tools,
        history,
        this.options.streamFunction(key),
        this.earlierForRequests(key, session.id, base, modelLimits(assistantModel(ai))),
      );
    } catch (error) {
      this.update({ errorText: errorText(error), busy: false, messages: history });
      return;
    }

    config.cursor.begin();
    this.agent = agent;
    this.beforeRun = [];
    // Until the agent has taken the question in, the view keeps it at the end.
    const shown = (taken = false) => {
      const visible = visibleMessages(agent);
      const run = taken || visible.length > history.length ? visible : [...visible, question];
      return this.beforeRun.length === 0 ? run : [...this.beforeRun, ...run];
    };
    this.tell("runStarted");
    // Each message is stored when it ends, so that what was said survives the page; the
    // conversation's time moves with what is stored. The store writes from the first message it
    // lacks, so one refused write leaves no hole: the next writes it.
    let stored = history.length;
    const storeMessages = (messages: readonly AgentMessage[], extra: Partial<AssistantView> = {}, ended = {}) => {
      const rewrite = base + Math.min(stored, messages.length);
      this.save(
        updateSession(this.view.state, sessionId, (s) => ({
          ...s,
          updatedAt: this.options.now(),
          ...ended,
          messageCount: base + messages.length,
        })),
        extra,
        { messages: { sessionId, from: base, list: messages as readonly StoredMessage[], rewrite } },
      );
    };
    const unsubscribe = agent.subscribe((event) => {
      if (this.view.generation !== generation) return;
      this.update({ messages: shown() });
      // The run's first steps go over the whole conversation: the question is shown in a task of
      // its own first. The agent waits for this; a stop meanwhile ends the run as it would later.
      if (event.type === "agent_start") return new Promise<void>((resolve) => setTimeout(resolve, 0));
      if (event.type === "message_end") {
        const ended = agent.state.messages.filter((m) => m.role !== "system");
        storeMessages(ended);
        stored = ended.length;
      }
    });
    // The reply half-way is stored as cut off; if the page comes back and the reply ends, its end
    // writes it again.
    this.storeStreaming = () => {
      if (this.view.generation !== generation || agent.state.streamingMessage === undefined) return;
      const visible = visibleMessages(agent);
      storeMessages([...visible.slice(0, -1), cutOff(visible.at(-1)!)]);
    };
    if (created) this.startTitle(ai, key, sessionId, text, session.title, generation);

    let succeeded = false;
    try {
      await agent.prompt(question);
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
        storeMessages(messages, { messages: shown(true), busy: false }, { updatedAt: this.options.now(), unread });
        this.beforeRun = [];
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
    this.save({ ...this.view.state, activeSessionId: null }, this.openedView({ from: 0, messages: [] }));
  }

  // The conversation shows its latest batch once it is read; a later open or a reset wins.
  selectSession(id: string): void {
    const key = this.config?.deploymentKey ?? null;
    if (this.view.busy || key === null) return;
    // The list may be the launcher's until the panel's own read comes: the choice waits for it.
    if (!this.view.loaded) {
      this.afterLoad(() => this.selectSession(id));
      return;
    }
    const session = this.view.state.sessions.find((s) => s.id === id);
    if (session === undefined) return;
    const generation = this.view.generation;
    const opening = ++this.opening;
    this.readBatchBefore(key, id, session.messageCount).then(
      (batch) => {
        if (this.view.generation !== generation || this.opening !== opening || this.view.busy) return;
        if (!this.view.state.sessions.some((s) => s.id === id)) return;
        this.save({ ...this.view.state, activeSessionId: id }, this.openedView(batch));
      },
      (error: unknown) => {
        if (this.view.generation === generation && this.opening === opening)
          this.update({ errorText: errorText(error) });
      },
    );
  }

  // Reads the batch before the messages held of the open conversation and shows it in front of
  // them; resolves once it is shown (or there was none). One read at a time: a call meanwhile
  // gets the read under way. Works during a run too: the agent keeps its own history.
  loadEarlierMessages(): Promise<void> {
    if (this.earlierRead !== null) return this.earlierRead;
    const key = this.config?.deploymentKey ?? null;
    const session = activeSession(this.view.state);
    if (key === null || session === undefined || !this.view.hasEarlierMessages || this.heldFrom <= 0)
      return Promise.resolve();
    const generation = this.view.generation;
    const opening = this.opening;
    const end = this.heldFrom;
    const read = this.readBatchBefore(key, session.id, end).then(
      (batch) => {
        if (this.view.generation !== generation || this.opening !== opening || this.heldFrom !== end) return;
        if (activeSession(this.view.state)?.id !== session.id) return;
        const earlier = batch.messages;
        this.heldFrom = batch.from;
        if (this.agent !== null) this.beforeRun = [...earlier, ...this.beforeRun];
        this.update({ messages: [...earlier, ...this.view.messages], hasEarlierMessages: batch.from > 0 });
      },
      (error: unknown) => {
        if (this.view.generation === generation) this.update({ errorText: errorText(error) });
      },
    );
    const done: Promise<void> = read.finally(() => {
      if (this.earlierRead === done) this.earlierRead = null;
    });
    this.earlierRead = done;
    return done;
  }

  renameSession(id: string, text: string): boolean {
    const title = text.trim();
    if (title === "") return false;
    if (!this.view.loaded) {
      this.afterLoad(() => this.renameSession(id, title));
      return true;
    }
    if (this.view.busy || !this.view.state.sessions.some((s) => s.id === id)) return true;
    this.save(updateSession(this.view.state, id, (s) => ({ ...s, title })));
    return true;
  }

  deleteSession(id: string): void {
    if (!this.view.loaded) {
      this.afterLoad(() => this.deleteSession(id));
      return;
    }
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
      wasActive ? this.held({ from: 0, messages: [] }) : {},
      { removed: [id] },
    );
  }

  // Whether the user can see the conversation: the panel is open and shows
  // the conversation rather than the documents.
  setAttention(attending: boolean): void {
    this.attention = attending;
    this.markRead();
  }

  // The messages held of the open conversation, from stored position `from` on.
  private held(batch: HeldMessages): Partial<AssistantView> {
    this.heldFrom = batch.from;
    this.earlierRead = null;
    return { messages: batch.messages, hasEarlierMessages: batch.from > 0 };
  }

  private openedView(batch: HeldMessages): Partial<AssistantView> {
    return {
      ...this.held(batch),
      errorText: null,
      storageNote: null,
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
    const launcherState = this.launcherState(key);
    // Only the first read: what the launcher read may be old by the next.
    this.launcherRead = null;
    this.whenLoaded = [];
    this.update({
      generation,
      loaded: false,
      busy: false,
      errorText: null,
      state: launcherState,
      unreadable: 0,
      listSetAside: false,
      moving: null,
      readFailed: false,
      ...this.held({ from: 0, messages: [] }),
      composerClears: this.view.composerClears + 1,
      scrollRequests: this.view.scrollRequests + 1,
    });
    if (key === null) return;
    const store = this.options.store;
    // While an earlier layout's history moves, the list shows what has moved.
    const moving = (read: IndexRead) => {
      if (this.view.generation === generation && !this.view.loaded)
        this.update({ state: read.state, unreadable: read.unreadable, moving: read.moving });
    };
    const read = async () => {
      const index = await store.read(key, moving);
      const active = activeSession(index.state);
      const batch =
        active === undefined
          ? { from: 0, messages: [] }
          : await this.readBatchBefore(key, active.id, active.messageCount);
      return { index, batch };
    };
    read().then(
      ({ index, batch }) => {
        if (this.view.generation !== generation) return;
        const { state, unreadable, setAside } = index;
        this.update({ state, unreadable, listSetAside: setAside, moving: null, ...this.held(batch), loaded: true });
        const actions = this.whenLoaded;
        this.whenLoaded = [];
        for (const action of actions) action();
      },
      (error: unknown) => {
        if (this.view.generation !== generation) return;
        // The launcher's list goes: nothing done on it could be applied.
        this.whenLoaded = [];
        this.update({ errorText: errorText(error), readFailed: true, moving: null, state: emptySessionState() });
      },
    );
  }

  // Reads the stored list again after a read that failed.
  retryRead(): void {
    if (this.view.readFailed && this.config !== null) this.reset(null);
  }

  private afterLoad(action: () => void): void {
    if (this.config?.deploymentKey) this.whenLoaded.push(action);
  }

  // The list the launcher read for this key, until the panel's own read comes: only with no open
  // conversation, whose messages would otherwise be missing meanwhile.
  private launcherState(key: string | null): AssistantSessionState {
    const read = this.launcherRead;
    if (read === null || key === null || read.deploymentKey !== key || hasOpenConversation(read.state))
      return emptySessionState();
    return read.state;
  }

  // Ends everything of the current generation: late results are dropped.
  private abandonRun(config: AssistantConfiguration | null): void {
    this.view = { ...this.view, generation: this.view.generation + 1 };
    this.storeStreaming = null;
    for (const request of this.titleRequests) request.abort();
    this.titleRequests.clear();
    this.agent?.abort();
    this.agent = null;
    this.beforeRun = [];
    if (this.pageBatch !== null) this.endPageBatch(false);
    config?.cursor.cancel();
  }

  // The batch of a conversation's messages that ends before stored position `end`: it starts at its
  // first question, unless it holds none, then reaches further back (a few batches at most) for one.
  private async readBatchBefore(key: string, id: string, end: number): Promise<HeldMessages> {
    const store = this.options.store;
    let from = Math.max(0, end - MESSAGE_BATCH);
    let messages = (await store.readMessages(key, id, from, end)) as AgentMessage[];
    for (let reach = 1; from > 0; reach++) {
      const question = messages.findIndex((m) => m.role === "user");
      if (question >= 0) return { from: from + question, messages: messages.slice(question) };
      if (reach === 4) break;
      const before = Math.max(0, from - MESSAGE_BATCH);
      messages = [...((await store.readMessages(key, id, before, from)) as AgentMessage[]), ...messages];
      from = before;
    }
    return { from, messages };
  }

  // A run's requests read back, while each is prepared, the stored messages before `base` that
  // it may still carry; the agent itself holds only what the view held.
  private earlierForRequests(
    key: string,
    id: string,
    base: number,
    limits: ReturnType<typeof modelLimits>,
  ): ((messages: AgentMessage[]) => Promise<AgentMessage[]>) | undefined {
    if (base <= 0) return undefined;
    const store = this.options.store;
    const read = async (end: number, count: number) =>
      (await store.readMessages(key, id, end - count, end)) as Message[];
    const earlier: Message[] = [];
    return async (messages) =>
      (await withEarlierMessages(messages as Message[], base, limits, read, earlier)) as AgentMessage[];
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
            if (outcome === "trimmed") this.tellStorage("full", generation);
            else if (outcome === "withoutImages") this.tellStorage("image", generation);
          },
          (error: unknown) => {
            if (isRoomError(error)) this.tellStorage("failed", generation);
            else if (this.view.generation === generation) this.update({ errorText: errorText(error) });
          },
        );
    }
    this.update({ ...extra, state });
  }

  private tellStorage(note: StorageNote, generation: number): void {
    if (this.storageTold.has(note) || this.view.generation !== generation) return;
    this.storageTold.add(note);
    this.update({ storageNote: note });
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
