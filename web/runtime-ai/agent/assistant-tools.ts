// The registry bound to the real tools: what the panel hands the controller.
import { createManualTool } from "../manual/manual-tool";
import { createPageTools } from "../page/page-tools";
import { toolBuilder } from "./tool-registry";

export const buildAssistantTools = toolBuilder({
  createPageTools,
  createManualTool,
});
