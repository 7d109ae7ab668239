// The tools offered to the model, built anew for every user message. Every
// tool runs on its own: the library's default would run the calls of one
// reply at once, and two page operations must never interleave. Every tool
// ends when the run is stopped, even when what it awaits never settles.
import type { AgentTool } from "@earendil-works/pi-agent-core";
import type { PageCursor } from "../page/page-cursor";
import type { PageBatchWatch } from "../page/page-tools";
import { ASSISTANT_TOOLS, type OwnerTool, type OwnerTools, type ToolFactory, type ToolName } from "./tool-descriptors";

export { ASSISTANT_TOOLS };

export interface ToolContext {
  host: HTMLElement;
  cursor: PageCursor;
  deploymentKey: string;
  imageSupport: boolean;
  pageBatches?: PageBatchWatch;
}

// The factories of the tools' owners, named by the descriptors' factory column; the page factory
// answers its rows' tools by name, the manual factory its one tool.
export interface ToolFactories {
  createPageTools(
    host: HTMLElement,
    imageSupport: boolean,
    cursor: PageCursor,
    pageBatches?: PageBatchWatch,
  ): OwnerTools<"page">;
  createManualTool(deploymentKey: string, imageSupport: boolean): OwnerTool<any>;
}

export type BuildTools = (context: ToolContext) => AgentTool<any>[];

// The tool's work, or the signal's reason once the signal aborted and one more task has run: a
// tool that answers its abort at once keeps its own result (the page tool's cancelled steps),
// one whose work never settles (a page's evaluate awaiting for ever) still ends.
export function untilAborted<T>(work: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (signal === undefined) return work;
  return new Promise<T>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onAbort = () => {
      timer = setTimeout(() => reject(signal.reason), 0);
    };
    if (signal.aborted) onAbort();
    else signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => {
      clearTimeout(timer);
      signal.removeEventListener("abort", onAbort);
    });
  });
}

// Puts the tools in the registry's order with their rows' names and labels and sequential
// execution; a tool missing from the factories is an error of the build.
export function registryTools(tools: Partial<Record<ToolName, OwnerTool<any>>>): AgentTool<any>[] {
  return ASSISTANT_TOOLS.map(({ name, label }) => {
    const tool = tools[name];
    if (tool === undefined) throw new Error(`Player AI tool ${name} is missing.`);
    return {
      ...tool,
      name,
      label,
      executionMode: "sequential",
      execute: (id, args, signal, onUpdate) => untilAborted(tool.execute(id, args, signal, onUpdate), signal),
    };
  });
}

export function toolBuilder(factories: ToolFactories): BuildTools {
  return ({ host, cursor, deploymentKey, imageSupport, pageBatches }) => {
    const build: { [F in ToolFactory]: () => OwnerTools<F> } = {
      page: () => factories.createPageTools(host, imageSupport, cursor, pageBatches),
      manual: () => ({ quinlet_manual: factories.createManualTool(deploymentKey, imageSupport) }),
    };
    // Each owner's factory once, in the order of its first tool.
    const used = [...new Set(ASSISTANT_TOOLS.map((tool) => tool.factory))];
    return registryTools(Object.assign({}, ...used.map((factory) => build[factory]())));
  };
}
