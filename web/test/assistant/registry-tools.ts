// The registry's tools for a test, built from its rows: each is the stub the test makes for its
// name, with the work of the tools the test drives itself overridden. A tool added to the registry
// needs no change in the tests that do not drive it.
import type { AgentTool } from "@earendil-works/pi-agent-core";
import { ASSISTANT_TOOLS, type OwnerTool, type ToolName } from "../../runtime-ai/agent/tool-descriptors";
import { registryTools } from "../../runtime-ai/agent/tool-registry";

export type { ToolName };

export const REGISTRY_TOOL_NAMES: ToolName[] = ASSISTANT_TOOLS.map((tool) => tool.name);

export function registryToolsFrom(
  stub: (name: string) => OwnerTool<any>,
  overrides: Partial<Record<ToolName, OwnerTool<any>["execute"]>> = {},
): AgentTool<any>[] {
  return registryTools(
    Object.fromEntries(
      REGISTRY_TOOL_NAMES.map((name) => {
        const tool = stub(name);
        const execute = overrides[name];
        return [name, execute === undefined ? tool : { ...tool, execute }];
      }),
    ),
  );
}
