// Written from the field tables (model/bridge_records.cpp, settings_results.cpp, settings_requests.cpp,
// manual_commands.cpp) and the AI transport event's keys (player/ai/ai_transport_event.cpp)
// by player/core/tools/web_record_keys.cpp: edit a table, then run
// `cmake --build build --target web_record_keys`. Each record's keys in table order, "optional" where it
// may be absent or null (a union's variant is "Union.variant", its tag first); web/shared/table-keys.ts
// checks a TypeScript type against them.
export interface RecordKeys {
  LoadFailureReport: {
    url: "required";
    message: "required";
  };
  NavigationErrorReport: {
    status: "required";
    url: "required";
  };
  PlayerScopeReport: {
    validationId: "required";
    currentKey: "optional";
    error: "optional";
  };
  PlayerAiTransportCommand: {
    action: "required";
    currentKey: "required";
    requestId: "required";
    body: "optional";
  };
  PlayerBridgeAiConfig: {
    provider: "required";
    api: "required";
    model: "required";
    reasoning: "required";
    input: "required";
    contextWindow: "required";
    maxTokens: "required";
  };
  PlayerBridgeConfig: {
    kind: "required";
    language: "required";
    theme: "required";
    ai: "optional";
  };
  PlayerStateSnapshot: {
    config: "required";
    hasApiKey: "required";
    secureStorageAvailable: "required";
    secureStorageError: "optional";
    view: "required";
    error: "optional";
  };
  PlayerConfig: {
    schemaVersion: "required";
    runtimeOrigin: "optional";
    runtimeIdentity: "optional";
    language: "required";
    theme: "required";
    ai: "optional";
  };
  RuntimeIdentity: {
    instanceId: "required";
    name: "required";
  };
  PlayerModelConfig: {
    enabled: "required";
    provider: "required";
    endpoint: "required";
    api: "required";
    model: "required";
  };
  PlayerAiModel: {
    id: "required";
    reasoning: "required";
    input: "required";
    contextWindow: "required";
    maxTokens: "required";
  };
  RuntimeConnectionError: {
    detail: "required";
    retryable: "required";
    identityChanged: "required";
  };
  DiscoveredRuntime: {
    instanceId: "required";
    name: "required";
    origins: "required";
  };
  "SavePlayerSettingsRequest.display": {
    section: "required";
    language: "required";
    theme: "required";
  };
  "SavePlayerSettingsRequest.device": {
    section: "required";
    runtimeOrigin: "required";
  };
  "SavePlayerSettingsRequest.assistant": {
    section: "required";
    ai: "optional";
    apiKeyUpdate: "required";
  };
  "ApiKeyUpdate.keep": {
    action: "required";
  };
  "ApiKeyUpdate.replace": {
    action: "required";
    value: "required";
  };
  "ApiKeyUpdate.clear": {
    action: "required";
  };
  DiscoverModelsRequest: {
    endpoint: "required";
    apiKey: "optional";
    useStoredApiKey: "required";
  };
  Command: {
    currentKey: "required";
    operation: "required";
  };
  "Operation.status": {
    action: "required";
  };
  "Operation.begin": {
    action: "required";
    version: "required";
    archiveSha256: "required";
  };
  "Operation.append": {
    action: "required";
    transferId: "required";
    data: "required";
  };
  "Operation.commit": {
    action: "required";
    transferId: "required";
  };
  "Operation.cancel": {
    action: "required";
    transferId: "required";
  };
  "Operation.file": {
    action: "required";
    version: "required";
    path: "required";
  };
  "Operation.read": {
    action: "required";
    version: "required";
    path: "required";
    startLine: "required";
    lineCount: "required";
    page: "optional";
  };
  "Operation.search": {
    action: "required";
    version: "required";
    query: "required";
    offset: "required";
    limit: "required";
  };
  "PlayerAiTransportEvent.response": {
    type: "required";
    requestId: "required";
    status: "required";
    headers: "required";
  };
  "PlayerAiTransportEvent.chunk": {
    type: "required";
    requestId: "required";
    chunk: "required";
  };
  "PlayerAiTransportEvent.end": {
    type: "required";
    requestId: "required";
  };
  "PlayerAiTransportEvent.error": {
    type: "required";
    requestId: "required";
    message: "required";
  };
}
