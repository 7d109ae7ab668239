// Written from the field tables (model/bridge_records.cpp) by player/core/tools/web_record_keys.cpp:
// edit a table, then run `cmake --build build --target web_record_keys`. Each record's keys in table
// order, "optional" where it may be absent or null; web/shared/table-keys.ts checks a type against them.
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
}
