// The batch: a request's actions run in order, each followed by its delay,
// until one fails or the run is cancelled; then one snapshot of the page.
import { errorText } from "../../shared/error-text";
import type { PageOperator } from "./page-operator";
import type { PageAction, PageOperationRequest, PageOperationResult, PageStepResult, StepStatus } from "./page-types";

export const MAX_ACTIONS = 100;
export const DEFAULT_DELAY_MS = 100;
export const MAX_DELAY_MS = 60000;

const TOO_MANY_ACTIONS = `actions must be an array of at most ${MAX_ACTIONS} steps.`;
const BAD_DELAY = `delayMs must be an integer between 0 and ${MAX_DELAY_MS}.`;

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// Also run on the model's arguments as sent, before the tool library coerces them.
export function checkPageOperationRequest(request: PageOperationRequest): void {
  const actions = (request as { actions?: unknown }).actions;
  if (!Array.isArray(actions) || actions.length > MAX_ACTIONS) throw new Error(TOO_MANY_ACTIONS);
  for (const action of actions as PageAction[]) {
    const delay = action?.delayMs;
    if (delay !== undefined && !(Number.isInteger(delay) && delay >= 0 && delay <= MAX_DELAY_MS)) {
      throw new Error(BAD_DELAY);
    }
  }
}

// `acted`: told as each action's dispatch ends (or fails), in the same task, before the user's next key.
export async function runPageOperation(
  operator: PageOperator,
  request: PageOperationRequest,
  signal?: AbortSignal,
  acted?: () => void,
): Promise<PageOperationResult> {
  checkPageOperationRequest(request);
  let status: StepStatus = "completed";
  let completedSteps = 0;
  const steps: PageStepResult[] = [];
  for (const [index, action] of request.actions.entries()) {
    const record: PageStepResult = {
      step: index + 1,
      action: action.action,
      delayMs: action.delayMs ?? DEFAULT_DELAY_MS,
      status: "completed",
    };
    let phase: "action" | "delay" = "action";
    try {
      signal?.throwIfAborted();
      try {
        record.result = await operator.execute(action, signal);
      } finally {
        acted?.();
      }
      phase = "delay";
      await wait(record.delayMs, signal);
      signal?.throwIfAborted();
      completedSteps++;
      steps.push(record);
    } catch (error) {
      record.status = signal?.aborted ? "cancelled" : "failed";
      record.phase = phase;
      record.error = errorText(error);
      status = record.status;
      steps.push(record);
      break;
    }
  }
  if (signal?.aborted) status = "cancelled";
  const result: PageOperationResult = { status, completedSteps, steps };
  try {
    result.snapshot = operator.snapshot(request.snapshot?.ref);
  } catch (error) {
    result.snapshotError = errorText(error);
    if (result.status === "completed") result.status = "failed";
  }
  return result;
}
