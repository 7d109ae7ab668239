// Every visible text of the document reader, in Chinese and English.

export type ReaderLanguage = "zh" | "en";

export interface ReaderTexts {
  synced: string;
  offline: string;
  back: string;
  errorPrefix: string;
  retry: string;
  searchField: string;
  search: string;
  clear: string;
  matches: (total: number) => string;
  pdfHit: (page: number) => string;
  previous: string;
  next: string;
  noDocuments: string;
  loadingDocuments: string;
  /** While one opened document loads. */
  loadingDocument: string;
  loadingPdf: string;
  notDocument: string;
  pageField: string;
  zoom: string;
  fitWidth: string;
  noText: string;
  pdfCanvas: (page: number) => string;
  /** The page's scrolling area, which arrow keys scroll once it has the focus. */
  pageView: string;
  tooDeep: string;
  imageRefused: string;
  codeBlock: string;
}

const zh: ReaderTexts = {
  synced: "已与 Runtime 同步",
  offline: "离线缓存 · 当前部署版本未核实",
  back: "返回目录",
  errorPrefix: "文档加载失败：",
  retry: "重试",
  searchField: "搜索文档",
  search: "搜索",
  clear: "清除",
  matches: (total) => `找到 ${total} 处结果`,
  pdfHit: (page) => `第 ${page} 页`,
  previous: "上一页",
  next: "下一页",
  noDocuments: "此应用暂无文档",
  loadingDocuments: "正在加载文档…",
  loadingDocument: "正在加载文档…",
  loadingPdf: "正在加载 PDF…",
  notDocument: "此处支持 Markdown 和 PDF 文档。",
  pageField: "页码",
  zoom: "缩放",
  fitWidth: "适应宽度",
  noText: "此页没有可提取文字，需要 OCR 才能搜索正文。",
  pdfCanvas: (page) => `PDF 第 ${page} 页`,
  pageView: "页面视图",
  tooDeep: "此文档的引用、列表或 HTML 元素嵌套超过 32 层，无法显示。",
  imageRefused: "此页面的安全策略不允许显示文档中的图片。",
  codeBlock: "代码块",
};

const en: ReaderTexts = {
  synced: "Synced with Runtime",
  offline: "Offline cache · current deployment unverified",
  back: "Back to documents",
  errorPrefix: "Unable to load document: ",
  retry: "Retry",
  searchField: "Search documents",
  search: "Search",
  clear: "Clear",
  matches: (total) => (total === 1 ? "1 match" : `${total} matches`),
  pdfHit: (page) => `page ${page}`,
  previous: "Previous",
  next: "Next",
  noDocuments: "No documents for this app",
  loadingDocuments: "Loading documents…",
  loadingDocument: "Loading the document…",
  loadingPdf: "Loading PDF…",
  notDocument: "Use a Markdown or PDF document.",
  pageField: "Page",
  zoom: "Zoom",
  fitWidth: "Fit width",
  noText: "This page has no extractable text. OCR is required to search it.",
  pdfCanvas: (page) => `PDF page ${page}`,
  pageView: "Page view",
  tooDeep: "This document nests quotes, lists or HTML elements more than 32 levels deep and cannot be shown.",
  imageRefused: "This page's security policy does not allow the document's images to be shown.",
  codeBlock: "Code block",
};

// The reader takes the panel's language: "zh" is Chinese, anything else English.
export function readerTexts(language: string | undefined): ReaderTexts {
  return language === "zh" ? zh : en;
}

// The PDF view is also used on its own, where any "zh…" tag means Chinese.
export function pdfTexts(language: string | undefined): ReaderTexts {
  return language?.startsWith("zh") ? zh : en;
}
