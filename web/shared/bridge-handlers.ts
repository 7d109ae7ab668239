// The Player bridge's handlers by name: the one list of them. The build writes the native side's
// header from it (scripts/bridge-handlers-header.mjs), whose names the handler table in
// player/bridge/bridge_call.cpp must use one for one, else it does not compile. The page-bridge
// script, a classic script that imports nothing, writes its two report names out, typed by this list.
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
