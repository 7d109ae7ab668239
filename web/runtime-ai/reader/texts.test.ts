import { expect, it } from "vitest";
import { readerTexts } from "./texts";

it.each([
  ["en", 0, "0 matches"],
  ["en", 1, "1 match"],
  ["en", 2, "2 matches"],
  ["zh", 1, "找到 1 处结果"],
] as const)("%s: %i hits read %s", (language, total, text) => {
  expect(readerTexts(language).matches(total)).toBe(text);
});
