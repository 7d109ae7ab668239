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
//   storageNotes (what storage did instead of storing, said each time it happens: "full", older
//     screenshots' images were removed to make room (said at the removal, whether or not the write
//     was then stored); "image", a screenshot was stored without its image (both only when storage
//     named its quota); "failed" and "changeFailed", messages or a change could not be stored: they
//     stay on the page, are written with the next change or by a retry of their own, and the note
//     goes once all is stored;
//     "moveStopped", the move of earlier conversations could go no further for now. Opening a
//     conversation clears "full" and "image"),
//   unreadable (stored conversations that could not be read: not listed), listSetAside (the
//     stored list could not be read: kept aside, a new one begun), keptUnreadable (changes a page
//     going away kept that could not be read: not stored, kept as they are), moving (an earlier layout's
//     history is being moved: how far; the list shows what has moved), readFailed (the stored
//     list could not be read at all: retryRead() tries again),
//   escapeArmed (one Escape taken: the next within two seconds stops the run).
//
// listSessions(view.state, search) from sessions/session-state gives the history list.
//
// view.state is the small index of the conversations; of the open conversation only its latest
// batch of messages is read when it opens, and each batch before it when the user scrolls to it.
// A model request carries as many earlier stored messages as fit it (agent/model-context), read
// back from the store while it is prepared. Each message is stored when it ends, the reply being
// streamed when the page goes away.
//
// Results that arrive after a reset (generation moved on) are dropped.
//
// This is the view's store; its jobs beside it: a prompt's run (run-recorder.ts), the queue of
// writes to the conversation store (session-writer.ts), titles (title-requests.ts), Escape and
// the page-tool batches (run-escape.ts), reads of stored messages (conversation-reads.ts).
import type { Agent, AgentMessage } from "@earendil-works/pi-agent-core";
import { errorText as sharedErrorText } from "../../shared/error-text";
import { openPlayerSettings, randomUuidV4 } from "../player-calls/player-bridge";
import type { PlayerAiSettings } from "../mount/settings-snapshot";
import type { PageCursor } from "../page/page-cursor";
import {
  activeSession,
  emptySessionState,
  hasOpenConversation,
  newSession,
  updateSession,
  type AssistantSessionState,
  type AssistantSession,
  type IndexRead,
  type LauncherIndexRead,
  type StoredMessage,
} from "../sessions/session-state";
import { indexedDbSessionStore, refusalOf, type AssistantSessionStore } from "../sessions/session-store";
import { provisionalSessionTitle } from "./session-title";
import { createAssistantAgent } from "./assistant-agent";
import { assistantModel, modelStreamFunction, type ModelStreamFunction } from "./assistant-model";
import type { AssistantConfiguration, AssistantView, RunWatcher, StorageNote } from "./controller-types";
import { earlierForRequests, readBatchBefore, type HeldMessages } from "./conversation-reads";
import { modelLimits } from "./model-context";
import { RunEscape } from "./run-escape";
import { RunRecorder, type RunHost } from "./run-recorder";
import { SessionWriter, type SavedChange, type WriteAnswer } from "../sessions/session-writer";
import { TitleRequests } from "./title-requests";
import type { BuildTools } from "./tool-registry";

export type { AssistantConfiguration, AssistantView, RunCursor, RunWatcher, StorageNote } from "./controller-types";
export { MESSAGE_BATCH } from "./conversation-reads";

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

// A page whose beforeunload came and which is still here this long later was not left after all
// (its navigation refused): what ends a run from then on is its own.
export const LEAVING_LIMIT_MS = 5_000;

// An error's string form ("Error: …"); a text the bridge rejects with is shown as it is.
const errorText = (error: unknown) => sharedErrorText(error, { withName: true });

