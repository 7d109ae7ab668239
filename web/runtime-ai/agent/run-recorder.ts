// One prompt's run of the agent, recorded as it goes: the view shows the agent's messages as they
// change, and each message is stored when it ends, so that what was said survives the page; the
// reply being streamed is stored as cut off when the page goes away. The controller starts a run
// and forgets it when prompt() resolves; a reset (generation moved on) leaves it to end unseen.
import type { Agent, AgentMessage } from "@earendil-works/pi-agent-core";
import { updateSession, type AssistantSessionState, type StoredMessage } from "../sessions/session-state";
import type { SavedChange } from "../sessions/session-writer";
import { visibleMessages } from "./assistant-agent";
import type { AssistantView, RunCursor, RunWatcher } from "./controller-types";

// What a run needs of the controller.
export interface RunHost {
  view(): AssistantView;
  update(change: Partial<AssistantView>): void;
  save(state: AssistantSessionState, extra?: Partial<AssistantView>, parts?: Omit<SavedChange, "state">): void;
  tell(moment: keyof RunWatcher): void;
  // Ends the page-tool batch under way, if any; the watchers hear of it when `tellWatchers`.
  endPageBatch(tellWatchers: boolean): void;
  errorText(error: unknown): string;
  now(): number;
  // The page is going away: what ends the run now is its leaving.
  leaving(): boolean;
}

export interface RunPlan {
  agent: Agent;
  // The view's generation the run belongs to.
  generation: number;
  sessionId: string;
  // What the view held of the open conversation when the run began, stored from `base` on.
  history: readonly AgentMessage[];
  base: number;
  question: AgentMessage;
  cursor: RunCursor;
}

// A reply stored as the page went away before it ended: shown as cut off, and, as a stopped
// reply is, not sent to the model again.
function cutOff(message: AgentMessage): AgentMessage {
  return message.role === "assistant" ? ({ ...message, stopReason: "aborted", cutOff: true } as AgentMessage) : message;
}

// A reply that ended as the page went away: what it failed with then (the Player's request closed
// with the page, the scope check's fetch cancelled by the navigation) is the leaving, not a fault of
// its own, and is stored as cut off.
function endedByLeaving(message: AgentMessage): AgentMessage {
  if (message.role !== "assistant" || (message.stopReason !== "error" && message.stopReason !== "aborted"))
    return message;
  const { errorMessage: _error, ...rest } = message;
  return { ...rest, stopReason: "aborted", cutOff: true } as AgentMessage;
}

// Where the page was left before the model's next answer began (the question, or a tool's result,
// is the run's last message): the answer that never came, stored as cut off with nothing in it.
function cutOffBeforeAnswer(timestamp: number): AgentMessage {
  const counts = { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 };
  return {
    role: "assistant",
    content: [],
    api: "",
    provider: "",
    model: "",
    usage: { ...counts, totalTokens: 0, cost: { ...counts, total: 0 } },
    stopReason: "aborted",
    cutOff: true,
    timestamp,
  } as AgentMessage;
}

function lastMessageCompleted(messages: readonly AgentMessage[]): boolean {
  const last = messages.at(-1);
  return last?.role === "assistant" && last.stopReason !== "aborted" && last.stopReason !== "error";
}

export class RunRecorder {
  // Messages read in front of the agent's own history while it runs: shown before its messages.
  private before: readonly AgentMessage[] = [];
  // How many of the agent's messages are stored; the store writes from the first it lacks, so one
  // refused write leaves no hole: the next writes it.
  private stored: number;
  private ended = false;
  private readonly unsubscribe: () => void;

  constructor(
    private readonly host: RunHost,
    private readonly plan: RunPlan,
  ) {
    // The question was saved with the send.
    this.stored = plan.history.length + 1;
    const { agent } = plan;
    this.unsubscribe = agent.subscribe((event) => {
      if (!this.current()) return;
      this.host.update({ messages: this.shown() });
      // The run's first steps go over the whole conversation: the question is shown in a task of
      // its own first. The agent waits for this; a stop meanwhile ends the run as it would later.
      if (event.type === "agent_start") return new Promise<void>((resolve) => setTimeout(resolve, 0));
      if (event.type === "message_end") {
        const ended = agent.state.messages.filter((m) => m.role !== "system");
        this.store(ended);
        this.stored = ended.length;
      }
    });
  }

