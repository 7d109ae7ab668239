// One row per assistant tool: its name, the label the model is given, the panel's labels, the
// icon of its results, and which owner's factory builds it. The registry, the message groups
// and the tool-result view read these rows; nothing else names a tool's labels or icon, and a
// factory names its tools only by their rows' names (OwnerTools).
import type { AgentTool } from "@earendil-works/pi-agent-core";

export type ToolIcon = "pointer" | "camera";
export type ToolFactory = "page" | "manual";

export interface ToolDescriptor {
  name: string;
  label: string;
  labels: { zh: string; en: string };
  icon: ToolIcon;
  factory: ToolFactory;
}

export const ASSISTANT_TOOLS = [
  {
    name: "quinlet_ui",
    label: "Operate the page",
    labels: { zh: "页面操作", en: "Page operation" },
    icon: "pointer",
    factory: "page",
  },
  {
    name: "quinlet_capture",
    label: "Capture the screen",
    labels: { zh: "屏幕截图", en: "Screen capture" },
    icon: "camera",
    factory: "page",
  },
  {
    name: "quinlet_manual",
    label: "Consult app documents",
    labels: { zh: "查阅文档", en: "Consult documents" },
    icon: "pointer",
    factory: "manual",
  },
] as const satisfies readonly ToolDescriptor[];

export type ToolName = (typeof ASSISTANT_TOOLS)[number]["name"];

// A tool as its owner's factory builds it: the registry gives it the name and label of its row.
export type OwnerTool<TParameters extends object = object, TDetails = any> = Omit<
  AgentTool<TParameters, TDetails>,
  "name" | "label"
>;

// What one owner's factory answers: its tools keyed by their rows' names, every one of them and no
// other (tsc fails otherwise).
export type OwnerTools<F extends ToolFactory> = {
  [Row in (typeof ASSISTANT_TOOLS)[number] as Row["factory"] extends F ? Row["name"] : never]: OwnerTool<any>;
};

export function toolDescriptor(name: unknown): ToolDescriptor | undefined {
  return ASSISTANT_TOOLS.find((tool) => tool.name === name);
}