export class AssistantController {
  private readonly options: Required<AssistantControllerOptions>;
  private config: AssistantConfiguration | null = null;
  private configText = "";
  private view: AssistantView;
  private readonly listeners = new Set<() => void>();
  private readonly runWatchers = new Set<RunWatcher>();
  private readonly writer: SessionWriter;
  private readonly titles = new TitleRequests();
  private readonly escape: RunEscape;
  private run: RunRecorder | null = null;
  private attention = false;
  private markingRead = false;
  private disposed = false;
  // From the page's beforeunload until it shows again (a page kept for back/forward) or, when the
  // navigation was refused after all, until LEAVING_LIMIT_MS have passed.
  private leaving = false;
  private leavingTimer: ReturnType<typeof setTimeout> | null = null;
  // Which open of a conversation may still show its messages.
  private opening = 0;
  // The stored position of view.messages[0] in the open conversation.
  private heldFrom = 0;
  // The read of the batch before what is held, while one runs.
  private earlierRead: Promise<void> | null = null;
  // The launcher's read of the index, until the first reset has used it.
  private launcherRead: LauncherIndexRead | null;
  // What the user did on the launcher's list before the panel's own read came: done once it has.
  private whenLoaded: (() => void)[] = [];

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
    this.writer = new SessionWriter(this.options.store);
    this.escape = new RunEscape({
      busy: () => this.view.busy,
      armed: () => this.view.escapeArmed,
      setArmed: (escapeArmed) => this.update({ escapeArmed }),
      stopRun: () => this.stopRun(),
      tell: (moment) => this.tell(moment),
    });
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
      storageNotes: [],
      unreadable: 0,
      listSetAside: false,
      keptUnreadable: 0,
      moving: null,
      readFailed: false,
      escapeArmed: false,
    };
    document.addEventListener("visibilitychange", this.onVisibilityChange);
    window.addEventListener("pagehide", this.onPageHide);
    // WebKit aborts a document's transactions once it is hidden for good: what the page holds is
    // stored while a navigation away still waits for its answer.
    window.addEventListener("beforeunload", this.onPageHide);
    window.addEventListener("pageshow", this.onPageShow);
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
    window.removeEventListener("beforeunload", this.onPageHide);
    window.removeEventListener("pageshow", this.onPageShow);
    if (this.leavingTimer !== null) clearTimeout(this.leavingTimer);
    // The panel goes with its page (the mount unmounts it at pagehide): what it holds is stored first.
    this.storeBeforeLeaving();
    this.writer.dispose();
    this.abandonRun(this.config);
    this.escape.disarm();
    this.listeners.clear();
    this.runWatchers.clear();
  }

  // Resolves when every queued write has been tried.
  flushWrites(): Promise<void> {
    return this.writer.flushed();
  }

  async sendPrompt(composerText: string): Promise<void> {
    const text = composerText.trim();
    const config = this.config;
    const key = config?.deploymentKey ?? null;
    const ai = config?.ai ?? null;
    if (text === "" || !this.view.loaded || this.view.busy || ai === null || key === null || config === null) return;
    const generation = this.view.generation;
    const open = activeSession(this.view.state);
    // The agent starts from what the view holds of the open conversation, stored from `base` on;
    // a request reads back what it may carry of the messages before.
    const history = open === undefined ? [] : this.view.messages;
    const base = open === undefined ? 0 : this.heldFrom;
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
    // A new conversation for a first question, open at once under a provisional title.
    const session = open ?? newSession(this.options.newId(), provisionalSessionTitle(text), this.options.now());
    let agent: Agent;
    try {
      agent = this.createAgent(config, ai, key, session.id, history, base, generation);
    } catch (error) {
      // A conversation made for this send stays, empty.
      if (open === undefined)
        this.save({
          ...this.view.state,
          sessions: [...this.view.state.sessions, session],
          activeSessionId: session.id,
        });
      this.update({ errorText: errorText(error), busy: false, messages: history });
      return;
    }
    this.saveQuestion(open === undefined, session, history, base, question);
    config.cursor.begin();
    const run = new RunRecorder(this.runHost, {
      agent,
      generation,
      sessionId: session.id,
      history,
      base,
      question,
      cursor: config.cursor,
    });
    this.run = run;
    this.tell("runStarted");
    if (open === undefined) this.startTitle(ai, key, session, text, generation);
    await run.prompt();
    if (this.run === run) this.run = null;
  }

  stopRun(): void {
    this.run?.stop();
    this.config?.cursor.cancel();
  }

  // Two Escapes within two seconds stop the run; one arms.
  pressEscape(): void {
    this.escape.press();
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
    this.readLatest(key, id).then(
      ({ length, batch }) => {
        if (this.view.generation !== generation || this.opening !== opening || this.view.busy) return;
        if (!this.view.state.sessions.some((s) => s.id === id)) return;
        this.save(withLength({ ...this.view.state, activeSessionId: id }, id, length), this.openedView(batch));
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
    const read = readBatchBefore(this.writer, key, session.id, end).then(
      (batch) => {
        if (this.view.generation !== generation || this.opening !== opening || this.heldFrom !== end) return;
        if (activeSession(this.view.state)?.id !== session.id) return;
        const earlier = batch.messages;
        this.heldFrom = batch.from;
        this.run?.prepend(earlier);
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

  // Reads the stored list again after a read that failed.
  retryRead(): void {
    if (this.view.readFailed && this.config !== null) this.reset(null);
  }

  // What a run may do to the view.
  private readonly runHost: RunHost = {
    view: () => this.view,
    update: (change) => this.update(change),
    save: (state, extra, parts) => this.save(state, extra, parts),
    tell: (moment) => this.tell(moment),
    endPageBatch: (tellWatchers) => this.escape.endPageBatch(tellWatchers),
    errorText,
    now: () => this.options.now(),
    leaving: () => this.leaving,
  };

  // The question is saved with the send, in the change that makes its conversation when it is the
  // first: a page that goes away at once keeps both, or neither.
  private saveQuestion(
    created: boolean,
    session: AssistantSession,
    history: readonly AgentMessage[],
    base: number,
    question: AgentMessage,
  ): void {
    const sessionId = session.id;
    const count = base + history.length + 1;
    const now = this.options.now();
    const state = created
      ? {
          ...this.view.state,
          sessions: [...this.view.state.sessions, session],
          activeSessionId: sessionId,
        }
      : this.view.state;
    this.save(
      updateSession(state, sessionId, (s) => ({ ...s, updatedAt: now, messageCount: count })),
      {},
      { messages: { sessionId, from: base, list: [...history, question] as StoredMessage[], rewrite: count - 1 } },
    );
  }

  // The agent of one run, with the tools for this page; throws what building them throws.
  private createAgent(
    config: AssistantConfiguration,
    ai: PlayerAiSettings,
    key: string,
    sessionId: string,
    history: readonly AgentMessage[],
    base: number,
    generation: number,
  ): Agent {
    const tools = this.options.buildTools({
      host: config.host,
      cursor: config.cursor as PageCursor,
      deploymentKey: key,
      imageSupport: ai.input.includes("image"),
      pageBatches: () => this.escape.startPageBatch(() => this.view.generation === generation),
    });
    return createAssistantAgent(
      ai,
      key,
      tools,
      history,
      this.options.streamFunction(key),
      earlierForRequests(this.writer, key, sessionId, base, modelLimits(assistantModel(ai))),
    );
  }

  // The model's title replaces the provisional one, unless the user renamed the conversation meanwhile.
  private startTitle(
    ai: PlayerAiSettings,
    key: string,
    session: AssistantSession,
    text: string,
    generation: number,
  ): void {
    const current = () => this.view.generation === generation;
    this.titles.start(
      ai,
      key,
      text,
      this.options.streamFunction(key),
      (title) => {
        if (!current()) return;
        const now = this.view.state.sessions.find((s) => s.id === session.id);
        if (now === undefined || now.title !== session.title) return;
        this.save(updateSession(this.view.state, session.id, (s) => ({ ...s, title })));
      },
      (error) => {
        if (current()) this.update({ errorText: errorText(error) });
      },
    );
  }

  // The messages held of the open conversation, from stored position `from` on.
  private held(batch: HeldMessages): Partial<AssistantView> {
    this.heldFrom = batch.from;
    this.earlierRead = null;
    return { messages: batch.messages, hasEarlierMessages: batch.from > 0 };
  }

  // A conversation's length as the panel holds it (what is stored, and what is not yet past it) and
  // its latest batch.
  private async readLatest(key: string, id: string): Promise<{ length: number; batch: HeldMessages }> {
    const length = await this.writer.readLength(key, id);
    return { length, batch: await readBatchBefore(this.writer, key, id, length) };
  }

  private openedView(batch: HeldMessages): Partial<AssistantView> {
    return {
      ...this.held(batch),
      errorText: null,
      storageNotes: this.view.storageNotes.filter((note) => note !== "full" && note !== "image"),
      composerClears: this.view.composerClears + 1,
      scrollRequests: this.view.scrollRequests + 1,
    };
  }

  private readonly onVisibilityChange = () => this.markRead();

  private readonly onPageHide = () => {
    this.leaving = true;
    if (this.leavingTimer !== null) clearTimeout(this.leavingTimer);
    this.leavingTimer = setTimeout(this.onPageShow, LEAVING_LIMIT_MS);
    this.storeBeforeLeaving();
  };

  private readonly onPageShow = () => {
    this.leaving = false;
    if (this.leavingTimer !== null) clearTimeout(this.leavingTimer);
    this.leavingTimer = null;
  };

  // The reply being streamed is stored as cut off, and everything not stored yet is written with
  // requests made at once: no later task of a page going away may run.
  private storeBeforeLeaving(): void {
    this.run?.storeStreaming();
    const key = this.config?.deploymentKey ?? null;
    if (key !== null) this.writer.storeNow(key);
  }

  private tell(moment: keyof RunWatcher): void {
    for (const watcher of [...this.runWatchers]) watcher[moment]?.();
  }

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
      keptUnreadable: 0,
      moving: null,
      readFailed: false,
      storageNotes: key === null ? [] : this.keptNotes(key),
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
      if (active === undefined) return { index, state: index.state, batch: { from: 0, messages: [] } };
      const { length, batch } = await this.readLatest(key, active.id);
      return { index, state: withLength(index.state, active.id, length), batch };
    };
    read().then(
      ({ index, state, batch }) => {
        if (this.view.generation !== generation) return;
        const { unreadable, setAside, moveStopped, keptUnreadable } = index;
        // A move that could go no further for lack of room says so; any other failure is shown as it is.
        const stopped = moveStopped !== undefined;
        const refused = stopped && refusalOf(moveStopped) !== null;
        this.update({
          state,
          unreadable,
          listSetAside: setAside,
          keptUnreadable: keptUnreadable ?? 0,
          moving: null,
          ...this.held(batch),
          loaded: true,
          storageNotes: refused ? [...this.keptNotes(key), "moveStopped"] : this.keptNotes(key),
          ...(stopped && !refused ? { errorText: errorText(moveStopped) } : {}),
        });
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
    this.titles.abortAll();
    this.run?.stop();
    this.run = null;
    this.escape.endPageBatch(false);
    config?.cursor.cancel();
  }

  // Replaces the state at once and queues a write of this index and of the messages given. The
  // write is queued before the view changes: a save that the change itself causes (marking the
  // conversation read) must be written after this one. Each write is small, so the queue empties
  // within moments of a change.
  private save(
    state: AssistantSessionState,
    extra: Partial<AssistantView> = {},
    parts: Omit<SavedChange, "state"> = {},
  ): void {
    const key = this.config?.deploymentKey ?? null;
    if (key !== null) {
      const generation = this.view.generation;
      this.writer.queue(key, { ...parts, state }, (answer) => this.written(answer, key, generation));
    }
    this.update({ ...extra, state });
  }

  // The notes that still hold for a key: what is not stored yet stays said.
  private keptNotes(key: string): StorageNote[] {
    if (!this.writer.holdsUnstored(key)) return [];
    return this.view.storageNotes.filter((note) => note === "failed" || note === "changeFailed");
  }

  // A write's outcome, said each time, in the generation that asked for it: a refusal's note stays
  // until everything is stored.
  private written(answer: WriteAnswer, key: string, generation: number): void {
    if (this.view.generation !== generation || this.disposed) return;
    const failed = (note: StorageNote) => note === "failed" || note === "changeFailed";
    let notes = answer.unstored ? [...this.view.storageNotes] : this.view.storageNotes.filter((n) => !failed(n));
    for (let note of answer.notes) {
      if (note === "failed" && !this.writer.holdsUnstoredMessages(key)) note = "changeFailed";
      if (failed(note)) notes = notes.filter((n) => !failed(n));
      if (!notes.includes(note)) notes.push(note);
    }
    const error = answer.error !== undefined ? { errorText: errorText(answer.error) } : {};
    if (
      answer.error !== undefined ||
      notes.length !== this.view.storageNotes.length ||
      notes.some((n, i) => n !== this.view.storageNotes[i])
    )
      this.update({ storageNotes: notes, ...error });
  }

  private update(change: Partial<AssistantView>): void {
    const next = { ...this.view, ...change };
    // Any change of busy ends the armed state.
    if (next.busy !== this.view.busy) {
      next.escapeArmed = false;
      this.escape.disarm();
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

// The state with a conversation's message count as read from what is stored.
function withLength(state: AssistantSessionState, id: string, length: number): AssistantSessionState {
  const session = state.sessions.find((s) => s.id === id);
  if (session === undefined || session.messageCount === length) return state;
  return updateSession(state, id, (s) => ({ ...s, messageCount: length }));
}
