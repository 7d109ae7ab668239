// Reply blocks share the page's main thread with the page itself. A task
// renders blocks as Markdown for at most `taskBudgetMs`; blocks past that show
// as their text and take their turn in later tasks, newest first (the end of
// the conversation is what the panel shows). A long conversation opened at
// once, or a burst of settled blocks, so never holds the page for long.

export const taskBudgetMs = 12;

let taskStart: number | null = null;
const waiting: { ready: () => void; live: boolean }[] = [];
let turnsQueued = false;

// Whether a block may be rendered as Markdown in the current task.
export function claimTurn(): boolean {
  const now = performance.now();
  if (taskStart === null) {
    taskStart = now;
    // The budget starts again with the next task.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => (taskStart = null);
    channel.port2.postMessage(null);
  }
  return now - taskStart < taskBudgetMs;
}

// Calls `ready` in a later task, within that task's budget; answers a cancel.
export function waitTurn(ready: () => void): () => void {
  const entry = { ready, live: true };
  waiting.push(entry);
  queueTurns();
  return () => void (entry.live = false);
}

function queueTurns() {
  if (turnsQueued) return;
  turnsQueued = true;
  setTimeout(takeTurns, 0);
}

function takeTurns() {
  turnsQueued = false;
  const start = performance.now();
  taskStart = start;
  while (waiting.length > 0 && performance.now() - start < taskBudgetMs) {
    const entry = waiting.pop()!;
    if (entry.live) entry.ready();
  }
  taskStart = null;
  if (waiting.length > 0) queueTurns();
}

// Blocks still waiting for their turn (for benchmarks and tests).
export function waitingTurns(): number {
  return waiting.filter((entry) => entry.live).length;
}
