// What the launcher says, in both languages. The page-load script carries these alone; the panel's one
// table (../texts.ts) takes them in, so the panel reads them there like every other text.
export const launcherTexts = {
  zh: {
    open: "打开应用助手",
    unread: "有未读的完成回复",
  },
  en: {
    open: "Open app assistant",
    unread: "Unread completed reply",
  },
} as const;
