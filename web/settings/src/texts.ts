// Every text the settings page shows of its own, in both languages.

const zh = {
  nearbyDevices: "附近设备",
  searchDevices: "搜索设备",
  unsavedChanges: "有未保存的修改",
  working: "正在处理…",
  discard: "放弃修改",
  continueEditing: "继续编辑",
  unsavedHint: "离开将放弃这次修改。",
  noModels: "没有找到可用模型，请检查服务地址和密钥。",
  undo: "撤销",
  keyWillClear: "保存后清除密钥",
  keyWillDisable: "保存后清除密钥并关闭助手",
  enableAssistant: "启用操作助手",
  display: "显示",
  device: "设备",
  saved: "已保存",
  save: "保存",
  settings: "设置",
  diagnostics: "问题详情",
  notConfigured: "此操作屏尚未配置",
  notConfiguredHint: "请联系现场调试人员完成配置。",
  reconnecting: "正在重新连接…",
  maintenanceRequired: "请联系维护人员",
  deviceChanged: "连接的设备已更换",
  deviceChangedHint: "当前地址对应的设备与上次不同。请核对设备身份，确认后重新连接。",
  acceptDeviceChange: "已核对，允许连接新设备",
  copyDetails: "复制问题信息",
  copied: "已复制",
  back: "返回操作屏",
  runtime: "设备地址",
  runtimeDiscoveryEmpty: "未发现附近设备",
  language: "界面语言",
  theme: "外观",
  light: "浅色",
  dark: "深色",
  system: "跟随系统",
  chinese: "中文",
  english: "English",
  ai: "操作助手",
  provider: "供应商",
  search: "搜索",
  noMatches: "没有匹配项",
  customService: "自定义服务",
  keyRequired: "请填写此供应商的密钥。",
  endpoint: "模型服务地址",
  api: "API 类型",
  responses: "Responses",
  completions: "Chat Completions",
  apiKey: "API Key",
  clearKey: "清除密钥",
  keySaved: "已设置",
  refresh: "刷新模型",
  model: "模型",
  selectModel: "选择模型",
  connect: "连接",
  connecting: "正在连接",
  runtimePlaceholder: "输入设备地址",
  connectionFailed: "操作屏暂不可用",
  loading: "正在准备操作画面…",
  runtimeOriginInvalid: "请填写有效的设备地址，例如 http://192.168.1.10:9210，不包含页面路径。",
  modelEndpointInvalid: "请填写有效的模型服务地址，不包含账号密码、查询参数或页面锚点。",
  modelRequired: "请选择一个模型。",
  unknownError: "操作失败。",
} as const;

export type SettingsTextKey = keyof typeof zh;
export type SettingsText = Record<SettingsTextKey, string>;

const en: SettingsText = {
  nearbyDevices: "Nearby devices",
  searchDevices: "Search devices",
  unsavedChanges: "Unsaved changes",
  working: "Working…",
  discard: "Discard changes",
  continueEditing: "Keep editing",
  unsavedHint: "Leaving will discard your changes.",
  noModels: "No models found. Check the service address and API key.",
  undo: "Undo",
  keyWillClear: "Key will be cleared on save",
  keyWillDisable: "Saving will clear the key and turn off the assistant",
  enableAssistant: "Enable operator assistant",
  display: "Display",
  device: "Device",
  saved: "Saved",
  save: "Save",
  settings: "Settings",
  diagnostics: "Diagnostic details",
  notConfigured: "This operator screen is not configured",
  notConfiguredHint: "Please contact your commissioning technician.",
  reconnecting: "Reconnecting…",
  maintenanceRequired: "Please contact maintenance.",
  deviceChanged: "The connected device has changed",
  deviceChangedHint: "This address belongs to a different device. Verify its identity before reconnecting.",
  acceptDeviceChange: "Device verified — allow new connection",
  copyDetails: "Copy diagnostic information",
  copied: "Copied",
  back: "Back to operator screen",
  runtime: "Device address",
  runtimeDiscoveryEmpty: "No nearby devices found",
  language: "Language",
  theme: "Appearance",
  light: "Light",
  dark: "Dark",
  system: "System",
  chinese: "中文",
  english: "English",
  ai: "Operator assistant",
  provider: "Provider",
  search: "Search",
  noMatches: "No matches",
  customService: "Custom service",
  keyRequired: "Enter an API key for this provider.",
  endpoint: "Model endpoint",
  api: "API type",
  responses: "Responses",
  completions: "Chat Completions",
  apiKey: "API key",
  clearKey: "Clear key",
  keySaved: "Set",
  refresh: "Refresh models",
  model: "Model",
  selectModel: "Select a model",
  connect: "Connect",
  connecting: "Connecting to",
  runtimePlaceholder: "Enter device address",
  connectionFailed: "Operator screen unavailable",
  loading: "Preparing operator screen…",
  runtimeOriginInvalid: "Enter a device address such as http://192.168.1.10:9210 without a page path.",
  modelEndpointInvalid:
    "Enter an HTTP/HTTPS model service address without credentials, query parameters or a page anchor.",
  modelRequired: "Select a model.",
  unknownError: "The operation failed.",
};

export const SETTINGS_TEXT: { readonly zh: SettingsText; readonly en: SettingsText } = { zh, en };

export function isSettingsTextKey(value: string): value is SettingsTextKey {
  return Object.prototype.hasOwnProperty.call(en, value);
}

function preferredLanguageTag(): string {
  return typeof navigator === "undefined" ? "" : (navigator.language ?? "");
}

// "system" follows the webview's language tag; other values pass through.
export function resolveLanguage(language: string, tag: string = preferredLanguageTag()): string {
  if (language !== "system") return language;
  return tag.toLowerCase().startsWith("zh") ? "zh" : "en";
}

export function settingsTexts(language: string, tag?: string): SettingsText {
  return resolveLanguage(language, tag) === "zh" ? zh : en;
}
