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
    reading: "正在读取对话…",
    unread: "有未读的完成回复",
    viewFailed: "无法显示此视图：",
    storageFull: "存储空间已满：较早对话中的截图图像已删除，文字仍保留。",
    imageNotStored: "存储空间已满：一张截图的图像未能保存，文字仍保留。",
    storageFailed: "部分消息未能保存：存储拒绝了写入。它们仍在此页面上，下次更改时会再次尝试保存。",
    changeFailed: "一项更改未能保存：存储拒绝了写入。它仍在此页面上，下次更改时会再次尝试保存。",
    moveStopped: "存储空间已满：较早的对话未能全部迁移。已迁移的对话已列出，其余的将在下次打开页面时继续迁移。",
    unreadable: (n: number) => `${n} 个已保存的对话无法读取，未列出。`,
    listSetAside: "无法读取已保存的对话列表。它已被保留在一旁，并开始了新的列表。",
    moving: (done: number, total: number) => `正在迁移较早的对话… ${done} / ${total}`,
    readFailed: "无法读取已保存的对话：",
    retry: "重试",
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
    reading: "Reading conversations…",
    unread: "Unread completed reply",
    viewFailed: "This view could not be shown: ",
    storageFull: "Storage is full: screenshots in older conversations were removed; their text is kept.",
    imageNotStored: "Storage is full: a screenshot could not be stored; its text is kept.",
    storageFailed:
      "Some messages could not be stored: storage refused them. They stay on this page and are tried again with the next change.",
    changeFailed:
      "A change could not be stored: storage refused it. It stays on this page and is tried again with the next change.",
    moveStopped:
      "Storage is full: earlier conversations could not all be moved. Those moved are listed; the rest move at the next page load.",
    unreadable: (n: number) =>
      n === 1
        ? "1 stored conversation could not be read and is not listed."
        : `${n} stored conversations could not be read and are not listed.`,
    listSetAside: "The stored conversation list could not be read. It was kept aside and a new list begun.",
    moving: (done: number, total: number) => `Moving earlier conversations… ${done} of ${total}`,
    readFailed: "The stored conversations could not be read: ",
    retry: "Retry",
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
