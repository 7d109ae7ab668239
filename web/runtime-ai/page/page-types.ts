// The page tool's requests and results: a batch of actions, each step's outcome and the snapshot
// of the page that follows it.

export interface PageAction {
  action: string;
  ref?: string;
  target?: string;
  text?: string;
  value?: string;
  key?: string;
  checked?: boolean;
  x?: number;
  y?: number;
  code?: string;
  delayMs?: number;
}

export interface PageOperationRequest {
  actions: PageAction[];
  summary?: string;
  snapshot?: { ref?: string; geometry?: boolean };
}

export type StepStatus = "completed" | "failed" | "cancelled";

export type StepResult = { dispatched: string } | { result: unknown };

export interface PageStepResult {
  step: number;
  action: string;
  delayMs: number;
  status: StepStatus;
  result?: StepResult;
  phase?: "action" | "delay";
  error?: string;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SnapshotNode {
  ref: string;
  parent?: string;
  tag: string;
  role?: string;
  name: string;
  text?: string;
  value?: string;
  checked?: boolean;
  disabled: boolean;
  expanded?: string;
  placeholder?: string;
  box: Box;
  inViewport: boolean;
  scroll?: Box;
  frame?: string;
}

export interface DomSnapshot {
  url: string;
  title: string;
  viewport: { width: number; height: number };
  nodes: SnapshotNode[];
}

export interface PageOperationResult {
  status: StepStatus;
  completedSteps: number;
  steps: PageStepResult[];
  snapshot?: DomSnapshot;
  snapshotError?: string;
}
