// The model description and the stream function the client library gets.
// Every model request goes through native_transport; the library only ever
// sees the sentinel base URL and a placeholder key.
import { streamSimple as streamChatCompletions } from "@earendil-works/pi-ai/api/openai-completions";
import { streamSimple as streamResponses } from "@earendil-works/pi-ai/api/openai-responses";
import type {
  Api,
  AssistantMessageEvent,
  AssistantMessageEventStream,
  Model,
  SimpleStreamOptions,
  TranscriptContext,
} from "@earendil-works/pi-ai";
import { catalogModel } from "../../shared/provider-catalog";
import {
  NATIVE_API_KEY,
  NATIVE_MODEL_BASE_URL,
  REQUEST_ABORTED,
  native_transport,
} from "../player-calls/native-transport";
import { fitModelContext, modelLimits } from "./model-context";
import type { PlayerAiSettings } from "../mount/settings-snapshot";

export { NATIVE_API_KEY };

export function assistantModel(ai: PlayerAiSettings): Model<Api> {
  if (ai.provider === "custom") {
    return {
      id: ai.model,
      name: ai.model,
      provider: "quinlet-player",
      baseUrl: NATIVE_MODEL_BASE_URL,
      reasoning: ai.reasoning,
      input: [...ai.input],
      cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
      contextWindow: ai.contextWindow,
      maxTokens: ai.maxTokens,
      api: ai.api,
    };
  }
  const record = catalogModel(ai.provider, ai.model);
  if (record.api !== ai.api) throw new Error("Player model API does not match its provider catalog.");
  // A deep copy: the library may annotate the model, the catalogue stays as built.
  const model = structuredClone(record) as unknown as Model<Api>;
  model.baseUrl = NATIVE_MODEL_BASE_URL;
  return model;
}

export type ModelStreamFunction = (
  model: Model<Api>,
  context: TranscriptContext,
  options?: SimpleStreamOptions,
) => AssistantMessageEventStream;

const STREAMS: Partial<Record<string, ModelStreamFunction>> = {
  "openai-responses": streamResponses as ModelStreamFunction,
  "openai-completions": streamChatCompletions as ModelStreamFunction,
};

// The OpenAI client reports a failed fetch as "Connection error." with the
// cause appended; the user is shown the Player's own text instead.
const CONNECTION_PREFIX = "Connection error.: ";

function restorePlayerText(event: AssistantMessageEvent, failure: { message: string } | null): void {
  if (event.type !== "error") return;
  const message = event.error;
  // The client library and its OpenAI client word a stop each their own way.
  if (event.reason === "aborted") message.errorMessage = REQUEST_ABORTED;
  if (failure === null) return;
  if (message.errorMessage === `${CONNECTION_PREFIX}${failure.message}`) message.errorMessage = failure.message;
}

export function modelStreamFunction(
  deploymentKey: string,
  transport: (key: string) => typeof fetch = native_transport,
): ModelStreamFunction {
  return (model, context, options) => {
    const stream = STREAMS[model.api];
    if (stream === undefined) throw new Error(`Unsupported Player AI API '${model.api}'.`);
    const nativeFetch = transport(deploymentKey);
    let failure: Error | null = null;
    const recordingFetch: typeof fetch = async (input, init) => {
      try {
        return await nativeFetch(input, init);
      } catch (error) {
        failure = error instanceof Error ? error : new Error(String(error));
        throw error;
      }
    };
    // A retry would send the request twice and hide the Player's text.
    // Only what fits the body limit and the window is sent; the agent keeps every message.
    const fitted = { ...context, messages: fitModelContext(context.messages, modelLimits(model)) };
    const events = stream(model, fitted, {
      ...options,
      fetch: recordingFetch,
      maxRetries: 0,
    });
    // Events are pushed only after the request was prepared asynchronously,
    // so wrapping push here sees every one of them.
    const push = events.push.bind(events);
    events.push = (event: AssistantMessageEvent) => {
      restorePlayerText(event, failure);
      push(event);
    };
    return events;
  };
}