  // Runs the prompt to its end, whatever it ends with; the view shows the end unless a reset came.
  async prompt(): Promise<void> {
    const { agent, question } = this.plan;
    let succeeded = false;
    try {
      await agent.prompt(question);
      succeeded = agent.state.errorMessage === undefined;
    } catch (error) {
      if (this.current()) this.host.update({ errorText: this.host.errorText(error) });
    } finally {
      this.unsubscribe();
      this.ended = true;
      // A batch whose work never settled ends with the run.
      this.host.endPageBatch(this.current());
      if (this.current()) {
        this.plan.cursor.finish();
        const messages = visibleMessages(agent);
        const unread = succeeded && lastMessageCompleted(messages);
        this.store(messages, { messages: this.shown(true), busy: false }, { updatedAt: this.host.now(), unread });
        this.before = [];
        this.host.tell("runEnded");
      }
    }
  }

  stop(): void {
    this.plan.agent.abort();
  }

  // Messages read from the store in front of what is shown.
  prepend(earlier: readonly AgentMessage[]): void {
    this.before = [...earlier, ...this.before];
  }

  // The run so far is stored as cut off: the reply half-way, or, while a tool works, the reply that
  // called it (whose step then shows as stopped, not in progress), or, while the model has not begun
  // its next answer, an empty answer marked cut off after the question or the tool's result. If the
  // page comes back and the run goes on, its next messages write it again.
  storeStreaming(): void {
    const { agent, history, question } = this.plan;
    if (this.ended || !this.current()) return;
    const visible = visibleMessages(agent);
    // The question is stored from the send on, taken in by the agent or not.
    const run = visible.length > history.length ? visible : [...visible, question];
    const last = run[run.length - 1];
    if (last.role === "assistant") {
      if (agent.state.streamingMessage === undefined && last.stopReason !== "toolUse") return;
      this.store([...run.slice(0, -1), cutOff(last)], {}, {}, run.length - 1);
      // The page may stay after all (a navigation refused, say): the run's next write stores the
      // reply again, whole.
      this.stored = Math.min(this.stored, run.length - 1);
      return;
    }
    this.store([...run, cutOffBeforeAnswer(this.host.now())], {}, {}, run.length);
    // The answer, if it still comes, takes the mark's place.
    this.stored = Math.min(this.stored, run.length);
  }

  private current(): boolean {
    return this.host.view().generation === this.plan.generation;
  }

  // Until the agent has taken the question in, the view keeps it at the end.
  private shown(taken = false): readonly AgentMessage[] {
    const { agent, history, question } = this.plan;
    const visible = visibleMessages(agent);
    const run = taken || visible.length > history.length ? visible : [...visible, question];
    return this.before.length === 0 ? run : [...this.before, ...run];
  }

  // Stores the run's messages from the first the store lacks; the conversation's time moves with
  // what is stored.
  // `changed` is the first of them that changed, when one the store holds did.
  private store(
    messages: readonly AgentMessage[],
    extra: Partial<AssistantView> = {},
    ended = {},
    changed = messages.length,
  ): void {
    const { sessionId, base } = this.plan;
    if (this.host.leaving() && messages.length > 0)
      messages = [...messages.slice(0, -1), endedByLeaving(messages[messages.length - 1])];
    const rewrite = base + Math.min(this.stored, messages.length, changed);
    this.host.save(
      updateSession(this.host.view().state, sessionId, (s) => ({
        ...s,
        updatedAt: this.host.now(),
        ...ended,
        messageCount: base + messages.length,
      })),
      extra,
      { messages: { sessionId, from: base, list: messages as readonly StoredMessage[], rewrite } },
    );
  }
}
