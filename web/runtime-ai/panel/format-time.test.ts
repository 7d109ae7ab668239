import { describe, expect, it } from "vitest";
import { formatClockTime, formatExactTime, formatRelativeTime } from "./format-time";

describe("formatRelativeTime", () => {
  const now = Date.UTC(2026, 0, 10, 12);
  const min = 60_000;
  const hour = 60 * min;
  const day = 24 * hour;
  it.each([
    [now - 10_000, "en", "1m ago"],
    [now + 5 * min, "en", "1m ago"],
    [now - 59 * min, "en", "59m ago"],
    [now - 3 * hour - 5 * min, "en", "3h ago"],
    [now - 2 * day - 3 * hour, "en", "2d ago"],
    [now - 7 * day, "en", "7d ago"],
    [now - 8 * day, "en", ""],
    [now - 7 * day - 1, "en", ""],
    [Number.NaN, "en", ""],
    [now - 5 * min, "zh-CN", "5分钟前"],
    [now - 3 * hour, "zh-CN", "3小时前"],
    [now - 2 * day, "zh-CN", "2天前"],
  ])("%s %s", (time, locale, expected) => {
    expect(formatRelativeTime(time, now, locale).replace(/\s/g, " ")).toBe(expected);
  });
});

describe("formatClockTime", () => {
  it("gives a 12-hour clock with two-digit minutes, nothing for an invalid time", () => {
    const time = new Date(2026, 0, 10, 15, 5).getTime();
    expect(formatClockTime(time, "en").replace(/\s/g, " ")).toBe("3:05 PM");
    expect(formatClockTime(time, "zh-CN")).toBe("下午3:05");
    expect(formatClockTime(Number.NaN, "en")).toBe("");
  });
});

describe("formatExactTime", () => {
  it("gives the date and the time to the second, nothing for an invalid time", () => {
    const time = new Date(2026, 0, 10, 15, 5, 7).getTime();
    expect(formatExactTime(time, "en").replace(/\s/g, " ")).toBe("Jan 10, 2026, 3:05:07 PM");
    expect(formatExactTime(time, "zh-CN")).toBe("2026年1月10日 15:05:07");
    expect(formatExactTime(Number.NaN, "en")).toBe("");
  });
});
