// Reply blocks share the page's main thread with the page itself. A task
// renders blocks as Markdown for at most `taskBudgetMs`; blocks past that show
// as their text and take their turn in later tasks, newest first (the end of
// the conversation is what the panel shows). A long conversation opened at
// once, or a burst of settled blocks, so never holds the page for long.

export const taskBudgetMs = 12;

let taskStart: number | null = null;
// Cancelled entries stay until popped or swept; `live` counts the others.
let waiting: { ready: () => void; live: boolean }[] = [];
let live = 0;
let turnsQueued = false;

// While the user scrolls through a conversation, every frame brings other blocks into view: their
// Markdown would hold each frame of the scroll. They show as their text until it has stopped.
let heldUntil = -Infinity;

// No block takes its turn before `until` (a `performance.now()` time).
export function holdTurns(until: number): void {
  heldUntil = Math.max(heldUntil, until);
}

// Whether turns are held at `now`.
export function turnsHeld(now = performance.now()): boolean {
  return now < heldUntil;
}

// Whether a block may be rendered as Markdown in the current task.
export function claimTurn(): boolean {
  const now = performance.now();
  if (turnsHeld(now)) return false;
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
  // Blocks that come and go while turns are held (a long scroll) leave their entries behind.
  if (waiting.length > 2 * live + 64) waiting = waiting.filter((waiter) => waiter.live);
  waiting.push(entry);
  live++;
  queueTurns();
  return () => end(entry);
}

function end(entry: { live: boolean }): void {
  if (!entry.live) return;
  entry.live = false;
  live--;
}

function queueTurns() {
  if (turnsQueued) return;
  turnsQueued = true;
  setTimeout(takeTurns, 0);
}

function takeTurns() {
  const start = performance.now();
  if (turnsHeld(start)) {
    setTimeout(takeTurns, heldUntil - start);
    return;
  }
  turnsQueued = false;
  taskStart = start;
  while (waiting.length > 0 && performance.now() - start < taskBudgetMs) {
    const entry = waiting.pop()!;
    if (!entry.live) continue;
    end(entry);
    entry.ready();
  }
  taskStart = null;
  if (waiting.length > 0) queueTurns();
}

// Blocks still waiting for their turn (for benchmarks and tests).
export function waitingTurns(): number {
  return live;
}
