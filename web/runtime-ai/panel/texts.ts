// Every text the panel shows, in both languages.
export type PanelLanguage = "zh" | "en";

export const panelTexts = {
  zh: {
    title: "应用助手",
    open: "打开应用助手",
    close: "收起",
    new: "新对话",
    history: "历史对话",
    settings: "设置",
    unconfigured: "请先在 Player 设置中配置 AI。",
    remove: "删除",
    unread: "有未读的完成回复",
    viewFailed: "无法显示此视图：",
    storageFull: "存储空间已满：较早对话中的截图图像已删除，文字仍保留。",
  },
  en: {
    title: "App assistant",
    open: "Open app assistant",
    close: "Collapse",
    new: "New chat",
    history: "Chat history",
    settings: "Settings",
    unconfigured: "Configure AI in Player settings first.",
    remove: "Delete",
    unread: "Unread completed reply",
    viewFailed: "This view could not be shown: ",
    storageFull: "Storage is full: screenshots in older conversations were removed; their text is kept.",
  },
} as const;

export const frameTexts = {
  zh: {
    expand: "展开面板",
    restore: "恢复宽度",
    noApplication: "当前没有可用应用，请检查设备连接或应用部署。",
  },
  en: {
    expand: "Expand panel",
    restore: "Restore width",
    noApplication: "No application is available. Check the device connection or application deployment.",
  },
} as const;
