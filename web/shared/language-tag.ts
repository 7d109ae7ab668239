// The language tag that marks the texts of a UI language ("zh" or "en") for screen readers and
// locale-aware formatting: "zh-CN" for Chinese, "en" for everything else.
export type LanguageTag = "zh-CN" | "en";

export function languageTag(language: string): LanguageTag {
  return language === "zh" || language === "zh-CN" ? "zh-CN" : "en";
}
