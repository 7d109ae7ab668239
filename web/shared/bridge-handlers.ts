// The Player bridge's handlers by name, one line each as the native handler table has them
// (player/bridge/bridge_call.cpp). The page-bridge script, a classic script that imports
// nothing, writes its two report names out; a unit test holds all three lists together.
export const BRIDGE_HANDLERS = {
  manual: "quinletPlayerManual",
  aiTransport: "quinletPlayerAiTransport",
  capture: "quinletPlayerCapture",
  getAiConfig: "quinletPlayerGetAiConfig",
  getRuntimeIdentity: "quinletPlayerGetRuntimeIdentity",
  openSettings: "quinletPlayerOpenSettings",
  assistantPart: "quinletPlayerAssistantPart",
  reportAssistantRefusal: "quinletPlayerReportAssistantRefusal",
  reportLoadFailure: "quinletPlayerReportLoadFailure",
  reportNavigationError: "quinletPlayerReportNavigationError",
  reportCurrentScope: "quinletPlayerReportCurrentScope",
} as const;

export type BridgeHandlerName = (typeof BRIDGE_HANDLERS)[keyof typeof BRIDGE_HANDLERS];
