// One agent per user message: the conversation's messages the panel holds as
// history, the fixed prompt, the tools of this message and every request
// through the Player. `transformContext` may add to a request what the agent
// does not hold (earlier stored messages).
import { Agent, type AgentMessage, type AgentTool } from "@earendil-works/pi-agent-core";
import type { PlayerAiSettings } from "../mount/settings-snapshot";
import { assistantModel, modelStreamFunction, NATIVE_API_KEY, type ModelStreamFunction } from "./assistant-model";
import { assistant_system_prompt } from "./system-prompt";

export function createAssistantAgent(
  ai: PlayerAiSettings,
  deploymentKey: string,
  tools: AgentTool<any>[],
  messages: readonly AgentMessage[] = [],
  streamFunction: ModelStreamFunction = modelStreamFunction(deploymentKey),
  transformContext?: (messages: AgentMessage[], signal?: AbortSignal) => Promise<AgentMessage[]>,
): Agent {
  return new Agent({
    initialState: {
      systemPrompt: assistant_system_prompt,
      model: assistantModel(ai),
      thinkingLevel: "off",
      tools,
      messages: [...messages],
    },
    streamFn: streamFunction,
    transformContext,
    getApiKey: () => NATIVE_API_KEY,
  });
}

// What the panel shows and the store keeps: no system messages, plus the
// reply being streamed.
export function visibleMessages(agent: Agent): AgentMessage[] {
  const { messages, streamingMessage } = agent.state;
  const visible: AgentMessage[] = messages.filter((m) => m.role !== "system");
  if (streamingMessage !== undefined) visible.push(streamingMessage);
  return visible;
}
